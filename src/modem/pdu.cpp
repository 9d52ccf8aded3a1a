#include "modem/pdu.h"

#include "core/error.h"
#include "modem/gsmalphabet.h"

#include <QChar>
#include <QTextBoundaryFinder>

namespace zarkel {

namespace {

[[noreturn]] void invalidArgument(const QString &context)
{
    throw Error(QStringLiteral("Invalid procedure call or argument: %1").arg(context));
}

[[noreturn]] void overflow(const QString &context)
{
    throw Error(QStringLiteral("Overflow: %1").arg(context));
}

// How text characters become GSM default-alphabet codes (TS 23.038 6.2.1).
//
// 1. The character map of the module, compared exactly:
//      @ 0   £ 1   $ 2   ¥ 3   è 4   é 5   ù 6   ì 7   ò 8   Ç 9   Ø 11  ø 12
//      Å 14  å 15  _ 17  Æ 28  æ 29  ß 30  É 31  ¤ 36  Ä 91  Ö 92  Ñ 93  Ü 94
//      § 95  ¿ 96  ä 123 ö 124 ñ 125 ü 126 à 127
// 2. Escape characters, sent as 27 and their extension code:
//      ^ 20  { 40  } 41  \ 47  [ 60  ~ 61  ] 62  | 64  € 101, and the page
//      break (form feed) 10.
// 3. The rest of 7-bit ASCII. Blank to "#", "%" to "?", A-Z and a-z, line feed
//    and carriage return have the same code in the alphabet and keep it; so do
//    ":" (58) and "-" (45). The ASCII characters whose code means something
//    else in the alphabet are taken by steps 1 and 2 ("@" is ¡ there, "$" is
//    ¤, "[" is Ä, "\" is Ö, "]" is Ñ, "^" is Ü, "_" is §, "{" is ä, "|" is ö,
//    "}" is ñ, "~" is ü); of the others "`" (¿ in the alphabet) goes as "'",
//    tab as a blank, and every other control character and DEL (à) as "?".
// 4. Characters of the alphabet missing from the map: ¡ 64 and the Greek
//    capitals Δ 16, Φ 18, Γ 19, Λ 20, Ω 21, Π 22, Ψ 23, Σ 24, Θ 25, Ξ 26.
// 5. Typographic punctuation, one character each: ‘ ’ ‚ ‛ ′ ‹ › ´ as "'",
//    “ ” „ ‟ ″ « » as '"', the hyphens and dashes ‐ ‑ ‒ – — ― − and the soft
//    hyphen as "-", … as ".", every space separator (no-break space, em
//    space, ...) as a blank, line and paragraph separators as a line feed.
// 6. Letters and digits with a decomposition: accented Latin letters become
//    their base letter (á a, í i, ó o, ú u, â a, ã a, ç c, ő o, ...), and when
//    that base is itself in the map it keeps the map's code (ǘ ü, Ǻ Å). Forms
//    with a one-character compatibility decomposition become that character
//    (full-width Ａ A, superscript ² 2, ſ s). Latin letters without one:
//    ł l, Ł L, đ d, Đ D, ð d, Ð D, ı i, ħ h, Ħ H, ŧ t, Ŧ T, ŋ n, Ŋ N, œ o, Œ O.
// 7. Everything else (other scripts, symbols, emoji) becomes "?".
//
// The text is composed (NFC) first, so a letter followed by a combining
// accent is one accented letter; a combining mark that still stands alone
// after that is left out (its letter stands for it). Every other character
// gives exactly one character on the phone, so a composed text's septet
// count is its length, plus one per escape character, less its marks.

struct MapEntry {
    char16_t ch;
    quint8 code;
};

constexpr MapEntry kCharMap[] = {
    {u'@', 0},        {u'\u00A3', 1},   {u'$', 2},        {u'\u00A5', 3},   {u'\u00E8', 4},
    {u'\u00E9', 5},   {u'\u00F9', 6},   {u'\u00EC', 7},   {u'\u00F2', 8},   {u'\u00C7', 9},
    {u'\u00D8', 11},  {u'\u00F8', 12},  {u'\u00C5', 14},  {u'\u00E5', 15},  {u'_', 17},
    {u'\u00C6', 28},  {u'\u00E6', 29},  {u'\u00DF', 30},  {u'\u00C9', 31},  {u'\u00A4', 36},
    {u'\u00C4', 91},  {u'\u00D6', 92},  {u'\u00D1', 93},  {u'\u00DC', 94},  {u'\u00A7', 95},
    {u'\u00BF', 96},  {u'\u00E4', 123}, {u'\u00F6', 124}, {u'\u00F1', 125}, {u'\u00FC', 126},
    {u'\u00E0', 127},
};

struct Fallback {
    char32_t ch;
    char to;
};

constexpr Fallback kPunctuation[] = {
    {0x2018, '\''}, {0x2019, '\''}, {0x201A, '\''}, {0x201B, '\''}, {0x2032, '\''}, {0x2039, '\''},
    {0x203A, '\''}, {0x00B4, '\''}, {0x201C, '"'},  {0x201D, '"'},  {0x201E, '"'},  {0x201F, '"'},
    {0x2033, '"'},  {0x00AB, '"'},  {0x00BB, '"'},  {0x2010, '-'},  {0x2011, '-'},  {0x2012, '-'},
    {0x2013, '-'},  {0x2014, '-'},  {0x2015, '-'},  {0x2212, '-'},  {0x00AD, '-'},  {0x2026, '.'},
    {0x2028, '\n'}, {0x2029, '\n'},
};

constexpr Fallback kLetters[] = {
    {0x0142, 'l'}, {0x0141, 'L'}, {0x0111, 'd'}, {0x0110, 'D'}, {0x00F0, 'd'},
    {0x00D0, 'D'}, {0x0131, 'i'}, {0x0127, 'h'}, {0x0126, 'H'}, {0x0167, 't'},
    {0x0166, 'T'}, {0x014B, 'n'}, {0x014A, 'N'}, {0x0153, 'o'}, {0x0152, 'O'},
};

constexpr quint8 kUnknown = '?';
constexpr int kMaxAddressDigits = 20;

int extensionCode(char32_t u)
{
    for (const gsm::ExtensionEntry &e : gsm::kExtensionTable)
        if (e.ch == u)
            return e.code;
    return -1;
}

// The code of one character; -1 when none of the steps above knows it.
int lookup(char32_t u, bool &escape, int depth)
{
    escape = false;
    if (u < 0x80) {
        switch (u) {
        case '@':
            return 0;
        case '$':
            return 2;
        case '_':
            return 17;
        case '\n':
        case '\r':
            return int(u);
        case '\t':
            return ' ';
        case '`':
            return '\'';
        default:
            break;
        }
        if (const int code = extensionCode(u); code >= 0) {
            escape = true;
            return code;
        }
        if (u >= 0x20 && u < 0x7F)
            return int(u);
        return -1;
    }
    for (const MapEntry &m : kCharMap)
        if (m.ch == u)
            return m.code;
    if (const int code = extensionCode(u); code >= 0) {
        escape = true;
        return code;
    }
    for (int code = 0; code < 128; ++code)
        if (code != gsm::kEscape && gsm::kDefaultTable[code] == u)
            return code;
    for (const Fallback &f : kPunctuation)
        if (f.ch == u)
            return f.to;
    if (QChar::category(u) == QChar::Separator_Space)
        return ' ';
    if (depth < 4 && QChar::isLetterOrNumber(u)) {
        const QString d = QChar::decomposition(u);
        if (!d.isEmpty()) {
            const char32_t base =
                d.size() >= 2 && d.at(0).isHighSurrogate() && d.at(1).isLowSurrogate()
                    ? QChar::surrogateToUcs4(d.at(0), d.at(1))
                    : d.at(0).unicode();
            const bool single = d.size() == 1 || (d.size() == 2 && base > 0xFFFF);
            if (QChar::decompositionTag(u) == QChar::Canonical || single) {
                const int code = lookup(base, escape, depth + 1);
                if (code >= 0)
                    return code;
            }
        }
        for (const Fallback &f : kLetters)
            if (f.ch == u)
                return f.to;
    }
    escape = false;
    return -1;
}

quint8 mapCodePoint(char32_t u, bool &escape)
{
    const int code = lookup(u, escape, 0);
    return code < 0 ? kUnknown : quint8(code);
}

// Calls f(code point) for each character of text; a lone surrogate counts
// as one unknown character.
template <typename F> void forEachCodePoint(QStringView text, F f)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            f(QChar::surrogateToUcs4(c, text[i + 1]));
            ++i;
        } else if (c.isSurrogate()) {
            f(char32_t(0xFFFD));
        } else {
            f(char32_t(c.unicode()));
        }
    }
}

QString composeText(const QString &text)
{
    // Latin-1 text is in composed form already.
    for (const QChar c : text)
        if (c.unicode() > 0xFF)
            return text.normalized(QString::NormalizationForm_C);
    return text;
}

// Combining marks left over once the text is composed (a mark without a
// precomposed form with its letter): the letter stands for them.
bool isCombiningMark(char32_t u)
{
    const QChar::Category c = QChar::category(u);
    return c == QChar::Mark_NonSpacing || c == QChar::Mark_Enclosing;
}

// Calls f(code) for each GSM code of text in composed form (two for an
// escape character, none for a combining mark).
template <typename F> void forEachCode(QStringView composed, F f)
{
    forEachCodePoint(composed, [&](char32_t u) {
        if (isCombiningMark(u))
            return;
        bool escape = false;
        const quint8 code = mapCodePoint(u, escape);
        if (escape)
            f(gsm::kEscape);
        f(code);
    });
}

int septetsOf(QStringView composed)
{
    int n = 0;
    forEachCode(composed, [&](quint8) { ++n; });
    return n;
}

// Marks that make another character of the one before them (an emoji or a
// text presentation, a keycap): the GSM alphabet has no such characters, and
// dropping the mark would show a different one.
bool isPresentationMark(char32_t u)
{
    return (u >= 0xFE00 && u <= 0xFE0F) || (u >= 0xE0100 && u <= 0xE01EF) || u == 0x20E3;
}

// True when some character of the composed text has no code in the
// alphabet, its extension table or the transliteration (it would go as "?").
bool lacksCodes(QStringView composed, QString *lacking = nullptr)
{
    bool any = false;
    forEachCodePoint(composed, [&](char32_t u) {
        // Control characters and broken surrogates are no text to carry.
        if (!isPresentationMark(u) &&
            (isCombiningMark(u) || QChar::category(u) == QChar::Other_Control || u == 0xFFFD))
            return;
        bool escape = false;
        if (lookup(u, escape, 0) >= 0)
            return;
        any = true;
        if (lacking) {
            const QString c = QString::fromUcs4(&u, 1);
            if (!lacking->split(QLatin1Char(' ')).contains(c))
                lacking->append(lacking->isEmpty() ? c : QLatin1Char(' ') + c);
        }
    });
    return any;
}

// MapText: the codes of a text, two for an escape character.
QByteArray mapText(const QString &text)
{
    const QString composed = composeText(text);
    QByteArray codes;
    codes.reserve(composed.size() + 8);
    forEachCode(composed, [&](quint8 code) { codes.append(char(code)); });
    return codes;
}

const char kHexDigits[] = "0123456789ABCDEF";

void appendHexOctet(QString &out, unsigned value)
{
    out.append(QLatin1Char(kHexDigits[(value >> 4) & 0xF]));
    out.append(QLatin1Char(kHexDigits[value & 0xF]));
}

// HexOctet: an octet as two upper-case hex digits (the last two digits of a
// larger value).
QString hexOctet(unsigned value)
{
    QString s;
    appendHexOctet(s, value);
    return s;
}

quint8 octetValue(qint16 value, const char *name)
{
    if (value < 0 || value > 255)
        overflow(QStringLiteral("%1 is %2, which does not fit an octet (0 to 255)")
                     .arg(QLatin1String(name))
                     .arg(value));
    return quint8(value);
}

// EncodeAddress: length (digits), type of address, the digits in swapped
// pairs padded with F.
QString encodeAddress(const QString &number)
{
    if (number.isEmpty())
        return QStringLiteral("00");
    QString digits = number;
    unsigned type = 129;
    if (digits.startsWith(QLatin1Char('+'))) {
        type = 145;
        digits.remove(0, 1);
    }
    // Only digits may reach the PDU line: anything else would corrupt the
    // hex the phone reads (a Ctrl-Z would even end the PDU early).
    for (qsizetype i = 0; i < digits.size(); ++i) {
        const QChar c = digits.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            invalidArgument(QStringLiteral("the destination number \"%1\" holds a character other "
                                           "than a digit at position %2")
                                .arg(number)
                                .arg(i + 1 + (type == 145 ? 1 : 0)));
    }
    if (digits.isEmpty())
        invalidArgument(QStringLiteral("the destination number \"%1\" has no digits").arg(number));
    // The address field holds at most 10 octets of digits (TS 23.040 9.1.2.5).
    if (digits.size() > kMaxAddressDigits)
        invalidArgument(QStringLiteral("the destination number has %1 digits; at most %2 fit "
                                       "the address field")
                            .arg(digits.size())
                            .arg(kMaxAddressDigits));
    const int length = int(digits.size());
    if (length % 2)
        digits.append(QLatin1Char('F'));
    for (qsizetype i = 0; i + 1 < digits.size(); i += 2) {
        const QChar first = digits.at(i);
        digits[i] = digits.at(i + 1);
        digits[i + 1] = first;
    }
    return hexOctet(unsigned(length)) + hexOctet(type) + digits;
}

// Pack7: the low 7 bits of each code, least significant bit first, in
// octets; the last octet is filled with zero bits.
QString pack7(const QByteArray &codes)
{
    QString out;
    out.reserve((codes.size() * 7 + 7) / 8 * 2);
    quint32 acc = 0;
    int bits = 0;
    for (const char c : codes) {
        acc |= quint32(quint8(c) & 0x7F) << bits;
        bits += 7;
        while (bits >= 8) {
            appendHexOctet(out, acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0)
        appendHexOctet(out, acc & 0xFF);
    return out;
}

} // namespace

QString ucs2Units(const QString &composed)
{
    QString out = composed;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out.at(i).isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate())
            ++i;
        else if (out.at(i).isSurrogate())
            out[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

int PDU::reference(bool ucs2) const
{
    const unsigned high = octetValue(msgRef, "msgRef");
    const unsigned low = octetValue(msgRef2, "msgRef2");
    return int(ucs2 ? (high * 16 + low) & 0xFF : high * 256 + low);
}

QString PDU::EncodePDU(const QString &strUserData, const QString &strDestinationAddress,
                       const QString &strSMSCAddress, qint16 &intActualPDULength,
                       bool blnIncludeSMSC) const
{
    // The service-centre field is always empty: the phone uses its own.
    Q_UNUSED(strSMSCAddress);
    Q_UNUSED(blnIncludeSMSC);

    const bool concatenated = TotalMsgs > 0;
    const QString composed = composeText(strUserData);
    const bool ucs2 = UseUCS2 && (MsgUCS2 || lacksCodes(composed));
    QString header = hexOctet((concatenated ? 0x41 : 0x01) | (StatusReport ? 0x20 : 0x00));
    header += QStringLiteral("00");
    header += encodeAddress(strDestinationAddress);
    // Protocol identifier 0; data coding scheme 0 (7-bit) or 8 (UCS-2).
    header += ucs2 ? QStringLiteral("0008") : QStringLiteral("0000");

    QString udh;
    if (concatenated && ucs2) {
        // 8-bit reference concatenation element: 6 octets.
        udh = QStringLiteral("050003");
        appendHexOctet(udh, unsigned(reference(true)));
        appendHexOctet(udh, octetValue(TotalMsgs, "TotalMsgs"));
        appendHexOctet(udh, octetValue(MsgNum, "MsgNum"));
    } else if (concatenated) {
        // 16-bit reference concatenation element: 7 octets, 8 septets.
        udh = QStringLiteral("060804");
        const unsigned ref = unsigned(reference(false));
        appendHexOctet(udh, ref >> 8);
        appendHexOctet(udh, ref & 0xFF);
        appendHexOctet(udh, octetValue(TotalMsgs, "TotalMsgs"));
        appendHexOctet(udh, octetValue(MsgNum, "MsgNum"));
    }

    if (ucs2) {
        // UCS-2: two octets a unit; the header's octets count in the length.
        const QString units = ucs2Units(composed);
        const int room = concatenated ? kUcs2Part : kUcs2Whole;
        if (units.size() > room)
            invalidArgument(
                QStringLiteral("the text takes %1 UCS-2 units, more than the %2 one %3 holds")
                    .arg(units.size())
                    .arg(room)
                    .arg(concatenated ? QStringLiteral("part with the concatenation header")
                                      : QStringLiteral("message")));
        QString userData;
        userData.reserve(units.size() * 4);
        for (const QChar c : units) {
            appendHexOctet(userData, c.unicode() >> 8);
            appendHexOctet(userData, c.unicode() & 0xFF);
        }
        const QString udl = hexOctet(unsigned(units.size() * 2 + udh.size() / 2));
        intActualPDULength =
            qint16((header.size() + udl.size() + udh.size() + userData.size()) / 2);
        return QStringLiteral("00") + header + udl + udh + userData;
    }

    const QByteArray codes = mapText(composed);
    // A longer text would overflow the user data (and its length octet): the
    // caller cuts it into parts (cutMessage).
    const int room = concatenated ? kSeptetsPduPart : kSeptetsWhole;
    if (codes.size() > room)
        invalidArgument(QStringLiteral("the text takes %1 septets, more than the %2 one %3 holds")
                            .arg(codes.size())
                            .arg(room)
                            .arg(concatenated ? QStringLiteral("part with the concatenation header")
                                              : QStringLiteral("message")));
    const QString userData = pack7(codes);
    const QString udl = hexOctet(unsigned(codes.size() + (concatenated ? 8 : 0)));

    intActualPDULength = qint16((header.size() + udl.size() + udh.size() + userData.size()) / 2);
    return QStringLiteral("00") + header + udl + udh + userData;
}

quint8 PDU::MapChar(const QString &c, bool &blnEscapeChar)
{
    blnEscapeChar = false;
    if (c.isEmpty())
        invalidArgument(QStringLiteral("MapChar needs a character, got an empty text"));
    char32_t u = c.at(0).unicode();
    if (c.at(0).isHighSurrogate() && c.size() > 1 && c.at(1).isLowSurrogate())
        u = QChar::surrogateToUcs4(c.at(0), c.at(1));
    else if (c.at(0).isSurrogate())
        u = 0xFFFD;
    return mapCodePoint(u, blnEscapeChar);
}

QString PDU::Bin(qint32 Value, qint32 digits)
{
    const quint32 bits = quint32(Value);
    QString full(32, QLatin1Char('0'));
    for (int i = 0; i < 32; ++i)
        if (bits & (quint32(1) << (31 - i)))
            full[i] = QLatin1Char('1');
    if (digits < 0) {
        const qsizetype first = full.indexOf(QLatin1Char('1'));
        return first < 0 ? QStringLiteral("0") : full.mid(first);
    }
    return full.right(digits);
}

qint32 PDU::BinToDec(const QString &Value)
{
    quint32 result = 0;
    const qsizetype n = Value.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = Value.at(i);
        if (c != QLatin1Char('0') && c != QLatin1Char('1'))
            invalidArgument(
                QStringLiteral(
                    "BinToDec reads only the digits 0 and 1, found \"%1\" at position %2")
                    .arg(c)
                    .arg(i + 1));
        if (c == QLatin1Char('1'))
            result |= quint32(Power2(qint32(n - 1 - i)));
    }
    return qint32(result);
}

qint32 PDU::Power2(qint32 exponent)
{
    if (exponent < 0 || exponent > 31)
        invalidArgument(
            QStringLiteral("Power2 takes an exponent from 0 to 31, got %1").arg(exponent));
    return qint32(quint32(1) << exponent);
}

QByteArray gsmCodes(const QString &text)
{
    return mapText(text);
}

int gsmSeptetCount(const QString &text)
{
    return int(mapText(text).size());
}

QString gsmShownText(const QString &text)
{
    const QByteArray codes = mapText(text);
    QString shown;
    shown.reserve(codes.size());
    for (qsizetype i = 0; i < codes.size(); ++i) {
        const quint8 code = quint8(codes.at(i));
        if (code == gsm::kEscape && i + 1 < codes.size()) {
            shown.append(QChar(gsm::extensionChar(quint8(codes.at(++i)))));
            continue;
        }
        shown.append(QChar(gsm::defaultChar(code)));
    }
    return shown;
}

QString composedText(const QString &text)
{
    return composeText(text);
}

bool gsmLacks(const QString &text, QString *lacking)
{
    return lacksCodes(composeText(text), lacking);
}

namespace {

char32_t codePointAt(const QString &t, qsizetype i)
{
    if (t.at(i).isHighSurrogate() && i + 1 < t.size() && t.at(i + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(t.at(i), t.at(i + 1));
    return t.at(i).unicode();
}

char32_t codePointBefore(const QString &t, qsizetype i)
{
    if (i >= 2 && t.at(i - 1).isLowSurrogate() && t.at(i - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(t.at(i - 2), t.at(i - 1));
    return t.at(i - 1).unicode();
}

bool isRegionalIndicator(char32_t u)
{
    return u >= 0x1F1E6 && u <= 0x1F1FF;
}

// Whether the character at i belongs to the one before it, whatever the
// boundary finder says: the second half of a surrogate pair, a mark or a
// joiner (extended grapheme clusters, Unicode UAX #29 GB9, GB9a, GB11,
// GB12/13), a skin tone, a tag, the second of a pair of flag letters.
bool staysWithPrevious(const QString &t, qsizetype i)
{
    if (i <= 0 || i >= t.size())
        return false;
    if (t.at(i).isLowSurrogate() && t.at(i - 1).isHighSurrogate())
        return true;
    const char32_t u = codePointAt(t, i);
    const char32_t before = codePointBefore(t, i);
    const QChar::Category c = QChar::category(u);
    if (c == QChar::Mark_NonSpacing || c == QChar::Mark_Enclosing ||
        c == QChar::Mark_SpacingCombining || u == 0x200D || isPresentationMark(u) ||
        (u >= 0x1F3FB && u <= 0x1F3FF) || (u >= 0xE0020 && u <= 0xE007F))
        return true;
    if (before == 0x200D)
        return true;
    if (isRegionalIndicator(u) && isRegionalIndicator(before)) {
        // Flags are pairs: the second letter of a pair stays.
        int run = 0;
        for (qsizetype k = i; k > 0;) {
            const char32_t p = codePointBefore(t, k);
            if (!isRegionalIndicator(p))
                break;
            ++run;
            k -= QChar::requiresSurrogates(p) ? 2 : 1;
        }
        return run % 2 == 1;
    }
    return false;
}

} // namespace

MessageParts cutMessage(const QString &text, qint16 usePdu, bool allowUcs2)
{
    MessageParts out;
    const QString composed = composeText(text);
    const bool modes = usePdu == 0 || usePdu == 1;
    out.ucs2 = modes && allowUcs2 && lacksCodes(composed);
    // The cost of a piece: septets, or UTF-16 units in UCS-2.
    const auto cost = [&](QStringView piece) {
        return out.ucs2 ? int(piece.size()) : septetsOf(piece);
    };
    if (!modes || cost(composed) <= (out.ucs2 ? kUcs2Whole : kSeptetsWhole)) {
        out.parts << composed;
        return out;
    }
    const int limit = out.ucs2 ? (usePdu == 1 ? kUcs2Part : kUcs2Whole)
                               : (usePdu == 1 ? kSeptetsPduPart : kSeptetsTextPart);

    // The pieces a cut may fall between: characters as the reader sees them
    // (grapheme clusters); a cluster too long for one part falls apart into
    // its code points.
    struct Piece {
        qsizetype start;
        qsizetype length;
        int septets;
    };
    QList<Piece> pieces;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, composed);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
        // The boundary finder may report a boundary inside a surrogate pair
        // (after some Brahmic letters), and inside emoji sequences: a cut
        // there would split a character or change what it shows.
        if (end < composed.size() && staysWithPrevious(composed, end))
            continue;
        const QStringView cluster = QStringView(composed).mid(start, end - start);
        const int septets = cost(cluster);
        if (septets <= limit) {
            pieces.append({start, end - start, septets});
        } else {
            for (qsizetype i = start; i < end;) {
                const qsizetype n = composed.at(i).isHighSurrogate() && i + 1 < end &&
                                            composed.at(i + 1).isLowSurrogate()
                                        ? 2
                                        : 1;
                pieces.append({i, n, cost(QStringView(composed).mid(i, n))});
                i += n;
            }
        }
        start = end;
    }
    if (start < composed.size()) // no boundary after the last character
        pieces.append({start, composed.size() - start, cost(QStringView(composed).mid(start))});

    qsizetype partStart = 0;
    qsizetype partEnd = 0;
    int used = 0;
    for (const Piece &p : pieces) {
        if (used + p.septets > limit && partEnd > partStart) {
            out.parts << composed.mid(partStart, partEnd - partStart);
            partStart = partEnd;
            used = 0;
        }
        used += p.septets;
        partEnd = p.start + p.length;
    }
    if (partEnd > partStart)
        out.parts << composed.mid(partStart, partEnd - partStart);
    out.concatenated = usePdu == 1 && out.parts.size() > 1;
    return out;
}

} // namespace zarkel
