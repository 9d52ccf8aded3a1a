/*
 * Turns SMS PDUs into a DecodedPdu and the result into readable text. decodePdu converts hex to
 * octets, and decodePduOctets passes one Reader through the field readers in wire order, so each
 * field starts where the last one ended. The data coding has to be interpreted before the user
 * data, because it decides whether the length counts septets or octets. Malformed fields leave by
 * throwing Error. Parts of a long message keep their undecoded units, which joinParts concatenates
 * before decoding. DecodeUserData is a separate, lenient route from packed hex to text that uses
 * no Reader.
 */
#include "modem/smsdecode.h"

#include "core/error.h"
#include "modem/gsmalphabet.h"

#include <QMap>
#include <QStringList>

namespace zarkel::sms {

namespace {

// Both limits describe the same space: 160 septets of 7 bits are 1120 bits, which is 140 octets.
constexpr int kMaxSeptets = 160;
constexpr int kMaxOctets = 140;
constexpr int kMaxAddressDigits = 20;

// Pads to two digits, so 0x0A prints as "0A".
QString hexByte(quint8 v)
{
    return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper();
}

// A '\0' separator makes toHex put nothing between the octets; the spaced form gives "0A FF".
QString hexBytes(const QByteArray &bytes, bool spaced)
{
    return QString::fromLatin1(bytes.toHex(spaced ? ' ' : '\0')).toUpper();
}

// Reads the octets of a TPDU front to back; every read is checked against the
// end and a short PDU names the field that is missing.
class Reader {
public:
    explicit Reader(const QByteArray &data) : m_data(data) {}

    qsizetype pos() const { return m_pos; }
    qsizetype remaining() const { return m_data.size() - m_pos; }

    quint8 octet(const QString &field)
    {
        need(1, field);
        return quint8(m_data.at(m_pos++));
    }

    QByteArray octets(qsizetype n, const QString &field)
    {
        // The check comes before m_pos moves, so a read that throws leaves the position where it
        // was.
        need(n, field);
        const QByteArray out = m_data.mid(m_pos, n);
        m_pos += n;
        return out;
    }

private:
    void need(qsizetype n, const QString &field) const
    {
        // A negative count is refused here because QByteArray::mid would take -1 as "everything
        // that is left". The octet position in the message is 1-based, hence m_pos + 1.
        if (n < 0 || remaining() < n) {
            const QString size = n == 1 ? QString() : QStringLiteral(" (%1 octets)").arg(n);
            throw Error(QStringLiteral("cannot read %1%2 at octet %3: the PDU has %4 octets")
                            .arg(field, size)
                            .arg(m_pos + 1)
                            .arg(m_data.size()));
        }
    }

    // Held by reference, so the byte array must outlive the Reader. decodePduOctets meets this by
    // reading from its own parameter.
    const QByteArray &m_data;
    qsizetype m_pos = 0;
};

// The table has 15 entries, for nibbles 0 to 14. A nibble of 15 would pick the string's
// terminating zero, so readBcd deals with F before calling this.
QChar bcdDigit(int nibble)
{
    static const char kDigits[] = "0123456789*#abc";
    return QLatin1Char(kDigits[nibble]);
}

// Semi-octets, low nibble first. F pads the last octet; digits says how many
// to take (-1: all, stopping at a final F).
QString readBcd(const QByteArray &octets, int digits, const QString &field)
{
    const int available = int(octets.size()) * 2;
    const int count = digits < 0 ? available : digits;
    QString out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        const quint8 o = quint8(octets.at(i / 2));
        const int nibble = i % 2 ? o >> 4 : o & 0x0F;
        if (nibble == 0x0F) {
            // Only the very last nibble may be F, and only when the count came from the octets. An
            // F anywhere else, or within an explicit digit count, is an error.
            if (digits < 0 && i == available - 1)
                break;
            throw Error(QStringLiteral("%1 holds the filler F at digit %2").arg(field).arg(i + 1));
        }
        out.append(bcdDigit(nibble));
    }
    return out;
}

// Reads length, type and value in that order. The length counts semi-octets, not octets, so the
// value takes half as many octets, rounded up: a length of 11 reads 6. The limit is checked before
// anything further is read.
Address readAddress(Reader &r, const QString &field)
{
    Address a;
    a.length = r.octet(field + QStringLiteral(" length"));
    if (a.length > kMaxAddressDigits)
        throw Error(QStringLiteral("%1 length %2 is more than %3 digits")
                        .arg(field)
                        .arg(a.length)
                        .arg(kMaxAddressDigits));
    a.type = r.octet(field + QStringLiteral(" type of address"));
    const QByteArray value = r.octets((a.length + 1) / 2, field);
    if (a.alphanumeric()) {
        // The length still counts semi-octets of 4 bits here, so the number of whole septets is
        // length * 4 / 7. A length of 7 means 28 bits, giving 4 characters from 4 octets.
        a.number = gsm7ToText(unpackSeptets(value, a.length * 4 / 7));
    } else {
        a.number = readBcd(value, a.length, field);
        // The "+" is added after decoding and is not counted in length. An address without digits
        // stays empty instead of becoming a bare "+".
        if ((a.type & toa::TonMask) == toa::TonInternational && !a.number.isEmpty())
            a.number.prepend(QLatin1Char('+'));
    }
    return a;
}

// Unlike in readAddress, the length here counts octets and includes the type octet, so a length of
// 7 leaves 6 octets, or up to 12 digits. The digit count is not transmitted; it is found by
// stopping at the final filler.
Address readSmsc(Reader &r)
{
    Address a;
    const int octets = r.octet(QStringLiteral("the service-centre length"));
    // A length of zero means that not even a type octet follows. The default Address is returned,
    // which formatPdu prints as "(none)".
    if (octets == 0)
        return a;
    a.type = r.octet(QStringLiteral("the service-centre type of address"));
    const QByteArray value = r.octets(octets - 1, QStringLiteral("the service-centre address"));
    a.number = readBcd(value, -1, QStringLiteral("the service-centre address"));
    a.length = int(a.number.size());
    if ((a.type & toa::TonMask) == toa::TonInternational && !a.number.isEmpty())
        a.number.prepend(QLatin1Char('+'));
    return a;
}

// The low nibble is the tens digit: 0x42 reads as 24. Nibbles above 9 throw, so the result is in 0
// to 99. index is 0-based and serves only the message, which counts from 1.
int swappedBcd(quint8 o, const QString &field, int index)
{
    const int low = o & 0x0F;
    const int high = o >> 4;
    if (low > 9 || high > 9)
        throw Error(QStringLiteral("%1 octet %2 (%3) is not a decimal number")
                        .arg(field)
                        .arg(index + 1)
                        .arg(hexByte(o)));
    return low * 10 + high;
}

Timestamp readTimestamp(Reader &r, const QString &field)
{
    const QByteArray o = r.octets(7, field);
    Timestamp t;
    const int yy = swappedBcd(quint8(o.at(0)), field, 0);
    // Two-digit years pivot at 80: 79 becomes 2079 and 80 becomes 1980.
    t.year = yy < 80 ? 2000 + yy : 1900 + yy;
    t.month = swappedBcd(quint8(o.at(1)), field, 1);
    t.day = swappedBcd(quint8(o.at(2)), field, 2);
    t.hour = swappedBcd(quint8(o.at(3)), field, 3);
    t.minute = swappedBcd(quint8(o.at(4)), field, 4);
    t.second = swappedBcd(quint8(o.at(5)), field, 5);
    // Time zone: quarters of an hour in swapped BCD, bit 3 the sign.
    const quint8 tz = quint8(o.at(6));
    // The sign bit sits in the tens nibble and must be masked out before the BCD check, or it
    // would be read as part of the digit. For 0x8A the mask leaves 0x82, which is 28 quarters, and
    // the set bit makes it -28, seven hours behind UTC.
    const int quarters = swappedBcd(quint8(tz & 0xF7), field, 6);
    t.zoneQuarters = tz & 0x08 ? -quarters : quarters;
    return t;
}

// Derives alphabet, compressed and messageClass from dataCoding, which must already be set. It has
// to run before readUserData, which depends on the first two. For example, 0x18 gives UCS-2 with
// class 0, and 0xF6 gives 8-bit data with class 2.
void decodeDcs(DecodedPdu &p)
{
    const quint8 dcs = p.dataCoding;
    const quint8 group = dcs >> 4;
    p.alphabet = Alphabet::Gsm7;
    if ((dcs & 0x80) == 0) {
        // General data coding, with or without automatic deletion.
        p.compressed = dcs & 0x20;
        // The low two bits are a class only when bit 4 is set; otherwise messageClass keeps its
        // -1, which differs from the valid class 0.
        if (dcs & 0x10)
            p.messageClass = dcs & 0x03;
        switch ((dcs >> 2) & 0x03) {
        case 1:
            p.alphabet = Alphabet::EightBit;
            break;
        case 2:
            p.alphabet = Alphabet::Ucs2;
            break;
        default: // 0, and the reserved 3 read as the default alphabet
            break;
        }
    } else if (group == 0x0E) {
        p.alphabet = Alphabet::Ucs2; // message waiting, store, UCS-2
    } else if (group == 0x0F) {
        p.alphabet = dcs & 0x04 ? Alphabet::EightBit : Alphabet::Gsm7;
        p.messageClass = dcs & 0x03;
    }
    // 0x8-0xB (reserved) and 0xC-0xD (message waiting): default alphabet.
}

// Combines octet pairs with the high octet first. An odd last octet is ignored, since n counts
// whole pairs.
QString ucs2ToText(const QByteArray &bytes)
{
    QString out;
    const qsizetype n = bytes.size() / 2;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        out.append(QChar(char16_t(quint8(bytes.at(2 * i)) << 8 | quint8(bytes.at(2 * i + 1)))));
    // A surrogate without its partner becomes the replacement character.
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        // Stepping over the low half of a valid pair keeps the next round from treating it as a
        // lone surrogate and replacing it.
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            out[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

// Walks the id, length, data elements of the header; udh excludes the leading length octet. Every
// element is kept in p.header, whether or not its id is known here. If several concatenation
// elements occur, the last one sets p.concatenation.
void readHeader(DecodedPdu &p, const QByteArray &udh)
{
    qsizetype i = 0;
    while (i < udh.size()) {
        // An element needs at least an id and a length octet. The reported position counts the
        // header's own length octet as octet 1, which is why it is i + 2.
        if (udh.size() - i < 2)
            throw Error(QStringLiteral("TP-UDH: information element at header octet %1 has no "
                                       "length")
                            .arg(i + 2));
        InformationElement ie;
        ie.id = quint8(udh.at(i));
        const int length = quint8(udh.at(i + 1));
        if (udh.size() - i - 2 < length)
            throw Error(QStringLiteral("TP-UDH: information element %1 of %2 octets runs past the "
                                       "header (%3 octets)")
                            .arg(hexByte(ie.id))
                            .arg(length)
                            .arg(udh.size()));
        ie.data = udh.mid(i + 2, length);
        i += 2 + length;
        if (ie.id == iei::Concat8 || ie.id == iei::Concat16) {
            const bool wide = ie.id == iei::Concat16;
            // The exact size is required before the fields are picked out by index below. The
            // elements differ in the width of the reference: data 2A 02 01 in the 8-bit form is
            // reference 42, part 1 of 2, while the 16-bit form has one more reference octet in
            // front.
            if (length != (wide ? 4 : 3))
                throw Error(QStringLiteral("TP-UDH: concatenation element %1 has %2 octets, not %3")
                                .arg(hexByte(ie.id))
                                .arg(length)
                                .arg(wide ? 4 : 3));
            Concatenation c;
            c.sixteenBit = wide;
            const auto at = [&](int k) { return int(quint8(ie.data.at(k))); };
            c.reference = wide ? at(0) << 8 | at(1) : at(0);
            c.total = at(wide ? 2 : 1);
            c.sequence = at(wide ? 3 : 2);
            p.concatenation = c;
        }
        p.header.append(ie);
    }
}

// Reads the length and user data, then splits off the header and decodes the rest. The alphabet
// and compressed fields must be final by now. This must also be the last field read, because any
// octets left over are an error.
void readUserData(DecodedPdu &p, Reader &r)
{
    p.userDataLength = r.octet(QStringLiteral("TP-UDL"));
    const bool septets = p.alphabet == Alphabet::Gsm7 && !p.compressed;
    const int limit = septets ? kMaxSeptets : kMaxOctets;
    if (p.userDataLength > limit)
        throw Error(QStringLiteral("TP-UDL %1 is more than %2 %3")
                        .arg(p.userDataLength)
                        .arg(limit)
                        .arg(septets ? QStringLiteral("septets") : QStringLiteral("octets")));
    // Septets are rounded up to whole octets: 160 septets take (1120 + 7) / 8 = 140 octets, and 2
    // septets take 2.
    const int octets = septets ? (p.userDataLength * 7 + 7) / 8 : p.userDataLength;
    p.userData = r.octets(octets, QStringLiteral("TP-UD"));
    if (r.remaining() > 0)
        throw Error(QStringLiteral("%1 octets follow TP-UD (TP-UDL %2)")
                        .arg(r.remaining())
                        .arg(p.userDataLength));

    int headerOctets = 0;
    if (p.hasUserDataHeader()) {
        if (p.userData.isEmpty())
            throw Error(QStringLiteral("cannot read TP-UDHL: TP-UDL is 0 with TP-UDHI set"));
        // The first octet counts the header octets after itself, so the 1 adds the length octet to
        // the total.
        headerOctets = 1 + quint8(p.userData.at(0));
        if (headerOctets > p.userData.size())
            throw Error(QStringLiteral("TP-UDHL %1 runs past the user data (%2 octets)")
                            .arg(headerOctets - 1)
                            .arg(p.userData.size()));
        readHeader(p, p.userData.mid(1, headerOctets - 1));
    }
    // This cut is at an octet boundary. For 7-bit text the payload therefore still begins with any
    // fill bits, which is why the text below is unpacked from userData instead.
    p.payload = p.userData.mid(headerOctets);

    // Compressed data is not expanded: units and text stay empty, and formatPdu shows the payload
    // as hex.
    if (p.compressed)
        return;
    switch (p.alphabet) {
    case Alphabet::Gsm7: {
        // The header takes whole septets: fill bits pad it to the next one.
        const int headerSeptets = (headerOctets * 8 + 6) / 7;
        // The octet check above does not cover this case: 7 septets occupy 7 octets, so a 7-octet
        // header fits, yet it needs 8 septets.
        if (headerSeptets > p.userDataLength)
            throw Error(QStringLiteral("TP-UDL %1 is shorter than the user data header (%2 "
                                       "septets)")
                            .arg(p.userDataLength)
                            .arg(headerSeptets));
        // Unpacking starts at the first bit of the user data, header included, because septets are
        // aligned to that point. Dropping the header's whole septets afterwards makes a fillBits
        // argument unnecessary.
        const QByteArray codes = unpackSeptets(p.userData, p.userDataLength);
        p.units = codes.mid(headerSeptets);
        p.text = gsm7ToText(p.units);
        break;
    }
    case Alphabet::EightBit:
        p.units = p.payload;
        p.text = hexBytes(p.payload, false);
        break;
    case Alphabet::Ucs2:
        // Parity is checked on the payload and not on userData, since a header may itself have an
        // odd number of octets.
        if (p.payload.size() % 2)
            throw Error(QStringLiteral("TP-UD: UCS-2 text of %1 octets is not whole characters")
                            .arg(p.payload.size()));
        p.units = p.payload;
        p.text = ucs2ToText(p.payload);
        break;
    }
}

QString plural(int n, const char *unit)
{
    return QStringLiteral("%1 %2%3")
        .arg(n)
        .arg(QLatin1String(unit))
        .arg(n == 1 ? QString() : QStringLiteral("s"));
}

// Leaves out a zero part: 60 gives "1 hour", 90 gives "1 hour 30 minutes" and 5 gives "5 minutes".
QString minutesText(int minutes)
{
    const int h = minutes / 60;
    const int m = minutes % 60;
    if (h == 0)
        return plural(m, "minute");
    if (m == 0)
        return plural(h, "hour");
    return plural(h, "hour") + QLatin1Char(' ') + plural(m, "minute");
}

} // namespace

// The sign is printed separately and the offset computed from the absolute value, so -28 quarters
// become 420 minutes and print as "-07:00".
QString Timestamp::toString() const
{
    const int minutes = qAbs(zoneQuarters) * 15;
    return QStringLiteral("%1-%2-%3 %4:%5:%6 %7%8:%9")
        .arg(year, 4, 10, QLatin1Char('0'))
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(day, 2, 10, QLatin1Char('0'))
        .arg(hour, 2, 10, QLatin1Char('0'))
        .arg(minute, 2, 10, QLatin1Char('0'))
        .arg(second, 2, 10, QLatin1Char('0'))
        .arg(zoneQuarters < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString ValidityPeriod::toString() const
{
    switch (format) {
    case Format::None:
        return QStringLiteral("none");
    case Format::Enhanced:
        return QStringLiteral("enhanced ") + hexBytes(enhanced, true);
    case Format::Absolute:
        return QStringLiteral("until ") + absolute.toString();
    case Format::Relative:
        break;
    }
    const int v = relative;
    QString span;
    // The octet is a scale with four step sizes. Up to 143 it counts 5-minute steps from 5 minutes
    // to 12 hours; up to 167, half hours on top of 12 hours, ending at 24; up to 196, days from 2
    // to 30; above that, weeks from 5 to 63. The bounds and offsets belong together: a changed
    // bound would leave a jump or an overlap.
    if (v <= 143)
        span = minutesText((v + 1) * 5);
    else if (v <= 167)
        span = minutesText(12 * 60 + (v - 143) * 30);
    else if (v <= 196)
        span = plural(v - 166, "day");
    else
        span = plural(v - 192, "week");
    return QStringLiteral("relative %1 (%2)").arg(v).arg(span);
}

QByteArray fromHex(const QString &hex)
{
    const QString s = hex.trimmed();
    // Even length is established first, as the loop below reads digits in pairs. Only the ends
    // were trimmed, so a blank inside the text is reported as a bad digit, at a position counted
    // after trimming.
    if (s.size() % 2)
        throw Error(QStringLiteral("bad hex: %1 digits, not whole octets").arg(s.size()));
    QByteArray out;
    out.reserve(s.size() / 2);
    const auto value = [&](qsizetype i) {
        const char16_t c = s.at(i).unicode();
        if (c >= u'0' && c <= u'9')
            return int(c - u'0');
        if (c >= u'A' && c <= u'F')
            return int(c - u'A' + 10);
        if (c >= u'a' && c <= u'f')
            return int(c - u'a' + 10);
        throw Error(QStringLiteral("bad hex at position %1: \"%2\"").arg(i + 1).arg(s.at(i)));
    };
    for (qsizetype i = 0; i < s.size(); i += 2)
        out.append(char(value(i) << 4 | value(i + 1)));
    return out;
}

// Takes one code per byte, as unpackSeptets returns them, and ignores bit 7. An escape and the
// code after it yield one character, so the text can be shorter than codes.
QString gsm7ToText(const QByteArray &codes)
{
    QString out;
    out.reserve(codes.size());
    for (qsizetype i = 0; i < codes.size(); ++i) {
        const quint8 code = quint8(codes.at(i)) & 0x7F;
        if (code != gsm::kEscape) {
            out.append(QChar(gsm::defaultChar(code)));
            continue;
        }
        if (i + 1 >= codes.size()) {
            out.append(QLatin1Char(' '));
            break;
        }
        // Advancing i here consumes the code after the escape, whatever it turns out to be. An
        // extension result of 0 means there is no entry; a second escape then gives one blank for
        // the pair.
        const quint8 next = quint8(codes.at(++i)) & 0x7F;
        if (const char16_t ext = gsm::extensionChar(next))
            out.append(QChar(ext));
        else
            out.append(next == gsm::kEscape ? QChar(u' ') : QChar(gsm::defaultChar(next)));
    }
    return out;
}

QByteArray unpackSeptets(const QByteArray &packed, int count, int fillBits)
{
    if (count < 0 || fillBits < 0)
        throw Error(
            QStringLiteral("cannot unpack %1 septets after %2 fill bits").arg(count).arg(fillBits));
    // Computed in 64 bits, so a large count cannot overflow the product and slip past the size
    // check.
    const qint64 bitsNeeded = qint64(fillBits) + qint64(count) * 7;
    if (bitsNeeded > qint64(packed.size()) * 8)
        throw Error(
            QStringLiteral("%1 septets do not fit %2 octets").arg(count).arg(packed.size()));
    QByteArray codes(count, Qt::Uninitialized);
    for (int k = 0; k < count; ++k) {
        // Septet k begins at bit fillBits + 7k, counting from the low bit of the first octet. In
        // E8 34, septet 0 is 0xE8 & 0x7F = 0x68, and septet 1 joins the top bit of E8 with 0x34 <<
        // 1, giving 0x69: "hi".
        const qint64 bit = fillBits + qint64(k) * 7;
        const qsizetype byte = qsizetype(bit / 8);
        const int shift = int(bit % 8);
        unsigned v = quint8(packed.at(byte)) >> shift;
        // With a shift of 0 or 1 all seven bits lie in this octet. Reading the next one regardless
        // could run past the end: the eighth septet of 7 octets starts at bit 49, in the last
        // octet with shift 1.
        if (shift > 1)
            v |= unsigned(quint8(packed.at(byte + 1))) << (8 - shift);
        codes[k] = char(v & 0x7F);
    }
    return codes;
}

QString DecodeUserData(const QString &hex, int characters)
{
    // Digit pairs swapped and the whole text reversed: the octets in reverse
    // order, high digit first (an odd last digit stays where the swap leaves
    // it). Each digit gives four bits; anything but 0-9 and A-F gives zeros.
    const qsizetype n = hex.size();
    // Holds the positions in hex after the pair swap; the loop below reads it backwards. For
    // "E834" the order is 1, 0, 3, 2, so the nibbles come out as 3, 4, E, 8.
    QList<qsizetype> order;
    order.reserve(n);
    for (qsizetype i = 0; i < n; i += 2) {
        if (i + 1 < n)
            order.append(i + 1);
        order.append(i);
    }
    QByteArray nibbles(n, Qt::Uninitialized);
    for (qsizetype k = 0; k < n; ++k) {
        const char16_t c = hex.at(order.at(n - 1 - k)).unicode();
        int v = 0;
        if (c >= u'0' && c <= u'9')
            v = c - u'0';
        else if (c >= u'A' && c <= u'F')
            v = c - u'A' + 10;
        nibbles[k] = char(v);
    }

    // The rightmost septets of that bit text, read right to left: the
    // rightmost is the first character.
    const qint64 bits = qint64(n) * 4;
    // Limits the count to the septets present and turns a negative request into 0, so start below
    // cannot become negative. This function shortens its result where unpackSeptets would throw.
    const qint64 count = qBound<qint64>(0, qint64(characters), bits / 7);
    QByteArray codes(count, Qt::Uninitialized);
    const auto bitAt = [&](qint64 p) { return (quint8(nibbles.at(p / 4)) >> (3 - p % 4)) & 1; };
    for (qint64 k = 0; k < count; ++k) {
        // Continuing the example, 34E8 is 0011 0100 1110 1000. Its last 7 bits are 1101000, "h",
        // and the 7 before them are 1101001, "i".
        const qint64 start = bits - 7 * (k + 1);
        int v = 0;
        for (int b = 0; b < 7; ++b)
            v = v << 1 | bitAt(start + b);
        codes[k] = char(v);
    }
    return gsm7ToText(codes);
}

DecodedPdu decodePduOctets(const QByteArray &octets, bool withSmsc)
{
    DecodedPdu p;
    Reader r(octets);
    if (withSmsc) {
        p.hasSmscField = true;
        p.smsc = readSmsc(r);
    }
    p.firstOctet = r.octet(QStringLiteral("the first octet"));
    // Two bits select the layout of everything that follows. Three of their four values are
    // handled; the value 3 throws.
    switch (p.firstOctet & fo::MtiMask) {
    case fo::MtiDeliver:
        p.type = MessageType::Deliver;
        break;
    case fo::MtiSubmit:
        p.type = MessageType::Submit;
        break;
    case fo::MtiStatusReport:
        p.type = MessageType::StatusReport;
        break;
    default:
        throw Error(QStringLiteral("TP-MTI %1 is neither SMS-DELIVER, SMS-SUBMIT nor "
                                   "SMS-STATUS-REPORT")
                        .arg(p.firstOctet & fo::MtiMask));
    }

    if (p.type == MessageType::StatusReport) {
        p.messageReference = r.octet(QStringLiteral("TP-MR"));
        p.address = readAddress(r, QStringLiteral("TP-RA"));
        p.serviceCentreTime = readTimestamp(r, QStringLiteral("TP-SCTS"));
        p.dischargeTime = readTimestamp(r, QStringLiteral("TP-DT"));
        p.status = r.octet(QStringLiteral("TP-ST"));
        // TP-PI and what it announces are optional; a report without user
        // data says all there is to say.
        if (r.remaining() == 0)
            return p;
        // Each bit of this octet announces one optional field, and the fields follow in the order
        // tested here. Without a data coding octet, the defaults of DecodedPdu apply and user data
        // is read as uncompressed 7-bit text.
        const quint8 pi = r.octet(QStringLiteral("TP-PI"));
        if (pi & 0x01)
            p.protocolId = r.octet(QStringLiteral("TP-PID"));
        if (pi & 0x02) {
            p.dataCoding = r.octet(QStringLiteral("TP-DCS"));
            decodeDcs(p);
        }
        if (pi & 0x04)
            readUserData(p, r);
        return p;
    }

    if (p.type == MessageType::Submit) {
        p.messageReference = r.octet(QStringLiteral("TP-MR"));
        p.address = readAddress(r, QStringLiteral("TP-DA"));
    } else {
        p.address = readAddress(r, QStringLiteral("TP-OA"));
    }
    p.protocolId = r.octet(QStringLiteral("TP-PID"));
    p.dataCoding = r.octet(QStringLiteral("TP-DCS"));
    decodeDcs(p);

    // The two types part ways at this point: a DELIVER has a 7-octet time stamp, while a SUBMIT
    // has a validity period of 0, 1 or 7 octets as its first octet says. Taking the wrong size
    // would shift the start of the user data.
    if (p.type == MessageType::Deliver) {
        p.serviceCentreTime = readTimestamp(r, QStringLiteral("TP-SCTS"));
    } else {
        switch (p.firstOctet & fo::VpfMask) {
        case fo::VpfRelative:
            p.validity.format = ValidityPeriod::Format::Relative;
            p.validity.relative = r.octet(QStringLiteral("TP-VP"));
            break;
        case fo::VpfEnhanced:
            p.validity.format = ValidityPeriod::Format::Enhanced;
            p.validity.enhanced = r.octets(7, QStringLiteral("TP-VP"));
            break;
        case fo::VpfAbsolute:
            p.validity.format = ValidityPeriod::Format::Absolute;
            p.validity.absolute = readTimestamp(r, QStringLiteral("TP-VP"));
            break;
        // No format bits means no validity octets: nothing is read and the format stays None.
        default:
            break;
        }
    }
    readUserData(p, r);
    return p;
}

DecodedPdu decodePdu(const QString &hex, bool withSmsc)
{
    return decodePduOctets(fromHex(hex), withSmsc);
}

DeliveryOutcome deliveryOutcome(quint8 status)
{
    // The tests run upwards and each bound belongs to the next class, so 0x1F is Delivered, 0x20
    // Pending and 0x40 Failed.
    if (status < 0x20)
        return DeliveryOutcome::Delivered;
    if (status < 0x40)
        return DeliveryOutcome::Pending;
    return DeliveryOutcome::Failed;
}

QString formatPdu(const DecodedPdu &p)
{
    QStringList lines;
    // Pads the label to 20 columns so that the values line up. A longer label would not be cut but
    // would push its value to the right.
    const auto line = [&](const char *name, const QString &value) {
        lines << QString::fromLatin1(name).leftJustified(20) + value;
    };
    const auto addressText = [](const Address &a) {
        // Type 0 together with no number is an Address that was never filled in. An address that
        // was sent with a type but no digits shows as "(empty)" instead.
        if (a.number.isEmpty() && a.type == 0)
            return QStringLiteral("(none)");
        // The strings go into one arg call, which replaces all markers in a single pass. With
        // chained calls, a "%2" inside an alphanumeric sender name would be taken for a marker.
        return QStringLiteral("%1 (type %2%3)")
            .arg(a.number.isEmpty() ? QStringLiteral("(empty)") : a.number, hexByte(a.type),
                 a.alphanumeric() ? QStringLiteral(", alphanumeric") : QString());
    };
    const bool deliver = p.type == MessageType::Deliver;
    if (p.type == MessageType::StatusReport) {
        line("Type:", QStringLiteral("SMS-STATUS-REPORT"));
        if (p.hasSmscField)
            line("Service centre:", addressText(p.smsc));
        line("First octet:", hexByte(p.firstOctet));
        line("Message reference:", QString::number(p.messageReference));
        line("Recipient:", addressText(p.address));
        if (p.serviceCentreTime)
            line("Time stamp:", p.serviceCentreTime->toString());
        if (p.dischargeTime)
            line("Discharge time:", p.dischargeTime->toString());
        const DeliveryOutcome o = deliveryOutcome(p.status);
        line("Status:", hexByte(p.status) + QStringLiteral(" (") +
                            (o == DeliveryOutcome::Delivered ? QStringLiteral("delivered")
                             : o == DeliveryOutcome::Pending ? QStringLiteral("still trying")
                                                             : QStringLiteral("failed")) +
                            QLatin1Char(')'));
        // A report ends here, so any protocol id, data coding or user data it carried is not
        // listed.
        return lines.join(QLatin1Char('\n'));
    }
    line("Type:", deliver ? QStringLiteral("SMS-DELIVER") : QStringLiteral("SMS-SUBMIT"));
    if (p.hasSmscField)
        line("Service centre:", addressText(p.smsc));

    QStringList flags;
    const quint8 f = p.firstOctet;
    // The same bits mean different things by direction: 0x04 is "no more messages" or "reject
    // duplicates", and 0x08 is loop prevention or half of the validity format. They can be named
    // only once the type is known.
    if (deliver) {
        flags << (f & fo::NoMoreMessages ? QStringLiteral("no more messages")
                                         : QStringLiteral("more messages waiting"));
        if (f & fo::LoopPrevention)
            flags << QStringLiteral("loop prevention");
        if (f & fo::StatusReport)
            flags << QStringLiteral("status report indicated");
    } else {
        switch (f & fo::VpfMask) {
        case fo::VpfRelative:
            flags << QStringLiteral("relative validity");
            break;
        case fo::VpfEnhanced:
            flags << QStringLiteral("enhanced validity");
            break;
        case fo::VpfAbsolute:
            flags << QStringLiteral("absolute validity");
            break;
        default:
            flags << QStringLiteral("no validity period");
            break;
        }
        if (f & fo::RejectDuplicates)
            flags << QStringLiteral("reject duplicates");
        if (f & fo::StatusReport)
            flags << QStringLiteral("status report requested");
    }
    if (f & fo::UserDataHeader)
        flags << QStringLiteral("user data header");
    if (f & fo::ReplyPath)
        flags << QStringLiteral("reply path");
    line("First octet:",
         hexByte(f) + QStringLiteral(" (") + flags.join(QStringLiteral(", ")) + QLatin1Char(')'));
    if (!deliver)
        line("Message reference:", QString::number(p.messageReference));
    line(deliver ? "From:" : "To:", addressText(p.address));
    line("Protocol id:", hexByte(p.protocolId));

    QString coding = p.alphabet == Alphabet::Gsm7       ? QStringLiteral("GSM 7-bit")
                     : p.alphabet == Alphabet::EightBit ? QStringLiteral("8-bit data")
                                                        : QStringLiteral("UCS-2");
    if (p.compressed)
        coding += QStringLiteral(", compressed");
    if (p.messageClass >= 0)
        coding += QStringLiteral(", class %1").arg(p.messageClass);
    line("Data coding:", hexByte(p.dataCoding) + QStringLiteral(" (") + coding + QLatin1Char(')'));
    if (p.serviceCentreTime)
        line("Time stamp:", p.serviceCentreTime->toString());
    if (!deliver)
        line("Validity:", p.validity.toString());
    // The unit must follow the same condition as in readUserData, where compressed 7-bit data is
    // counted in octets.
    line("User data length:",
         QStringLiteral("%1 %2")
             .arg(p.userDataLength)
             .arg(p.alphabet == Alphabet::Gsm7 && !p.compressed ? QStringLiteral("septets")
                                                                : QStringLiteral("octets")));
    for (const InformationElement &ie : p.header)
        line("Header element:",
             hexByte(ie.id) + QStringLiteral(" [") + hexBytes(ie.data, true) + QLatin1Char(']'));
    if (p.concatenation) {
        const Concatenation &c = *p.concatenation;
        line("Concatenation:", QStringLiteral("reference %1 (%2-bit), part %3 of %4")
                                   .arg(c.reference)
                                   .arg(c.sixteenBit ? 16 : 8)
                                   .arg(c.sequence)
                                   .arg(c.total));
    }
    if (p.compressed)
        line("Data:", hexBytes(p.payload, false));
    else
        line(p.alphabet == Alphabet::EightBit ? "Data:" : "Text:", p.text);
    return lines.join(QLatin1Char('\n'));
}

QString unitsToText(Alphabet alphabet, const QByteArray &units)
{
    switch (alphabet) {
    case Alphabet::Gsm7:
        return gsm7ToText(units);
    case Alphabet::Ucs2:
        // Clears the lowest bit of the size, so 5 octets are decoded as 4.
        return ucs2ToText(units.left(units.size() & ~qsizetype(1)));
    case Alphabet::EightBit:
        break;
    }
    return hexBytes(units, false);
}

// Parts are visited by number from 1 to total, so their order in the list does not matter, and
// numbers outside that range are ignored. A total below 1 gives an empty text.
QString joinParts(const QList<JoinPart> &parts, int total)
{
    // Points into parts, which is not modified or copied during the call, so the pointers stay
    // valid.
    QMap<int, const JoinPart *> byNumber;
    for (const JoinPart &p : parts)
        if (!byNumber.contains(p.number))
            byNumber.insert(p.number, &p);
    QString out;
    QByteArray run;
    std::optional<Alphabet> runAlphabet;
    // Decodes the collected run, appends it and resets the state; without a run it does nothing. A
    // run of several 8-bit parts thus gets a single prefix.
    const auto flush = [&] {
        if (!runAlphabet)
            return;
        const QString t = unitsToText(*runAlphabet, run);
        out += *runAlphabet == Alphabet::EightBit ? QStringLiteral("8-bit data: ") + t : t;
        run.clear();
        runAlphabet.reset();
    };
    for (int k = 1; k <= total; ++k) {
        const JoinPart *part = byNumber.value(k);
        if (part && part->hasUnits) {
            // The old run must be flushed before runAlphabet changes, or its octets would be
            // decoded with the new alphabet. Within a run, a UCS-2 part ending in D83D and a next
            // one starting with DE00 give one character; decoded separately, they would give two
            // replacement characters.
            if (runAlphabet != part->alphabet)
                flush();
            runAlphabet = part->alphabet;
            run += part->units;
            continue;
        }
        // Text without units, or a gap notice, interrupts the run. What was collected so far goes
        // out first to keep the message in order.
        flush();
        out += part ? part->text : QStringLiteral("[part %1 of %2 missing]").arg(k).arg(total);
    }
    // Writes the last run, which no later part has flushed.
    flush();
    return out;
}

} // namespace zarkel::sms
