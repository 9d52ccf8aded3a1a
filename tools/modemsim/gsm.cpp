/*
 * Converts SMS messages between Qt text and the two forms they take on a modem line: hex PDUs and
 * strings in a terminal character set. Reading turns hex into octets, steps through them field by
 * field with a Reader, picks the alphabet from the data coding scheme and then decodes the user
 * data; writing builds the same fields in order and ends in toHex. A Reader only moves forward, so
 * fields must be read in wire order. Nothing is kept between calls: PDU readers report a fault
 * through why and an empty optional.
 */
#include "gsm.h"

#include <QList>

namespace modemsim {
namespace {

// TS 23.038 6.2.1: the default alphabet, indexed by septet.
const char16_t kDefault[128] = {
    u'@',      u'\u00A3', u'$',      u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',
    u'\u00F2', u'\u00C7', u'\n',     u'\u00D8', u'\u00F8', u'\r',     u'\u00C5', u'\u00E5',
    u'\u0394', u'_',      u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',
    u'\u03A3', u'\u0398', u'\u039E', u'\x1B',   u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',
    u' ',      u'!',      u'"',      u'#',      u'\u00A4', u'%',      u'&',      u'\'',
    u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',
    u'0',      u'1',      u'2',      u'3',      u'4',      u'5',      u'6',      u'7',
    u'8',      u'9',      u':',      u';',      u'<',      u'=',      u'>',      u'?',
    u'\u00A1', u'A',      u'B',      u'C',      u'D',      u'E',      u'F',      u'G',
    u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',
    u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',
    u'X',      u'Y',      u'Z',      u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',
    u'\u00BF', u'a',      u'b',      u'c',      u'd',      u'e',      u'f',      u'g',
    u'h',      u'i',      u'j',      u'k',      u'l',      u'm',      u'n',      u'o',
    u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',
    u'x',      u'y',      u'z',      u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',
};

// TS 23.038 6.2.1.1: the extension table (after the escape septet 27).
struct Ext {
    quint8 septet;
    char16_t ch;
};
// Searched in both directions: septetsToText looks up the septet, textToSeptets the character. The
// euro sign, for example, travels as the two septets 27 and 101.
const Ext kExtension[] = {{10, u'\f'}, {20, u'^'}, {40, u'{'}, {41, u'}'}, {47, u'\\'},
                          {60, u'['},  {61, u'~'}, {62, u']'}, {64, u'|'}, {101, u'\u20AC'}};

// Gives 0 to 15, or -1 for a character that is no hex digit, which fromHex takes as its signal to
// refuse the input.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Strict, where QByteArray::fromHex would skip characters that are not hex digits. Empty input
// succeeds with empty output, so callers about to read the first octet test for it beforehand.
// After false, out may be partly filled and must not be used.
bool fromHex(const QByteArray &hex, QByteArray &out)
{
    if (hex.size() % 2 != 0)
        return false;
    out.resize(hex.size() / 2);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = char(hi * 16 + lo);
    }
    return true;
}

// Reads octets with bounds checks; every read names the field it is for.
class Reader {
public:
    explicit Reader(const QByteArray &data) : m_data(data) {}
    bool octet(int &v, const char *field)
    {
        if (m_pos >= m_data.size())
            return fail(field);
        // Through quint8, because char may be signed and an octet of 0x80 or more would otherwise
        // come out negative.
        v = quint8(m_data[m_pos++]);
        return true;
    }
    // A count of 0 succeeds with an empty v, which is how readSubmit handles an absent validity
    // period.
    bool octets(int n, QByteArray &v, const char *field)
    {
        if (n < 0 || m_pos + n > m_data.size())
            return fail(field);
        v = m_data.mid(m_pos, n);
        m_pos += n;
        return true;
    }
    qsizetype remaining() const { return m_data.size() - m_pos; }
    QString why;

private:
    // Returns false so that reads can be chained with ||: the chain stops at the first failure,
    // and why names that field.
    bool fail(const char *field)
    {
        why = QStringLiteral("cannot read %1").arg(QLatin1String(field));
        return false;
    }
    QByteArray m_data;
    qsizetype m_pos = 0;
};

// Septet i starts at bit 7 * i, counted from the lowest bit of the first octet. Septet 1 starts at
// bit 7, so it takes the top bit of octet 0 and six bits of octet 1. The caller must make sure ud
// holds all the septets asked for.
QList<quint8> unpackSeptets(const QByteArray &ud, int firstSeptet, int count)
{
    QList<quint8> out;
    for (int i = firstSeptet; i < firstSeptet + count; ++i) {
        const int bit = i * 7;
        const int byte = bit / 8, shift = bit % 8;
        int v = quint8(ud[byte]) >> shift;
        // With a shift of 0 or 1 the seven bits lie within one octet; from 2 on the upper ones
        // come from the next octet.
        if (shift > 1 && byte + 1 < ud.size())
            v |= quint8(ud[byte + 1]) << (8 - shift);
        out.append(quint8(v & 0x7F));
    }
    return out;
}

// Places the first septet at bit 7 * firstSeptet and grows out with zero octets as needed. Bits
// are ORed in, so a user data header already in out survives, and the fill bits between it and the
// text stay 0.
void packSeptets(QByteArray &out, int firstSeptet, const QList<quint8> &septets)
{
    const int bits = (firstSeptet + int(septets.size())) * 7;
    // Rounded up to whole octets: 8 septets are 56 bits and fit 7 octets, 9 septets are 63 bits
    // and need 8.
    const int size = (bits + 7) / 8;
    if (out.size() < size)
        out.append(QByteArray(size - out.size(), '\0'));
    for (int i = 0; i < septets.size(); ++i) {
        const int bit = (firstSeptet + i) * 7;
        const int byte = bit / 8, shift = bit % 8;
        out[byte] = char(quint8(out[byte]) | quint8(septets[i] << shift));
        if (shift > 1)
            out[byte + 1] = char(quint8(out[byte + 1]) | quint8(septets[i] >> (8 - shift)));
    }
}

// Each septet must be below 128, since it indexes kDefault directly.
QString septetsToText(const QList<quint8> &septets)
{
    QString text;
    for (qsizetype i = 0; i < septets.size(); ++i) {
        quint8 s = septets[i];
        // An escape as the last septet has nothing to extend, so it falls to the other branch and
        // yields the ESC character at index 27.
        if (s == 27 && i + 1 < septets.size()) {
            s = septets[++i];
            // Starts from the default alphabet, so an escaped septet with no entry in the
            // extension table still gives a character: 27 65 becomes A.
            char16_t ch = kDefault[s];
            for (const Ext &e : kExtension)
                if (e.septet == s)
                    ch = e.ch;
            text += QChar(ch);
        } else {
            text += QChar(kDefault[s]);
        }
    }
    return text;
}

// Septets of a text, or nothing when a character is outside the alphabet.
std::optional<QList<quint8>> textToSeptets(const QString &text)
{
    QList<quint8> out;
    for (QChar c : text) {
        bool found = false;
        // Septet 27 is left out because it is the escape: an ESC character in the text counts as
        // outside the alphabet instead of changing the meaning of the septet after it.
        for (int s = 0; s < 128 && !found; ++s)
            if (s != 27 && kDefault[s] == c.unicode()) {
                out.append(quint8(s));
                found = true;
            }
        for (const Ext &e : kExtension)
            if (!found && e.ch == c.unicode()) {
                out.append(27);
                out.append(e.septet);
                found = true;
            }
        if (!found)
            return std::nullopt;
    }
    return out;
}

// TS 23.040 9.1.2.5: an address field whose length octet counts semi-octets.
bool readAddress(Reader &r, QString &address, const char *field)
{
    int digits = 0, toa = 0;
    if (!r.octet(digits, field) || !r.octet(toa, field))
        return false;
    // Bounds the field to 10 octets of value, enough for 20 digits or 11 packed septets.
    if (digits > 20) {
        r.why = QStringLiteral("%1 is longer than 20 digits").arg(QLatin1String(field));
        return false;
    }
    QByteArray value;
    if (!r.octets((digits + 1) / 2, value, field))
        return false;
    // The type of number sits in bits 4 to 6 of the type-of-address octet: 5 is alphanumeric, 1
    // international.
    if ((toa & 0x70) == 0x50) { // alphanumeric, packed septets
        // The length octet counts semi-octets here too. 7 letters take 49 bits, written as 13
        // semi-octets, and 13 * 4 / 7 gives 7 again.
        address = septetsToText(unpackSeptets(value, 0, digits * 4 / 7));
        return true;
    }
    address.clear();
    if ((toa & 0x70) == 0x10)
        address += QLatin1Char('+');
    static const char bcd[] = "0123456789*#abc";
    for (int i = 0; i < digits; ++i) {
        // The low semi-octet holds the earlier digit: octet 0x36 reads as 6 and then 3.
        const int d = (quint8(value[i / 2]) >> (i % 2 ? 4 : 0)) & 0x0F;
        // Also keeps the index within the 15 characters of bcd.
        if (d == 0x0F) {
            r.why = QStringLiteral("%1 has a filler inside its digits").arg(QLatin1String(field));
            return false;
        }
        address += QLatin1Char(bcd[d]);
    }
    if (digits % 2 && (quint8(value.back()) >> 4) != 0x0F) {
        r.why =
            QStringLiteral("%1 lacks the filler of an odd digit count").arg(QLatin1String(field));
        return false;
    }
    return true;
}

// With smsc set, the length octet counts the octets after it, type included; otherwise it counts
// digits. "+639170000130" becomes 36 19 07 00 10 03 after type 0x91, with length 7 as a service
// centre and 12 as a sender or recipient.
QByteArray writeAddress(const QString &address, bool smsc)
{
    QByteArray out;
    QString digits = address;
    int toa = 0x81;
    if (digits.startsWith(QLatin1Char('+'))) {
        digits.remove(0, 1);
        toa = 0x91;
    }
    bool numeric = !digits.isEmpty();
    for (QChar c : digits)
        numeric = numeric && c.isDigit();
    // A sender that is not all digits goes out as packed septets. It encodes address rather than
    // digits, so a leading plus sign is kept as part of the name. A name with a character outside
    // the alphabet is written as an empty address.
    if (!numeric && !smsc) {
        QList<quint8> septets = textToSeptets(address).value_or(QList<quint8>());
        QByteArray packed;
        packSeptets(packed, 0, septets);
        // Semi-octets in use, rounded up: 5 letters are 35 bits, so 9.
        out.append(char((septets.size() * 7 + 3) / 4));
        out.append(char(0xD0));
        out.append(packed);
        return out;
    }
    QByteArray bcd;
    for (qsizetype i = 0; i < digits.size(); i += 2) {
        const int lo = digits[i].digitValue();
        // An odd digit count is padded with 0xF in the high half of the last octet, the filler
        // that readAddress insists on.
        const int hi = i + 1 < digits.size() ? digits[i + 1].digitValue() : 0x0F;
        bcd.append(char(hi << 4 | lo));
    }
    if (smsc)
        out.append(char(bcd.size() + 1));
    else
        out.append(char(digits.size()));
    out.append(char(toa));
    out.append(bcd);
    return out;
}

// The alphabet of a data coding scheme (TS 23.038 4); empty for the reserved
// and compressed codings that the simulator refuses.
QString alphabetOf(int dcs)
{
    const int group = dcs >> 4;
    // Groups 0 to 7 share one layout: bit 5 marks compression and bits 2 and 3 choose the
    // alphabet. 0x08 is therefore ucs2, and 0x0C is reserved.
    if (group <= 7) {
        if (dcs & 0x20)
            return {}; // compressed
        switch ((dcs >> 2) & 3) {
        case 0:
            return QStringLiteral("gsm7");
        case 1:
            return QStringLiteral("8bit");
        case 2:
            return QStringLiteral("ucs2");
        default:
            return {};
        }
    }
    if (group == 0xC || group == 0xD)
        return QStringLiteral("gsm7");
    if (group == 0xE)
        return QStringLiteral("ucs2");
    // Here bit 2 alone decides: 0xF1 is gsm7 and 0xF5 is 8bit.
    if (group == 0xF)
        return dcs & 0x04 ? QStringLiteral("8bit") : QStringLiteral("gsm7");
    return {};
}

// TS 23.040 9.2.3.24: the information elements of a user data header.
bool readHeader(const QByteArray &udh, Concat &concat, QString &why)
{
    qsizetype i = 0;
    while (i < udh.size()) {
        if (i + 2 > udh.size()) {
            why = QStringLiteral("user data header element is cut short");
            return false;
        }
        const int iei = quint8(udh[i]), len = quint8(udh[i + 1]);
        if (i + 2 + len > udh.size()) {
            why = QStringLiteral("user data header element %1 runs past the header").arg(iei);
            return false;
        }
        const QByteArray v = udh.mid(i + 2, len);
        // Elements 0x00 and 0x08 both describe concatenation, with an 8-bit and a 16-bit
        // reference. Other elements are stepped over by their length, and if concatenation appears
        // twice the last one counts.
        if (iei == 0x00 || iei == 0x08) {
            const bool wide = iei == 0x08;
            if (len != (wide ? 4 : 3)) {
                why = QStringLiteral("concatenation element has length %1").arg(len);
                return false;
            }
            concat.ref16 = wide;
            concat.ref = wide ? quint8(v[0]) << 8 | quint8(v[1]) : quint8(v[0]);
            concat.total = quint8(v[wide ? 2 : 1]);
            concat.part = quint8(v[wide ? 3 : 2]);
            // Parts count from 1, so part 0, a total of 0 and part 3 of 2 are refused.
            if (concat.total < 1 || concat.part < 1 || concat.part > concat.total) {
                why = QStringLiteral("concatenation part %1 of %2")
                          .arg(concat.part)
                          .arg(concat.total);
                return false;
            }
        }
        i += 2 + len;
    }
    return true;
}

// User data length and user data (TS 23.040 9.2.3.16, 9.2.3.24); r stands at
// TP-UDL. Everything after the user data is a fault.
bool readUserData(Reader &r, const QString &alphabet, bool udhi, QString &text, Concat &concat,
                  QString &why)
{
    int udl = 0;
    if (!r.octet(udl, "TP-UDL")) {
        why = r.why;
        return false;
    }
    // TP-UDL counts septets for gsm7 and octets otherwise. 160 septets make (1120 + 7) / 8 = 140
    // octets, so both limits below describe the same space.
    const int octets = alphabet == QLatin1String("gsm7") ? (udl * 7 + 7) / 8 : udl;
    if (alphabet == QLatin1String("gsm7") ? udl > 160 : udl > 140) {
        why = QStringLiteral("TP-UDL %1 is too long").arg(udl);
        return false;
    }
    // Demands an exact match, so the read of TP-UD that follows cannot fail and its result needs
    // no check.
    if (r.remaining() != octets) {
        why = QStringLiteral("TP-UDL %1 needs %2 octets of user data, the PDU holds %3")
                  .arg(udl)
                  .arg(octets)
                  .arg(r.remaining());
        return false;
    }
    QByteArray ud;
    r.octets(octets, ud, "TP-UD");
    int headerOctets = 0;
    if (udhi) {
        if (ud.isEmpty()) {
            why = QStringLiteral("TP-UDHI is set but there is no user data");
            return false;
        }
        // The first octet gives the header length without itself, hence the 1 added here and taken
        // off again for readHeader.
        headerOctets = quint8(ud[0]) + 1;
        if (headerOctets > ud.size()) {
            why = QStringLiteral("user data header length %1 runs past the user data")
                      .arg(headerOctets - 1);
            return false;
        }
        if (!readHeader(ud.mid(1, headerOctets - 1), concat, why))
            return false;
    }
    if (alphabet == QLatin1String("gsm7")) {
        // The text starts on the next septet boundary after the header. A header of 6 octets is 48
        // bits, so it takes up 7 septets and leaves 1 fill bit. TP-UDL counts those 7 septets as
        // well.
        const int headerSeptets = (headerOctets * 8 + 6) / 7;
        // Without this the count passed to unpackSeptets would be negative.
        if (headerSeptets > udl) {
            why = QStringLiteral("user data header is longer than TP-UDL");
            return false;
        }
        text = septetsToText(unpackSeptets(ud, headerSeptets, udl - headerSeptets));
    } else if (alphabet == QLatin1String("ucs2")) {
        const QByteArray body = ud.mid(headerOctets);
        if (body.size() % 2) {
            why = QStringLiteral("UCS-2 user data has an odd octet count");
            return false;
        }
        text.clear();
        for (qsizetype i = 0; i < body.size(); i += 2)
            text += QChar(char16_t(quint8(body[i]) << 8 | quint8(body[i + 1])));
    } else {
        // Latin-1 maps every octet to the character of the same value, so 8-bit data passes
        // through without loss.
        text = QString::fromLatin1(ud.mid(headerOctets));
    }
    return true;
}

QByteArray toHex(const QByteArray &octets)
{
    return octets.toHex().toUpper();
}

// Puts the tens digit in the low half, as time stamps want it: 25 becomes 0x52. Meant for 0 to 99.
int bcd(int v)
{
    return (v % 10) << 4 | (v / 10);
}

// Only ever clears ok, so one flag can gather the outcome of a run of calls; the caller sets it to
// true first.
int fromBcd(int octet, bool &ok)
{
    const int lo = octet & 0x0F, hi = octet >> 4;
    ok = ok && lo <= 9 && hi <= 9;
    return lo * 10 + hi;
}

} // namespace

// The hex string starts with the service-centre field, which declaredLength, the number given to
// AT+CMGS, leaves out.
std::optional<Submit> readSubmit(const QByteArray &hex, int declaredLength, QString &why)
{
    QByteArray pdu;
    if (hex.isEmpty() || !fromHex(hex, pdu)) {
        why = QStringLiteral("the PDU is not an even number of hex digits");
        return std::nullopt;
    }
    // Reading octet 0 is in bounds because a non-empty even number of hex digits gives at least
    // one octet. A length of 0 means no service centre is given.
    const int scaLength = quint8(pdu[0]);
    if (1 + scaLength > pdu.size()) {
        why = QStringLiteral("service-centre field runs past the PDU");
        return std::nullopt;
    }
    const QByteArray tpdu = pdu.mid(1 + scaLength);
    if (tpdu.size() != declaredLength) {
        why =
            QStringLiteral("AT+CMGS=%1 but the PDU holds %2 octets after the service-centre field")
                .arg(declaredLength)
                .arg(tpdu.size());
        return std::nullopt;
    }
    Reader r(tpdu);
    Submit s;
    int first = 0, pid = 0, dcs = 0;
    if (!r.octet(first, "first octet")) {
        why = r.why;
        return std::nullopt;
    }
    if ((first & 0x03) != 0x01) {
        why = QStringLiteral("TP-MTI %1 is not SMS-SUBMIT").arg(first & 0x03);
        return std::nullopt;
    }
    if (!r.octet(s.messageReference, "TP-MR") || !readAddress(r, s.number, "TP-DA") ||
        !r.octet(pid, "TP-PID") || !r.octet(dcs, "TP-DCS")) {
        why = r.why;
        return std::nullopt;
    }
    // Bits 3 and 4 tell the form of the validity period: 0 absent, 2 a single octet, 1 and 3 seven
    // octets. A first octet of 0x11 gives 2. The value is read only to reach TP-UDL.
    const int vpf = (first >> 3) & 0x03;
    QByteArray vp;
    if (!r.octets(vpf == 0 ? 0 : vpf == 2 ? 1 : 7, vp, "TP-VP")) {
        why = r.why;
        return std::nullopt;
    }
    s.statusReport = first & 0x20;
    // Holds the alphabet's name, not the number from the PDU.
    s.dcs = alphabetOf(dcs);
    if (s.dcs.isEmpty()) {
        why =
            QStringLiteral("TP-DCS %1 is reserved or compressed").arg(dcs, 2, 16, QLatin1Char('0'));
        return std::nullopt;
    }
    if (!readUserData(r, s.dcs, first & 0x40, s.text, s.concat, why))
        return std::nullopt;
    return s;
}

// The text has to fit one message already: 160 septets or 140 octets including the header, the
// limits readUserData applies. tpduLength receives the octet count without the service-centre
// field.
QByteArray writeDeliver(const Deliver &m, const QString &smsc, int &tpduLength)
{
    QByteArray header;
    // A negative reference means the message is not part of a concatenated one and gets no header.
    if (m.concat.ref >= 0) {
        if (m.concat.ref16)
            header = QByteArray::fromRawData("\x06\x08\x04", 3) +
                     QByteArray(1, char(m.concat.ref >> 8)) + QByteArray(1, char(m.concat.ref));
        else
            header = QByteArray::fromRawData("\x05\x00\x03", 3) + QByteArray(1, char(m.concat.ref));
        header.append(char(m.concat.total));
        header.append(char(m.concat.part));
    }
    // Stays empty when UCS-2 is asked for and also when the text has a character outside the GSM
    // alphabet, so such text goes out as UCS-2 even with ucs2 off.
    std::optional<QList<quint8>> septets;
    if (!m.ucs2)
        septets = textToSeptets(m.text);
    // The header goes first and the text is added behind it; packSeptets relies on finding it
    // already in place.
    QByteArray ud = header;
    int udl = 0;
    if (septets) {
        const int headerSeptets = (int(header.size()) * 8 + 6) / 7;
        packSeptets(ud, headerSeptets, *septets);
        udl = headerSeptets + int(septets->size());
    } else {
        for (QChar c : m.text) {
            ud.append(char(c.unicode() >> 8));
            ud.append(char(c.unicode() & 0xFF));
        }
        udl = int(ud.size());
    }

    QByteArray tpdu;
    tpdu.append(char(0x04 | (header.isEmpty() ? 0 : 0x40))); // SMS-DELIVER, no more messages
    tpdu.append(writeAddress(m.sender, false));
    tpdu.append(char(0x00));                  // TP-PID
    tpdu.append(char(septets ? 0x00 : 0x08)); // TP-DCS
    const QDateTime t = m.time;
    const QDate d = t.date();
    const QTime tm = t.time();
    // Time zones are sent in quarters of an hour: UTC+8 is 32.
    const int quarters = t.offsetFromUtc() / 900;
    for (int v : {d.year() % 100, d.month(), d.day(), tm.hour(), tm.minute(), tm.second()})
        tpdu.append(char(bcd(v)));
    // Bit 3 carries the sign, free because the tens digit in that half never needs it. UTC-5 is 20
    // quarters, 0x02 once swapped, and 0x0A with the sign.
    tpdu.append(char(bcd(qAbs(quarters)) | (quarters < 0 ? 0x08 : 0)));
    tpdu.append(char(udl));
    tpdu.append(ud);

    tpduLength = int(tpdu.size());
    // Without a service centre a single zero length octet still has to lead the PDU, as readers
    // take the first octet for that length.
    const QByteArray sca = smsc.isEmpty() ? QByteArray(1, '\0') : writeAddress(smsc, true);
    return toHex(sca + tpdu);
}

// Two time stamps follow the recipient, first scts, then discharge. mr and status are each cut to
// one octet, and mr is what ties the report to the message sent.
QByteArray writeStatusReport(int mr, const QString &recipient, const QDateTime &scts,
                             const QDateTime &discharge, int status, const QString &smsc,
                             int &tpduLength)
{
    const auto timestamp = [](const QDateTime &t) {
        QByteArray out;
        const QDate d = t.date();
        const QTime tm = t.time();
        const int quarters = t.offsetFromUtc() / 900;
        for (int v : {d.year() % 100, d.month(), d.day(), tm.hour(), tm.minute(), tm.second()})
            out.append(char(bcd(v)));
        out.append(char(bcd(qAbs(quarters)) | (quarters < 0 ? 0x08 : 0)));
        return out;
    };
    QByteArray tpdu;
    tpdu.append(char(0x06)); // SMS-STATUS-REPORT, no more messages
    tpdu.append(char(mr));
    tpdu.append(writeAddress(recipient, false));
    tpdu.append(timestamp(scts));
    tpdu.append(timestamp(discharge));
    tpdu.append(char(status));
    tpduLength = int(tpdu.size());
    const QByteArray sca = smsc.isEmpty() ? QByteArray(1, '\0') : writeAddress(smsc, true);
    return toHex(sca + tpdu);
}

// The counterpart of writeDeliver. It has no declared length to compare, so only the fields
// themselves and the exact fit of the user data are checked.
std::optional<Deliver> readDeliver(const QByteArray &hex, QString &why)
{
    QByteArray pdu;
    if (hex.isEmpty() || !fromHex(hex, pdu)) {
        why = QStringLiteral("the PDU is not an even number of hex digits");
        return std::nullopt;
    }
    Reader r(pdu);
    int scaLength = 0;
    QByteArray sca;
    if (!r.octet(scaLength, "service-centre length") ||
        !r.octets(scaLength, sca, "service centre")) {
        why = r.why;
        return std::nullopt;
    }
    Deliver m;
    int first = 0, pid = 0, dcs = 0;
    QByteArray scts;
    if (!r.octet(first, "first octet")) {
        why = r.why;
        return std::nullopt;
    }
    if ((first & 0x03) != 0x00) {
        why = QStringLiteral("TP-MTI %1 is not SMS-DELIVER").arg(first & 0x03);
        return std::nullopt;
    }
    if (!readAddress(r, m.sender, "TP-OA") || !r.octet(pid, "TP-PID") || !r.octet(dcs, "TP-DCS") ||
        !r.octets(7, scts, "TP-SCTS")) {
        why = r.why;
        return std::nullopt;
    }
    bool ok = true;
    int v[6];
    for (int i = 0; i < 6; ++i)
        v[i] = fromBcd(quint8(scts[i]), ok);
    const int tz = quint8(scts[6]);
    // The sign bit is masked out before the digits are decoded: 0x0A becomes 0x02, read as 20, and
    // then -20 quarters or -18000 seconds.
    const int quarters = fromBcd(tz & 0xF7, ok) * (tz & 0x08 ? -1 : 1);
    // The year has two digits and is taken as 2000 to 2099. Digits in range can still name an
    // impossible date such as month 13, which isValid catches.
    m.time = QDateTime(QDate(2000 + v[0], v[1], v[2]), QTime(v[3], v[4], v[5]), Qt::OffsetFromUTC,
                       quarters * 900);
    if (!ok || !m.time.isValid()) {
        why = QStringLiteral("TP-SCTS is not a time stamp");
        return std::nullopt;
    }
    const QString alphabet = alphabetOf(dcs);
    if (alphabet.isEmpty()) {
        why = QStringLiteral("TP-DCS %1 is reserved or compressed").arg(dcs);
        return std::nullopt;
    }
    // 8-bit messages are accepted too and leave this false, so they look like GSM ones to the
    // caller.
    m.ucs2 = alphabet == QLatin1String("ucs2");
    if (!readUserData(r, alphabet, first & 0x40, m.text, m.concat, why))
        return std::nullopt;
    return m;
}

// Gives the count readSubmit expects as declaredLength, or -1 when the hex is malformed or the
// service-centre field runs past the end. The rest of the PDU is not examined.
int tpduLength(const QByteArray &hex)
{
    QByteArray pdu;
    if (hex.isEmpty() || !fromHex(hex, pdu))
        return -1;
    const int sca = quint8(pdu[0]);
    return sca + 1 <= pdu.size() ? int(pdu.size()) - 1 - sca : -1;
}

// toCharset and fromCharset compare against these exact spellings. IRA is their fall-through case,
// so a name added here alone would behave as IRA.
QStringList knownCharsets()
{
    return {QStringLiteral("IRA"), QStringLiteral("GSM"), QStringLiteral("UCS2"),
            QStringLiteral("8859-1")};
}

// Never fails: a character the set cannot hold becomes a question mark. UCS2 is written as four
// hex digits for each UTF-16 unit, so A is 0041.
QByteArray toCharset(const QString &text, const QString &charset)
{
    QByteArray out;
    if (charset == QLatin1String("UCS2")) {
        for (QChar c : text)
            out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
        return out;
    }
    for (QChar c : text) {
        if (charset == QLatin1String("GSM")) {
            // One character may give two bytes, as the euro sign gives 0x1B 0x65, and @ gives a
            // zero byte, so the result must not be handled as a zero-terminated string.
            const std::optional<QList<quint8>> s = textToSeptets(QString(c));
            if (s) {
                for (quint8 v : *s)
                    out.append(char(v));
            } else {
                out.append('?');
            }
        } else if (charset == QLatin1String("8859-1")) {
            out.append(c.unicode() < 0x100 ? char(c.unicode()) : '?');
        } else {
            out.append(c.unicode() < 0x80 ? char(c.unicode()) : '?');
        }
    }
    return out;
}

// Stricter than toCharset: bytes that do not belong to the set give nothing instead of a
// substitute.
std::optional<QString> fromCharset(const QByteArray &bytes, const QString &charset)
{
    if (charset == QLatin1String("UCS2")) {
        if (bytes.size() % 4)
            return std::nullopt;
        QByteArray octets;
        if (!fromHex(bytes, octets))
            return std::nullopt;
        QString text;
        for (qsizetype i = 0; i + 1 < octets.size(); i += 2)
            text += QChar(char16_t(quint8(octets[i]) << 8 | quint8(octets[i + 1])));
        return text;
    }
    if (charset == QLatin1String("8859-1"))
        return QString::fromLatin1(bytes);
    // Both IRA and GSM are 7-bit sets. For GSM this also keeps the values within kDefault when
    // septetsToText looks them up.
    for (char c : bytes)
        if (quint8(c) > 0x7F)
            return std::nullopt;
    if (charset != QLatin1String("GSM"))
        return QString::fromLatin1(bytes);
    QList<quint8> septets;
    for (char c : bytes)
        septets.append(quint8(c));
    return septetsToText(septets);
}

// Shows what is left of a text sent in the GSM alphabet, with a question mark for each character
// it lacks, and sets septets to its length. Extension characters count double: "a" and a euro sign
// make 3.
QString gsmCarried(const QString &text, int &septets)
{
    QString out;
    septets = 0;
    for (QChar c : text) {
        const std::optional<QList<quint8>> s = textToSeptets(QString(c));
        out += s ? c : QLatin1Char('?');
        septets += s ? int(s->size()) : 1;
    }
    return out;
}

// Unlike in a PDU, the digits are not swapped and the zone is a sign with two digits of quarter
// hours: UTC+8 ends in +32, UTC-5 in -20.
QString textModeTimestamp(const QDateTime &time)
{
    const int quarters = time.offsetFromUtc() / 900;
    return time.toString(QStringLiteral("yy/MM/dd,hh:mm:ss")) +
           (quarters < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1").arg(qAbs(quarters), 2, 10, QLatin1Char('0'));
}

} // namespace modemsim
