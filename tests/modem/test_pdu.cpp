// The SMS-SUBMIT encoder: fixed vectors, the character map, transliteration,
// and round trips through the decoder.

#include "core/error.h"
#include "modem/pdu.h"
#include "modem/smsdecode.h"

#include "support/qtprint.h"

#include <gtest/gtest.h>

using zarkel::cutMessage;
using zarkel::Error;
using zarkel::gsmSeptetCount;
using zarkel::MessageParts;
using zarkel::PDU;

namespace {

// Literals are read as UTF-8, so "£", two bytes in the source, becomes one UTF-16 unit. Read as
// Latin-1 it would be two characters, and the expected codes and counts would not fit.
QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

struct Encoded {
    QString pdu;
    // Filled in by EncodePDU. The start value of -1 matches no expected length, so a call that
    // left it unset would fail the comparison.
    qint16 length = -1;
};

// Encodes through a fresh PDU object, so no setting leaks from one case to the next. With total
// left at 0 the PDU carries no concatenation header, and the empty third argument gives the "00"
// service-centre field at the front. The qint16 parameters let values such as 256 or -1 reach the
// encoder's own range checks.
Encoded encode(const QString &text, const QString &number, qint16 total = 0, qint16 part = 0,
               qint16 ref1 = 0, qint16 ref2 = 0)
{
    PDU p;
    p.TotalMsgs = total;
    p.MsgNum = part;
    p.msgRef = ref1;
    p.msgRef2 = ref2;
    Encoded e;
    e.pdu = p.EncodePDU(text, number, QString(), e.length);
    return e;
}

// Throws unless f throws a zarkel::Error whose description holds what.
template <typename F> void expectError(F f, const char *what)
{
    try {
        f();
        // Reached only when f returns normally. An exception of another type is not caught here
        // and goes up to GoogleTest, which fails the test with it.
        ADD_FAILURE() << "no error, expected one with \"" << what << "\"";
    } catch (const Error &e) {
        // A substring is enough, so callers name the part of the description that matters to them,
        // such as "21 digits; at most 20".
        EXPECT_TRUE(e.description().contains(QLatin1String(what))) << e.description().toStdString();
    }
}

// One fixed input with its expected output. The name becomes part of the test's name, so it has to
// be unique and made of letters, digits and underscores.
struct Vector {
    const char *name;
    const char *text;
    const char *number;
    qint16 total, part, ref1, ref2;
    const char *pdu;
    qint16 length;
};

// The first vector reads: 00 service centre, 01 first octet, 00 reference, 0C for 12 digits, 91
// type, the digits swapped in pairs, 00 00, 05 septets, then the packed text. Eleven digits end in
// F7, where F fills the odd half. With the header, the first octet gains 0x40 and the length is
// 0D: 7 header octets are 56 bits, or 8 septets, plus 5 for "hello".
const Vector kVectors[] = {
    {"hello_international", "hello", "+639171234567", 0, 0, 0, 0,
     "0001000C91361917325476000005E8329BFD06", 18},
    {"hello_national_odd_digits", "hello", "09171234567", 0, 0, 0, 0,
     "0001000B819071214365F7000005E8329BFD06", 18},
    {"escapes_count_two", "[x]", "09171234567", 0, 0, 0, 0,
     "0001000B819071214365F70000051B1E7EE303", 18},
    {"empty_number", "hello", "", 0, 0, 0, 0,
     "000100000000"
     "05E8329BFD06",
     11},
    {"header_part_2_of_3", "hello", "+639171234567", 3, 2, 7, 9,
     "0041000C9136191732547600000D06080407090302E8329BFD06", 25},
};

// Holds no state; it only ties the vector parameter to the test body, which runs once for each
// entry of kVectors.
class EncodeVectors : public testing::TestWithParam<Vector> {};

TEST_P(EncodeVectors, GivesThePduAndItsLength)
{
    const Vector &v = GetParam();
    const Encoded e = encode(u(v.text), u(v.number), v.total, v.part, v.ref1, v.ref2);
    EXPECT_EQ(e.pdu, QLatin1String(v.pdu));
    EXPECT_EQ(e.length, v.length);
    // The length is what follows the empty service-centre field.
    EXPECT_EQ(e.length * 2 + 2, e.pdu.size());
}

// The lambda names each test after its vector, so a failure shows "empty_number" rather than an
// index.
INSTANTIATE_TEST_SUITE_P(Pdu, EncodeVectors, testing::ValuesIn(kVectors),
                         [](const auto &info) { return std::string(info.param.name); });

// The largest part that fits beside the 7-octet header: 152 septets of text and 8 for the header
// make 160, the A0 in the length octet. The text cycles through the alphabet, so a shifted or lost
// septet would change it.
TEST(Pdu, PartOf152CharactersWithHeaderHasLength160)
{
    QString text;
    for (int i = 0; i < 152; ++i)
        text.append(QChar(u'a' + i % 26));
    const Encoded e = encode(text, u("+639171234567"), 2, 1, 4, 10);
    // The header octets are 06 08 04, then the reference as 04 and 0A, the total 02 and the part
    // 01. msgRef is the high octet and msgRef2 the low one, which the decoder joins to 0x040A
    // below.
    const QString head = u("41000C913619173254760000") + u("A0") + u("060804040A0201");
    ASSERT_TRUE(e.pdu.startsWith(u("00") + head)) << e.pdu.toStdString();
    EXPECT_EQ(e.pdu.size(), 2 + head.size() + 133 * 2); // 152 septets pack into 133 octets
    // 40 hex digits of head and 266 of text give 306 digits, so 153 octets. The leading "00" is
    // not in this count.
    EXPECT_EQ(e.length, (head.size() + 133 * 2) / 2);

    const zarkel::sms::DecodedPdu d = zarkel::sms::decodePdu(e.pdu);
    EXPECT_EQ(d.text, text);
    // An assertion, because the lines after it dereference the optional.
    ASSERT_TRUE(d.concatenation);
    EXPECT_TRUE(d.concatenation->sixteenBit);
    EXPECT_EQ(d.concatenation->reference, 0x040A);
    EXPECT_EQ(d.concatenation->total, 2);
    EXPECT_EQ(d.concatenation->sequence, 1);
}

TEST(Pdu, ColonAndHyphenKeepTheirCodes)
{
    // Starts as true so that the EXPECT_FALSE after the call proves MapChar clears the flag
    // itself.
    bool esc = true;
    EXPECT_EQ(PDU::MapChar(u(":"), esc), 58);
    EXPECT_FALSE(esc);
    EXPECT_EQ(PDU::MapChar(u("-"), esc), 45);
    const QString text = u("Adm: 10:30 - Dr. Cruz-Reyes");
    EXPECT_EQ(zarkel::sms::decodePdu(encode(text, u("+639171234567")).pdu).text, text);
}

TEST(Pdu, MapCharGivesTheCharacterMapAndEscapes)
{
    // One row of the character map. Where escape is true, code is the septet that follows the
    // escape code 27, so "€" is 27 and then 101, two septets on the air.
    struct Case {
        const char *ch;
        int code;
        bool escape;
    };
    const Case cases[] = {
        {"@", 0, false},
        {"£", 1, false},
        {"$", 2, false},
        {"¥", 3, false},
        {"è", 4, false},
        {"é", 5, false},
        {"ù", 6, false},
        {"ì", 7, false},
        {"ò", 8, false},
        {"Ç", 9, false},
        {"Ø", 11, false},
        {"ø", 12, false},
        {"Å", 14, false},
        {"å", 15, false},
        {"_", 17, false},
        {"Æ", 28, false},
        {"æ", 29, false},
        {"ß", 30, false},
        {"É", 31, false},
        {"¤", 36, false},
        {"Ä", 91, false},
        {"Ö", 92, false},
        {"Ñ", 93, false},
        {"Ü", 94, false},
        {"§", 95, false},
        {"¿", 96, false},
        {"ä", 123, false},
        {"ö", 124, false},
        {"ñ", 125, false},
        {"ü", 126, false},
        {"à", 127, false},
        {"^", 20, true},
        {"{", 40, true},
        {"}", 41, true},
        {"\\", 47, true},
        {"[", 60, true},
        {"~", 61, true},
        {"]", 62, true},
        {"|", 64, true},
        {"€", 101, true},
        {"A", 65, false},
        {"z", 122, false},
        {"0", 48, false},
        {" ", 32, false},
        {"\n", 10, false},
        {"\r", 13, false},
        {"?", 63, false},
        {"#", 35, false},
        // First character only.
        {"xyz", 120, false},
    };
    for (const Case &c : cases) {
        // Starts at the opposite of the expected value, so a MapChar that left the flag alone
        // would fail in either direction.
        bool esc = !c.escape;
        EXPECT_EQ(PDU::MapChar(u(c.ch), esc), c.code) << c.ch;
        EXPECT_EQ(esc, c.escape) << c.ch;
    }
}

TEST(Pdu, TransliteratesWhatTheAlphabetLacks)
{
    // "shown" is the text a reader sees once the input has gone through the 7-bit alphabet. It is
    // checked twice: against gsmShownText and against what the decoder reads back from a real PDU.
    struct Case {
        const char *name;
        const char *in;
        const char *shown;
    };
    // Composition comes before the lookup: "n" with a combining tilde becomes "ñ", which the
    // alphabet has, while "a" with an acute becomes "á", which it lacks, and falls back to "a". A
    // character with no substitute becomes one "?", and so does an emoji, though it takes two
    // UTF-16 units.
    const Case cases[] = {
        {"acute_letters", "áíóú ÁÍÓÚ", "aiou AIOU"},
        {"circumflex_tilde", "âã êõ", "aa eo"},
        {"cedilla", "ç Ç", "c Ç"},
        {"map_keeps_its_own", "ñ é ü Ñ É Ü à", "ñ é ü Ñ É Ü à"},
        {"decomposed_input", "a\u0301 n\u0303", "a ñ"},
        {"base_in_map", "ǘ Ǻ", "ü Å"},
        {"no_decomposition", "Łódź đ ı œ", "Lodz d i o"},
        {"quotes", "‘a’ “b” «c» ‚d‛", "'a' \"b\" \"c\" 'd'"},
        {"dashes", "a–b—c−d‐e", "a-b-c-d-e"},
        {"ellipsis_one_char", "wait…", "wait."},
        {"spaces", "a\u00A0b\u2003c\u202Fd", "a b c d"},
        {"greek_and_inverted", "¡Δ Ω Σ!", "¡Δ Ω Σ!"},
        {"ascii_off_the_alphabet", "`x`\tend", "'x' end"},
        {"controls",
         "a\x01"
         "b\x7F"
         "c",
         "a?b?c"},
        {"form_feed_is_an_escape", "a\fb", "a\fb"},
        {"other_scripts", "Жизнь 你好", "????? ??"},
        {"emoji_one_each", "ok 😀👍", "ok ??"},
        {"fullwidth_superscript", "Ａ²", "A2"},
        {"symbols", "© ° ≠", "? ? ?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString in = u(c.in);
        const QString shown = u(c.shown);
        EXPECT_EQ(zarkel::gsmShownText(in), shown);
        // Without UCS-2 the phone gets what gsmShownText promised; with it,
        // a text the alphabet lacks characters for arrives as it is.
        PDU pdu;
        qint16 length = 0;
        // The same PDU object is used for both encodings, so the flag has to take effect at the
        // next call and not just at construction.
        pdu.UseUCS2 = false;
        EXPECT_EQ(zarkel::sms::decodePdu(pdu.EncodePDU(in, u("+639171234567"), {}, length)).text,
                  shown);
        pdu.UseUCS2 = true;
        const zarkel::sms::DecodedPdu d =
            zarkel::sms::decodePdu(pdu.EncodePDU(in, u("+639171234567"), {}, length));
        const bool lacks = zarkel::gsmLacks(in);
        // Just these three cases count as lacking. "controls" also shows "?" but stays in 7-bit,
        // since a control character is no reason to halve the room in a message. A new case that
        // needs UCS-2 has to be added to this condition.
        EXPECT_EQ(lacks, QByteArray(c.name) == "other_scripts" ||
                             QByteArray(c.name) == "emoji_one_each" ||
                             QByteArray(c.name) == "symbols");
        // A lacking text arrives composed rather than byte for byte as given, so the comparison
        // runs it through composedText first.
        EXPECT_EQ(d.text, lacks ? zarkel::composedText(in) : shown);
        EXPECT_EQ(d.alphabet, lacks ? zarkel::sms::Alphabet::Ucs2 : zarkel::sms::Alphabet::Gsm7);
    }
}

TEST(Pdu, NulAndLoneSurrogatesBecomeQuestionMarks)
{
    // Put together from QChar values because a NUL would end the C string, and a lone surrogate
    // has no valid UTF-8 form. D800 is followed by "c" and DC00 follows it, so neither finds a
    // partner.
    const QString in = u("a") + QChar(0) + u("b") + QChar(0xD800) + u("c") + QChar(0xDC00);
    EXPECT_EQ(zarkel::gsmShownText(in), u("a?b?c?"));
    bool esc = false;
    EXPECT_EQ(PDU::MapChar(QString(QChar(0xD800)), esc), '?');
}

// Septets, not characters, decide what fits. "[x]" is 2 + 1 + 2 = 5 and "5€" is 1 + 2 = 3. The
// emoji counts 1, as it goes out as "?".
TEST(Pdu, SeptetCountCountsEscapesTwice)
{
    EXPECT_EQ(zarkel::gsmSeptetCount(u("hello")), 5);
    EXPECT_EQ(zarkel::gsmSeptetCount(u("[x]")), 5);
    EXPECT_EQ(zarkel::gsmSeptetCount(u("5€")), 3);
    EXPECT_EQ(zarkel::gsmSeptetCount(u("😀")), 1);
    EXPECT_EQ(zarkel::gsmSeptetCount(QString()), 0);
    // gsmCodes gives one septet per byte before any packing, with the escape 0x1B as a byte of its
    // own.
    EXPECT_EQ(zarkel::gsmCodes(u("a€")), QByteArray("a\x1b\x65"));
}

// Every character of the default alphabet and of the extension table goes
// through encoder and decoder unchanged.
TEST(Pdu, WholeAlphabetRoundTrips)
{
    // Built from the decoder's own table, so encoder and decoder have to agree on each code. Code
    // 27 is left out because it is the escape and stands for no character, which leaves the 127
    // checked at the end.
    QString defaults;
    for (int code = 0; code < 128; ++code)
        if (code != 27)
            defaults.append(QChar(zarkel::sms::gsm7ToText(QByteArray(1, char(code))).at(0)));
    const QString extension = u("\f^{}\\[~]|€");
    // The third text puts 10 escaped characters (20 septets) before 100 plain ones. At 120 septets
    // it still fits one message, and it moves the plain characters to other bit positions than in
    // the first text.
    for (const QString &text : {defaults, extension, extension + defaults.left(100)}) {
        const Encoded e = encode(text, u("+639171234567"));
        const zarkel::sms::DecodedPdu d = zarkel::sms::decodePdu(e.pdu);
        EXPECT_EQ(d.text, text);
        // Escaped characters count twice here: the extension text has 10 characters and a length
        // of 20.
        EXPECT_EQ(d.userDataLength, zarkel::gsmSeptetCount(text));
    }
    EXPECT_EQ(defaults.size(), 127);
}

// Every part length a message can have, whole or next to the header, with a
// text that ends on "@" (code 0) so that a miscounted length would show.
TEST(Pdu, EveryPartLengthRoundTrips)
{
    // Each character here takes exactly one septet, so n characters are n septets in the sums
    // below. Adding an escaped character such as "€" or "[" would break them.
    const QString pattern = u("The quick brown fox: 10:45-11:00 @ Ward 3, £5 ÄÖÜ äöü ñÑ _§¿¡ ");
    for (int n = 1; n <= 160; ++n) {
        QString text;
        while (text.size() < n)
            text += pattern;
        // Cutting to n - 1 leaves room for the final "@"; for n = 1 the text is just "@".
        text.truncate(n - 1);
        text.append(QLatin1Char('@'));
        for (const bool header : {false, true}) {
            // The header takes 8 of the 160 septets, so longer texts do not fit beside it, and the
            // encoder would throw.
            if (header && n > 152)
                continue;
            SCOPED_TRACE(testing::Message() << "length " << n << (header ? " with header" : ""));
            const Encoded e =
                encode(text, u("+639171234567"), header ? 2 : 0, header ? 2 : 0, 5, 6);
            // The 12 octets are the first octet, the reference, the digit count, the number type,
            // 6 octets of digits and two more before the length octet. The text rounds up to whole
            // octets: 7 septets are 49 bits in 7 octets, and 8 septets fill the same 7. The 7
            // spare bits in the first case look like another "@", so only the length octet tells
            // them apart.
            const int octets = 12 + 1 + (header ? 7 : 0) + (n * 7 + 7) / 8;
            EXPECT_EQ(e.length, octets);
            const zarkel::sms::DecodedPdu d = zarkel::sms::decodePdu(e.pdu);
            // The length octet counts the header in septets too: 7 octets are exactly 8 septets,
            // so no fill bits come before the text.
            EXPECT_EQ(d.userDataLength, n + (header ? 8 : 0));
            EXPECT_EQ(d.text, text);
            EXPECT_EQ(d.address.number, u("+639171234567"));
        }
    }
}

// Each bad value has to end in a zarkel::Error that names the problem. The EXPECT_NO_THROW lines
// pin the other side of each limit, so a check that became too strict would fail as well.
TEST(Pdu, BadArgumentsGiveErrors)
{
    bool esc = false;
    expectError([&] { PDU::MapChar(QString(), esc); }, "Invalid procedure call or argument");
    expectError([] { PDU::BinToDec(u("0120")); }, "Invalid procedure call or argument");
    // Valid exponents run from 0 to 31; these calls sit just outside both ends.
    expectError([] { PDU::Power2(32); }, "Invalid procedure call or argument");
    expectError([] { PDU::Power2(-1); }, "Invalid procedure call or argument");
    expectError([] { encode(u("x"), u("0917 123"), 0); }, "Invalid procedure call or argument");
    // The literal is split after \x1a because a hex escape takes in any hex digits that follow,
    // and the "A" of "AT" is one.
    expectError(
        [] {
            encode(u("x"),
                   u("0917\x1a"
                     "AT"),
                   0);
        },
        "other than a digit");
    // The address field holds 20 digits at most, and at least one.
    expectError([] { encode(u("x"), QString(256, QLatin1Char('9'))); }, "at most 20");
    expectError([] { encode(u("x"), QString(21, QLatin1Char('9'))); }, "21 digits; at most 20");
    expectError([] { encode(u("x"), u("+") + QString(21, QLatin1Char('9'))); }, "at most 20");
    expectError([] { encode(u("x"), u("+")); }, "has no digits");
    // The plus sign picks the number type and is not counted, so 20 digits after it still fit.
    EXPECT_NO_THROW(encode(u("x"), u("+") + QString(20, QLatin1Char('9'))));
    // A text too long for its message is refused, not wrapped in the length octet.
    expectError([] { encode(QString(161, QLatin1Char('a')), u("+63917")); },
                "161 septets, more than the 160");
    expectError([] { encode(QString(153, QLatin1Char('a')), u("+63917"), 2, 1, 1, 1); },
                "153 septets, more than the 152");
    // U+20AC is "€", two septets each: 81 make 162, while the 80 on the next line make exactly
    // 160. The limit is on septets, not on the 81 characters.
    expectError([] { encode(QString(81, QChar(0x20AC)), u("+63917")); }, "162 septets");
    EXPECT_NO_THROW(encode(QString(80, QChar(0x20AC)), u("+63917")));
    EXPECT_NO_THROW(encode(QString(160, QLatin1Char('a')), u("+63917")));
    EXPECT_NO_THROW(encode(QString(152, QLatin1Char('a')), u("+63917"), 2, 1, 1, 1));
    // Each concatenation value fills a single octet of the header. The lines here go past 255 for
    // each of the four and below 0 for msgRef2, and expect an error that names the field.
    expectError([] { encode(u("x"), u("+63917"), 2, 1, 256, 1); }, "Overflow: msgRef is 256");
    expectError([] { encode(u("x"), u("+63917"), 2, 1, 1, -1); }, "Overflow: msgRef2");
    expectError([] { encode(u("x"), u("+63917"), 300, 1, 1, 1); }, "Overflow: TotalMsgs");
    expectError([] { encode(u("x"), u("+63917"), 2, 256, 1, 1); }, "Overflow: MsgNum");
    // Without a header the concatenation values are not looked at.
    EXPECT_NO_THROW(encode(u("x"), u("+63917"), 0, 999, 999, 999));
}

// The width argument of Bin pads with zeros or keeps the low bits: 0x1FF in 4 digits is "1111". It
// does not go beyond 32 digits for -1, and negative values come out in two's complement.
TEST(Pdu, BinaryHelpers)
{
    EXPECT_EQ(PDU::Bin(0), u("0"));
    EXPECT_EQ(PDU::Bin(5), u("101"));
    EXPECT_EQ(PDU::Bin(5, 8), u("00000101"));
    EXPECT_EQ(PDU::Bin(0x1FF, 4), u("1111"));
    EXPECT_EQ(PDU::Bin(5, 0), QString());
    EXPECT_EQ(PDU::Bin(-1), QString(32, QLatin1Char('1')));
    EXPECT_EQ(PDU::Bin(-1, 40), QString(32, QLatin1Char('1')));

    EXPECT_EQ(PDU::BinToDec(QString()), 0);
    EXPECT_EQ(PDU::BinToDec(u("101")), 5);
    EXPECT_EQ(PDU::BinToDec(u("0000000000000000000000000000000000000001")), 1);
    // 32 digits with a leading 1 set the sign bit, so the result is the lowest qint32. Length
    // alone is no error: the 40 digits above are mostly leading zeros.
    EXPECT_EQ(PDU::BinToDec(u("1") + QString(31, QLatin1Char('0'))), qint32(0x80000000u));
    // The negative values check that BinToDec takes the 32 digits of Bin back to the same signed
    // number.
    for (const qint32 v : {0, 1, 77, 0x7FFFFFFF, -1, -123456})
        EXPECT_EQ(PDU::BinToDec(PDU::Bin(v)), v);

    EXPECT_EQ(PDU::Power2(0), 1);
    EXPECT_EQ(PDU::Power2(10), 1024);
    EXPECT_EQ(PDU::Power2(31), qint32(0x80000000u));
}

// The one cutting routine: parts by septets, whole characters only.
TEST(Pdu, CutMessageKeepsCharactersWhole)
{
    // In PDU mode a 7-bit part holds 152 septets, so 151 leaves room for one more septet and 152
    // for none. The cases put a wide character right at that edge.
    const QString a151(151, QLatin1Char('a'));
    const QString a152(152, QLatin1Char('a'));
    const QString b20(20, QLatin1Char('b'));
    const QString emoji = QString::fromUtf8("\U0001F600");
    const auto greek = [](int n) { return QString(n, QChar(0x03B1)); };
    // usePdu is 1 for PDU mode and 0 for text mode; the case with 2 expects no cutting at all.
    // "concatenated" is true only where PDU mode gives more than one part, as text mode cuts
    // without joining.
    const struct {
        const char *name;
        QString text;
        qint16 usePdu;
        QStringList parts;
        bool concatenated;
        bool ucs2 = false; // allowed (the emoji cases: "?" in 7-bit)
    } cases[] = {
        {"whole at 160",
         QString(160, QLatin1Char('a')),
         1,
         {QString(160, QLatin1Char('a'))},
         false},
        {"161 in PDU mode",
         QString(161, QLatin1Char('a')),
         1,
         {a152, QString(9, QLatin1Char('a'))},
         true},
        {"320 in text mode",
         QString(320, QLatin1Char('a')),
         0,
         {QString(158, QLatin1Char('a')), QString(158, QLatin1Char('a')), u("aaaa")},
         false},
        {"any other mode goes whole",
         QString(400, QLatin1Char('a')),
         2,
         {QString(400, QLatin1Char('a'))},
         false},
        {"empty", QString(), 1, {QString()}, false},
        // An emoji takes one septet ("?") and two UTF-16 units: never split.
        {"emoji fits the end", a151 + emoji + b20, 1, {a151 + emoji, b20}, true},
        {"emoji after the end", a152 + emoji + b20, 1, {a152, emoji + b20}, true},
        // An escaped character takes two septets.
        {"euro after the end", a151 + QChar(0x20AC) + b20, 1, {a151, QChar(0x20AC) + b20}, true},
        // Composed first: e + combining acute is one é, which fits.
        {"decomposed accent", a151 + u("e\u0301") + b20, 1, {a151 + QChar(0xE9), b20}, true},
        // A mark with no composed form stays with its letter.
        {"mark without a composed form",
         a152 + u("x\u0301") + b20,
         1,
         {a152, u("x\u0301") + b20},
         true},
        // UCS-2: 70 units whole, 67 a part in PDU mode, 70 in text mode.
        {"ucs2 70 whole", greek(70), 1, {greek(70)}, false, true},
        {"ucs2 71", greek(71), 1, {greek(67), greek(4)}, true, true},
        {"ucs2 134", greek(134), 1, {greek(67), greek(67)}, true, true},
        {"ucs2 135", greek(135), 1, {greek(67), greek(67), greek(1)}, true, true},
        {"ucs2 text mode", greek(141), 0, {greek(70), greek(70), greek(1)}, false, true},
        // An emoji (two units) never split: at unit 67 it moves to the next part.
        {"ucs2 emoji at the cut",
         greek(66) + emoji + greek(10),
         1,
         {greek(66), emoji + greek(10)},
         true,
         true},
        {"ucs2 emoji fits",
         greek(65) + emoji + greek(10),
         1,
         {greek(65) + emoji, greek(10)},
         true,
         true},
        // Mixed: one Greek letter puts the whole text in UCS-2.
        {"mixed",
         QString(100, QLatin1Char('a')) + QChar(0x03B1),
         1,
         {QString(67, QLatin1Char('a')), QString(33, QLatin1Char('a')) + QChar(0x03B1)},
         true,
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const MessageParts cut = cutMessage(c.text, c.usePdu, c.ucs2);
        EXPECT_EQ(cut.parts, c.parts);
        EXPECT_EQ(cut.concatenated, c.concatenated);
        // Here c.ucs2 serves as both the permission and the expected result, so a case that allows
        // UCS-2 needs a text that calls for it.
        EXPECT_EQ(cut.ucs2, c.ucs2);
        for (const QString &p : cut.parts) {
            if (cut.ucs2)
                EXPECT_LE(p.size(), 70);
            else
                EXPECT_LE(gsmSeptetCount(p), c.usePdu == 2          ? 400
                                             : cut.parts.size() > 1 ? 158
                                                                    : 160);
            // A part that starts with a low surrogate or ends with a high one would mean a pair
            // was cut in two. The empty case gives one empty part, where front() and back() must
            // not be called.
            EXPECT_FALSE(!p.isEmpty() && p.front().isLowSurrogate());
            EXPECT_FALSE(!p.isEmpty() && p.back().isHighSurrogate());
        }
        if (cut.concatenated) {
            // Each part encodes within its message, all in one coding with
            // one kind of header, so the phone joins them.
            PDU pdu;
            pdu.UseUCS2 = c.ucs2;
            // Carries the choice made for the whole message to each part. In "mixed" the first
            // part is 67 plain letters that would fit 7-bit by themselves, yet it has to go as
            // UCS-2 like the second.
            pdu.MsgUCS2 = cut.ucs2;
            pdu.TotalMsgs = qint16(cut.parts.size());
            for (const QString &p : cut.parts) {
                qint16 length = 0;
                const zarkel::sms::DecodedPdu d =
                    zarkel::sms::decodePdu(pdu.EncodePDU(p, u("+639171234567"), {}, length));
                EXPECT_EQ(d.alphabet,
                          cut.ucs2 ? zarkel::sms::Alphabet::Ucs2 : zarkel::sms::Alphabet::Gsm7);
                ASSERT_TRUE(d.concatenation);
                // The 8-bit reference saves an octet: 140 - 6 leaves 134 octets, or 67 units of
                // UCS-2. With the 7-octet header only 66 would fit.
                EXPECT_EQ(d.concatenation->sixteenBit, !cut.ucs2);
                EXPECT_EQ(d.text, cut.ucs2 ? p : zarkel::gsmShownText(p));
            }
        }
    }
}

// Differential: texts mixing Brahmic scripts (whose letters lead Qt's
// boundary finder to report a boundary inside a following surrogate pair),
// emoji with ZWJ, flags, keycaps and skin tones, and GSM text, cut, encoded,
// decoded by the decoder and joined: every character arrives, no part starts
// with a mark that belongs to the character before it, and a keycap or a
// variation selector sends the text in UCS-2.
TEST(Pdu, CutterDeliversEveryCharacterOfMixedScriptsAndEmoji)
{
    // The entries are pieces to join at random, not single characters: some are one letter, others
    // a base with marks, a flag pair or a family joined by U+200D. Several are longer than one
    // UTF-16 unit, so the cuts fall at many different offsets inside them.
    const QStringList pool = {
        u("a"),
        u("b"),
        u("7"),
        u(" "),
        u("€"),
        u("é"),
        QString::fromUtf8("क"),
        QString::fromUtf8("कि"),
        QString::fromUtf8("क्ष"),
        QString::fromUtf8("ক"),
        QString::fromUtf8("ก"),
        QString::fromUtf8("กี่"),
        QString::fromUtf8("ଓ"),
        QString::fromUtf8("😀"),
        QString::fromUtf8("👍🏽"),
        QString::fromUtf8("👨‍👩‍👧"),
        QString::fromUtf8("🇵🇭"),
        QString::fromUtf8("1️⃣"),
        QString::fromUtf8("❤️"),
    };
    const auto joinsBefore = [](const QString &t, qsizetype at) {
        // The character at a cut must not belong to the one before it.
        if (at <= 0 || at >= t.size())
            return false;
        // Joins a surrogate pair to its code point first, as skin tones lie above U+FFFF and the
        // category of half a pair says nothing about the character.
        const char32_t next = t.at(at).isHighSurrogate() && at + 1 < t.size()
                                  ? QChar::surrogateToUcs4(t.at(at), t.at(at + 1))
                                  : t.at(at).unicode();
        const QChar::Category c = QChar::category(next);
        return c == QChar::Mark_NonSpacing || c == QChar::Mark_Enclosing ||
               c == QChar::Mark_SpacingCombining || next == 0x200D ||
               (next >= 0x1F3FB && next <= 0x1F3FF) || t.at(at - 1).unicode() == 0x200D ||
               t.at(at).isLowSurrogate();
    };
    // A fixed seed and a generator written out here give the same texts on each run and platform,
    // so a failure can be repeated.
    quint32 seed = 20261225;
    const auto next = [&seed](quint32 n) {
        seed = seed * 1103515245u + 12345u;
        // Takes the upper bits, since the low bits of such a generator repeat after short periods.
        // The result runs from 0 to n - 1, and n must not be 0.
        return (seed >> 16) % n;
    };
    // In the first text the emoji takes units 67 and 68, right across the 67-unit limit, so the
    // cut has to come before it. The second is short but holds a keycap, which must force UCS-2.
    QStringList texts = {QString(65, QLatin1Char('a')) + QString::fromUtf8("क😀bbbbb"),
                         QString::fromUtf8("Call 1️⃣ now")};
    for (int i = 0; i < 400; ++i) {
        QString t;
        const int n = 20 + int(next(200));
        // Counts UTF-16 units and adds whole pieces, so a text may run a little past n.
        while (t.size() < n)
            t += pool.at(int(next(quint32(pool.size()))));
        texts << t;
    }
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        const MessageParts cut = cutMessage(text, 1, true);
        // Parts are slices of the composed text, so offsets and the final comparison use this and
        // not the raw input.
        const QString composed = zarkel::composedText(text);
        if (text.contains(QChar(0x20E3)) || text.contains(QChar(0xFE0F))) {
            EXPECT_TRUE(cut.ucs2);
        }
        PDU pdu;
        pdu.MsgUCS2 = cut.ucs2;
        // A total of 0 keeps the header out when the text went whole.
        pdu.TotalMsgs = cut.concatenated ? qint16(cut.parts.size()) : 0;
        QString received;
        // Offset in the composed text where the current part starts. It is moved on only after the
        // check of the cut, which needs the start and not the end.
        qsizetype at = 0;
        for (qsizetype k = 0; k < cut.parts.size(); ++k) {
            const QString &part = cut.parts.at(k);
            if (k > 0) {
                EXPECT_FALSE(joinsBefore(composed, at))
                    << "cut at " << at << ": U+" << std::hex << int(composed.at(at - 1).unicode())
                    << " | U+" << int(composed.at(at).unicode()) << std::dec;
            }
            at += part.size();
            pdu.MsgNum = qint16(k + 1);
            qint16 length = 0;
            received +=
                zarkel::sms::decodePdu(pdu.EncodePDU(part, u("+639171234567"), {}, length)).text;
        }
        EXPECT_EQ(received, cut.ucs2 ? composed : zarkel::gsmShownText(composed));
        // U+FFFD in the result would be a sign of half a surrogate pair or a badly decoded unit.
        EXPECT_FALSE(received.contains(QChar(QChar::ReplacementCharacter)));
    }
}

} // namespace
