// Decoding of received (SMS-DELIVER) and stored (SMS-SUBMIT) PDUs and of the
// packed user data of the reader.

#include "core/error.h"
#include "modem/smsdecode.h"

#include <gtest/gtest.h>

using zarkel::Error;
using namespace zarkel::sms;

namespace {

// The expected texts hold characters such as "ò" and "☕" in UTF-8, which a Latin-1 reading would
// break into several.
QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// One PDU with the value expected in each decoded field. Samples that are not concatenated fill
// the last four fields with -1, false, 0, 0.
struct Sample {
    const char *name;
    const char *hex;
    // Tells decodePdu whether the hex opens with a service-centre field. The InfoSMS sample starts
    // straight at its first octet, 04, which would otherwise be taken for a length.
    bool withSmsc;
    const char *smsc;
    quint8 firstOctet;
    const char *sender;
    quint8 senderType;
    Alphabet alphabet;
    const char *time; // TP-SCTS, or "" for none
    // Septets for 7-bit text, octets otherwise, and the header is included. For "Part one of a
    // long message" the 6 header octets are 48 bits, filled up to 49, so 7 septets plus 26
    // characters give 33. The Cyrillic sample has 9 UTF-16 units, the emoji being two, so 18.
    int udl;
    const char *text;
    int concatRef; // -1: no concatenation element
    bool sixteenBit;
    int total, sequence;
};

// Received messages as phones list them, and stored submits.
const Sample kSamples[] = {
    {"gsm7_national_sender",
     "07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37", true,
     "+27381000015", 0x04, "27838890001", 0xC8, Alphabet::Gsm7, "1999-03-29 15:16:59 +02:00", 10,
     "hellohello", -1, false, 0, 0},
    {"alphanumeric_sender",
     "0791448720003023240DD0E474D81C0EBB010000111011315214000BE474D81C0EBB5DE3771B", true,
     "+447802000332", 0x24, "diafaan", 0xD0, Alphabet::Gsm7, "2011-01-11 13:25:41 +00:00", 11,
     "diafaan.com", -1, false, 0, 0},
    {"alphanumeric_sender_without_smsc_field", "040DD049B7F93D6D4E0100004230504103002305E8329BFD06",
     false, "", 0x04, "InfoSMS", 0xD0, Alphabet::Gsm7, "2024-03-05 14:30:00 +08:00", 5, "hello", -1,
     false, 0, 0},
    {"concatenated_8bit_reference_fill_bit",
     "07913619170000F1440C9136191732547600004230504103502321050003CC0201A061391DF47697416F33280C"
     "62BFDD6750BB3C9F87CF65",
     true, "+63917100001", 0x44, "+639171234567", 0x91, Alphabet::Gsm7,
     "2024-03-05 14:30:05 +08:00", 33, "Part one of a long message", 0xCC, false, 2, 1},
    {"concatenated_16bit_reference_negative_zone",
     "07913619170000F1440B819071214365F700004221133295950A1306080412340202F3F2F8ED2683E061391D",
     true, "+63917100001", 0x44, "09171234567", 0x81, Alphabet::Gsm7, "2024-12-31 23:59:59 -05:00",
     19, "second part", 0x1234, true, 2, 2},
    {"ucs2_with_surrogate_pair",
     "07913619170000F1040C9136191732547600084230504103002312041F044004380432043504420020D83DDE00",
     true, "+63917100001", 0x04, "+639171234567", 0x91, Alphabet::Ucs2,
     "2024-03-05 14:30:00 +08:00", 18, "Привет 😀", -1, false, 0, 0},
    {"ucs2_concatenated",
     "07913619170000F1440C913619173254760008423050410300231E05000307030100D1006F00F1006F003A0020"
     "00630061006600E900202615",
     true, "+63917100001", 0x44, "+639171234567", 0x91, Alphabet::Ucs2,
     "2024-03-05 14:30:00 +08:00", 30, "Ñoño: café ☕", 7, false, 3, 1},
    {"gsm7_extension_and_specials",
     "00040C913619173254760000423050410300231E50797A5CD6816A9B3268C37BAF373E5038220601D0EF76190484"
     "00",
     true, "", 0x04, "+639171234567", 0x91, Alphabet::Gsm7, "2024-03-05 14:30:00 +08:00", 30,
     "Price: 5€ [ok] a_b @home ¡Δ", -1, false, 0, 0},
    {"eight_bit_data", "00040B819071214365F700044230504103002303C0FFEE", true, "", 0x04,
     "09171234567", 0x81, Alphabet::EightBit, "2024-03-05 14:30:00 +08:00", 3, "C0FFEE", -1, false,
     0, 0},
    {"submit_relative_validity", "0011000B916407281553F80000AA0AE8329BFD4697D9EC37", true, "", 0x11,
     "+46708251358", 0x91, Alphabet::Gsm7, "", 10, "hellohello", -1, false, 0, 0},
};

// Shared by both tests below, so a new entry in kSamples is checked for its fields and for each
// possible truncation.
class Samples : public testing::TestWithParam<Sample> {};

TEST_P(Samples, DecodeEveryField)
{
    const Sample &s = GetParam();
    const DecodedPdu d = decodePdu(QLatin1String(s.hex), s.withSmsc);
    EXPECT_EQ(d.hasSmscField, s.withSmsc);
    EXPECT_EQ(d.smsc.number, u(s.smsc));
    EXPECT_EQ(d.firstOctet, s.firstOctet);
    // This short form works only for the two types in the table. A status report has an even first
    // octet, such as 06, and would be expected as Deliver, so it is tested separately.
    EXPECT_EQ(d.type, s.firstOctet & 1 ? MessageType::Submit : MessageType::Deliver);
    EXPECT_EQ(d.address.number, u(s.sender));
    EXPECT_EQ(d.address.type, s.senderType);
    EXPECT_EQ(d.alphabet, s.alphabet);
    // A submit carries no time stamp, so the optional is empty and compares as "" with the sample.
    EXPECT_EQ(d.serviceCentreTime ? d.serviceCentreTime->toString() : QString(), u(s.time));
    EXPECT_EQ(d.userDataLength, s.udl);
    EXPECT_EQ(d.text, u(s.text));
    // Equating a header with a concatenation element holds because no sample has a header without
    // one.
    EXPECT_EQ(d.hasUserDataHeader(), s.concatRef >= 0);
    // Stops the test here if the optional is not as expected, before anything is read from it.
    ASSERT_EQ(bool(d.concatenation), s.concatRef >= 0);
    if (d.concatenation) {
        EXPECT_EQ(d.concatenation->reference, s.concatRef);
        EXPECT_EQ(d.concatenation->sixteenBit, s.sixteenBit);
        EXPECT_EQ(d.concatenation->total, s.total);
        EXPECT_EQ(d.concatenation->sequence, s.sequence);
    }
    // Lower-case hex and blanks around the line read the same.
    EXPECT_EQ(decodePdu(u(" ") + QString::fromLatin1(s.hex).toLower() + u("\r\n"), s.withSmsc).text,
              d.text);
}

// A PDU cut anywhere before its end is an error, never a partial message or
// a read past the end.
TEST_P(Samples, EveryTruncationIsAnError)
{
    // Converted once so that the loop can take prefixes of it.
    const QString hex = QLatin1String(GetParam().hex);
    // Steps by two digits so that each prefix is whole octets; the error then comes from a field
    // that ran out and not from an odd digit count. The empty string is included and the full PDU
    // is not.
    for (qsizetype n = 0; n < hex.size(); n += 2)
        EXPECT_THROW(decodePdu(hex.left(n), GetParam().withSmsc), Error) << n;
}

INSTANTIATE_TEST_SUITE_P(SmsDecode, Samples, testing::ValuesIn(kSamples),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SmsDecode, DataCodingSchemes)
{
    // messageClass is -1 where the coding octet gives no class.
    struct Case {
        quint8 dcs;
        Alphabet alphabet;
        int messageClass;
        bool compressed;
    };
    // For 0x19, the bit 0x10 says a class is present, the low bits give class 1, and 0x08 selects
    // UCS-2. The same class bits in 0x48 and 0xC8 are not used, so those expect -1. 0x0C has both
    // alphabet bits set and is read as 7-bit.
    const Case cases[] = {
        {0x00, Alphabet::Gsm7, -1, false}, {0x04, Alphabet::EightBit, -1, false},
        {0x08, Alphabet::Ucs2, -1, false}, {0x0C, Alphabet::Gsm7, -1, false},
        {0x10, Alphabet::Gsm7, 0, false},  {0x19, Alphabet::Ucs2, 1, false},
        {0x20, Alphabet::Gsm7, -1, true},  {0x48, Alphabet::Ucs2, -1, false},
        {0x80, Alphabet::Gsm7, -1, false}, {0xC8, Alphabet::Gsm7, -1, false},
        {0xD0, Alphabet::Gsm7, -1, false}, {0xE0, Alphabet::Ucs2, -1, false},
        {0xF1, Alphabet::Gsm7, 1, false},  {0xF6, Alphabet::EightBit, 2, false},
    };
    // Adding 0x100 and dropping the first digit keeps the leading zero: 4 becomes "104" and then
    // "04". The same four data octets suit each coding, as four septets are 28 bits and also need
    // four octets, so no case fails for a short or overlong end.
    for (const Case &c : cases) {
        // Four octets of user data: four septets, or four octets.
        const DecodedPdu d =
            decodePdu(u("00040B819071214365F700") + QString::number(c.dcs + 0x100, 16).mid(1) +
                      u("42305041030023") + u("0441424344"));
        EXPECT_EQ(d.alphabet, c.alphabet) << int(c.dcs);
        EXPECT_EQ(d.messageClass, c.messageClass) << int(c.dcs);
        EXPECT_EQ(d.compressed, c.compressed) << int(c.dcs);
    }
}

TEST(SmsDecode, ValidityPeriodForms)
{
    // The first octet decides how many validity octets follow: none for 01, one for 11, and seven
    // for 19 and 09.
    struct Case {
        const char *firstOctet;
        const char *vp;
        const char *text;
    };
    // Up to 143 the value counts steps of 5 minutes, (11 + 1) * 5 = 60. From 144 it adds half
    // hours to 12 hours, then 170 - 166 gives 4 days and 197 - 192 gives 5 weeks. 143 and 144 sit
    // on both sides of the first change of rule.
    const Case cases[] = {
        {"01", "", "none"},
        {"11", "00", "relative 0 (5 minutes)"},
        {"11", "0B", "relative 11 (1 hour)"},
        {"11", "8F", "relative 143 (12 hours)"},
        {"11", "90", "relative 144 (12 hours 30 minutes)"},
        {"11", "AA", "relative 170 (4 days)"},
        {"11", "C5", "relative 197 (5 weeks)"},
        {"19", "42305041030023", "until 2024-03-05 14:30:00 +08:00"},
        {"09", "01020000000000", "enhanced 01 02 00 00 00 00 00"},
    };
    for (const Case &c : cases) {
        // The validity octets stand right before the length octet, so reading too many or too few
        // of them would also spoil the "hello" that follows.
        const QString hex =
            u("00") + u(c.firstOctet) + u("2A0B819071214365F70000") + u(c.vp) + u("05E8329BFD06");
        const DecodedPdu d = decodePdu(hex);
        EXPECT_EQ(d.type, MessageType::Submit);
        EXPECT_EQ(d.messageReference, 0x2A);
        EXPECT_EQ(d.validity.toString(), u(c.text));
        EXPECT_EQ(d.text, u("hello"));
    }
}

TEST(SmsDecode, DecodeUserData)
{
    // "characters" is the number of septets to read, escapes included: "[x]" needs 5.
    struct Case {
        const char *name;
        const char *hex;
        int characters;
        const char *text;
    };
    // "e834" shows that only upper-case digits count here: "e" gives zero bits, so the octets are
    // 08 34 and the septets 08 and 68, "òh". decodePdu, in contrast, takes lower case. The two
    // seven-octet cases share their data, and only the count decides whether the last 7 bits are
    // an "8". Asking for more than the data holds gives what is there.
    const Case cases[] = {
        {"two_letters", "E834", 2, "hi"},
        {"lower_case_digits_are_zero_bits", "e834", 2, "òh"},
        {"ten_letters", "E8329BFD4697D9EC37", 10, "hellohello"},
        {"seven_in_seven_octets", "31D98C56B3DD70", 7, "1234567"},
        {"eight_in_seven_octets", "31D98C56B3DD70", 8, "12345678"},
        {"more_characters_than_septets", "E834", 5, "hi"},
        {"none", "E834", 0, ""},
        {"negative", "E834", -3, ""},
        {"empty_hex", "", 4, ""},
        {"extension_table", "1B1E7EE303", 5, "[x]"},
        {"underscore_and_at", "1100", 2, "_@"},
        {"full_alphabet_corners", "002018", 3, "@¡\u00BF"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DecodeUserData(u(c.hex), c.characters), u(c.text)) << c.name;
    // An odd digit count or junk is read without a fault.
    EXPECT_LE(DecodeUserData(u("E83"), 2).size(), 2);
    // Four junk digits still make two octets, enough for the two septets asked for.
    EXPECT_EQ(DecodeUserData(u("zz\u00e9!"), 2).size(), 2);
}

// The lengths are given by hand to match the bytes. Literals are split after \x1b where "a" or "b"
// follows, because the compiler would take that letter as part of the hex escape.
TEST(SmsDecode, EscapesWithoutAnExtensionCharacter)
{
    // An escape before a code the extension table lacks shows the default
    // character; a final escape and a double escape show a blank.
    EXPECT_EQ(gsm7ToText(QByteArray("\x1b"
                                    "a",
                                    2)),
              u("a"));
    EXPECT_EQ(gsm7ToText(QByteArray("a\x1b", 2)), u("a "));
    // The second escape is used up with the first as one blank, so the "b" after them is an
    // ordinary character and not an extension code.
    EXPECT_EQ(gsm7ToText(QByteArray("\x1b\x1b"
                                    "b",
                                    3)),
              u(" b"));
    // Code 0x0A is a line feed by itself but a form feed after the escape.
    EXPECT_EQ(gsm7ToText(QByteArray("\x1b\x0a", 2)), u("\f"));
}

TEST(SmsDecode, MalformedPdusGiveErrorsNamingTheField)
{
    // message is the part of the error text that names the field, so a PDU refused for some other
    // reason does not pass.
    struct Case {
        const char *name;
        const char *hex;
        const char *message;
    };
    // Each PDU is sound up to the field it is meant to break; otherwise an earlier check would
    // answer first. In "septet_header_over_udl" the header is 7 octets, or 8 septets, against a
    // length of 7. In "user_data_short" five septets need 5 octets and only 4 are there.
    const Case cases[] = {
        {"empty", "", "cannot read the service-centre length"},
        {"odd_digits", "0", "bad hex"},
        {"not_hex", "0G04", "bad hex at position 2"},
        {"no_first_octet", "00", "cannot read the first octet"},
        {"status_report_cut_short", "0006", "cannot read TP-MR"},
        {"reserved_type", "0007", "TP-MTI 3"},
        {"no_originator", "0004", "cannot read TP-OA length"},
        {"smsc_past_end", "0A913619", "cannot read the service-centre address"},
        {"address_too_long", "000415913619173254769999999900000000", "TP-OA length 21"},
        {"filler_inside_number",
         "00040B819F71214365F7000042305041030023"
         "00",
         "TP-OA holds the filler F"},
        {"bad_time_digit",
         "00040B819071214365F70000423A5041030023"
         "00",
         "TP-SCTS octet 2"},
        {"udl_over_160", "00040B819071214365F7000042305041030023A1", "TP-UDL 161"},
        {"ucs2_udl_over_140",
         "00040B819071214365F7000842305041030023"
         "8D",
         "TP-UDL 141"},
        {"user_data_short", "00040B819071214365F700004230504103002305E8329BFD",
         "cannot read TP-UD"},
        {"trailing_octets", "00040B819071214365F700004230504103002305E8329BFD0600", "follow TP-UD"},
        {"header_flag_no_data",
         "00440B819071214365F7000042305041030023"
         "00",
         "TP-UDHL"},
        {"header_past_data",
         "00440B819071214365F7000442305041030023"
         "020500",
         "TP-UDHL 5"},
        {"element_past_header",
         "00440B819071214365F7000442305041030023"
         "0403000501",
         "runs past the header"},
        {"element_without_length",
         "00440B819071214365F7000442305041030023"
         "020100",
         "has no length"},
        {"concat_wrong_length",
         "00440B819071214365F7000442305041030023"
         "050400020102",
         "concatenation element 00 has 2 octets"},
        {"septet_header_over_udl",
         "00440B819071214365F7000042305041030023"
         "0706080412340201",
         "shorter than the user data header"},
        {"ucs2_half_character",
         "00040B819071214365F7000842305041030023"
         "03004100",
         "not whole characters"},
    };
    for (const Case &c : cases) {
        // Caught case by case, so one wrong message does not keep the remaining rows from running.
        try {
            decodePdu(u(c.hex));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Error &e) {
            EXPECT_TRUE(e.description().contains(u(c.message)))
                << c.name << ": " << e.description().toStdString();
        }
    }
}

// A report has two time stamps, first when the service centre took the message and then when it
// was delivered or given up, followed by the status octet. The digits of each pair are swapped: 62
// 21 12 is 26-12-21, and the zone 23 is 32 quarter hours, +08:00.
TEST(SmsDecode, StatusReport)
{
    // Reference 200 to +639182345678: taken 10:15:00, delivered 10:15:10, TP-ST 0.
    const DecodedPdu p = decodePdu(u("0006C80C9136192843658762211201510023622112015101230"
                                     "0"));
    EXPECT_EQ(p.type, MessageType::StatusReport);
    EXPECT_EQ(p.messageReference, 200);
    EXPECT_EQ(p.address.number, u("+639182345678"));
    // Both optionals are dereferenced on the next lines, so the test has to stop here if one is
    // empty.
    ASSERT_TRUE(p.serviceCentreTime && p.dischargeTime);
    EXPECT_EQ(p.serviceCentreTime->toString(), u("2026-12-21 10:15:00 +08:00"));
    EXPECT_EQ(p.dischargeTime->toString(), u("2026-12-21 10:15:10 +08:00"));
    EXPECT_EQ(p.status, 0);
    EXPECT_TRUE(formatPdu(p).contains(u("00 (delivered)")));
    // With TP-PI announcing a PID: read, and nothing may follow it.
    EXPECT_EQ(decodePdu(u("0006C80C91361928436587622112015100236221120151012341017F")).protocolId,
              0x7F);
    // The final 01 announces a protocol identifier, but the PDU ends there, which has to be an
    // error just like any other cut.
    EXPECT_THROW(decodePdu(u("0006C80C9136192843658762211201510023622112015101234101")), Error);
}

TEST(SmsDecode, FormatShowsTheFields)
{
    // Index 3 is the sample with the 8-bit reference. The lines below are written for it, so a
    // sample put in before it would break this test.
    const QString text = formatPdu(decodePdu(QLatin1String(kSamples[3].hex)));
    // Each line is looked for by itself, so their order is not checked. The octets CC 02 01 have
    // to appear both raw and explained: reference 204, 2 parts, this one the first. The first
    // octet 44 is 0x04 for no more messages and 0x40 for the header.
    for (const char *line :
         {"Type:               SMS-DELIVER", "Service centre:     +63917100001 (type 91)",
          "First octet:        44 (no more messages, user data header)",
          "From:               +639171234567 (type 91)", "Data coding:        00 (GSM 7-bit)",
          "Time stamp:         2024-03-05 14:30:05 +08:00", "User data length:   33 septets",
          "Header element:     00 [CC 02 01]",
          "Concatenation:      reference 204 (8-bit), part 1 of 2",
          "Text:               Part one of a long message"})
        EXPECT_TRUE(text.contains(u(line))) << line << "\n" << text.toStdString();
}

} // namespace
