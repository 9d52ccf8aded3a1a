// zarkel pdu encode / decode, run as a user runs them.

#include "modem/pdu.h"
#include "support/testhost.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

// The result of a run: out holds standard output split into lines with empty ones dropped, so the
// indexes used below count printed lines, while err stays one whole string. pdu() replaces the -1
// with the exit code of the process.
struct CliResult {
    int code = -1;
    QStringList out;
    QString err;
};

// Puts "pdu" before the arguments and waits up to 60 seconds for the process to end, so a test
// covers argument parsing and exit code as well as the encoding.
CliResult pdu(const QStringList &args)
{
    zarkel::test::ensureApp();
    QProcess p;
    p.start(QStringLiteral(ZARKEL_CLI), QStringList{QStringLiteral("pdu")} + args);
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning
    // CliResult cannot do.
    EXPECT_TRUE(p.waitForFinished(60000));
    return {
        p.exitCode(),
        QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
        QString::fromUtf8(p.readAllStandardError())};
}

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

TEST(PduCommand, EncodesOneMessage)
{
    const CliResult r = pdu({s("encode"), s("--to"), s("+639171234567"), s("--text"), s("hello")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The PDU is 38 hex digits, 19 octets, yet AT+CMGS gives 18, because that command does not
    // count the leading service centre octet 00.
    EXPECT_EQ(r.out, QStringList({s("AT+CMGS=18"), s("0001000C91361917325476000005E8329BFD06")}));
}

TEST(PduCommand, PartsAreCutAsDispatchCutsThem)
{
    // One more than the 160 septets a single message holds, so two parts are needed: 152 + 9 =
    // 161.
    const QString text = QString(161, QLatin1Char('a'));
    const CliResult r = pdu({s("encode"), s("--to"), s("09171234567"), s("--text"), text,
                             s("--parts"), s("--ref1"), s("9")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Three lines a part: the summary, the AT command and the PDU.
    ASSERT_EQ(r.out.size(), 6);
    EXPECT_EQ(r.out.at(0), s("part 1 of 2: 152 characters, 152 septets"));
    EXPECT_EQ(r.out.at(1), s("AT+CMGS=153"));
    // The length octet A0 is 160: 8 septets taken up by the 7-octet header, then 152 of text. In
    // part 2 it is 11 hex, 17 = 8 + 9.
    EXPECT_TRUE(r.out.at(2).startsWith(s("0041000B819071214365F70000A006080409020201")));
    EXPECT_EQ(r.out.at(3), s("part 2 of 2: 9 characters, 9 septets"));
    EXPECT_EQ(r.out.at(4), s("AT+CMGS=28"));
    EXPECT_TRUE(r.out.at(5).startsWith(s("0041000B819071214365F7000011060804090202")));
}

TEST(PduCommand, PartsOfAnyTextAreTheOnesDispatchSends)
{
    // An emoji and a decomposed accent at the cuts, and escaped characters.
    const QString text = QString(151, QLatin1Char('a')) + s("\U0001F600") +
                         QString(150, QLatin1Char('b')) + s("e\u0301") +
                         QString(60, QChar(0x20AC)) + s("[end]");
    const CliResult r = pdu({s("encode"), s("--to"), s("+639171234567"), s("--text"), text,
                             s("--parts"), s("--no-ucs2")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The expected parts come from the library's own cutter, so the command's output is compared
    // with cutMessage rather than with fixed figures.
    const zarkel::MessageParts cut = zarkel::cutMessage(text, 1, false);
    ASSERT_EQ(cut.parts.size(), 3);
    QStringList summaries;
    for (const QString &line : r.out)
        if (line.startsWith(s("part ")))
            summaries << line;
    ASSERT_EQ(summaries.size(), cut.parts.size());
    // size() counts UTF-16 units, so the emoji counts as 2. Septets differ again: a euro sign or
    // square bracket takes two, so 60 euro signs and "[end]" are 65 characters but 127 septets.
    for (qsizetype i = 0; i < cut.parts.size(); ++i)
        EXPECT_EQ(summaries[i], s("part %1 of %2: %3 characters, %4 septets")
                                    .arg(i + 1)
                                    .arg(cut.parts.size())
                                    .arg(cut.parts[i].size())
                                    .arg(zarkel::gsmSeptetCount(cut.parts[i])));
    EXPECT_TRUE(cut.parts[0].endsWith(s("\U0001F600")));
    // The text has "e" followed by U+0301, but the part ends in the single character U+00E9, so
    // the cutter composes the two.
    EXPECT_TRUE(cut.parts[1].endsWith(QChar(0xE9)));
}

TEST(PduCommand, ShowsTheUcs2Choice)
{
    // 71 Greek letters: UCS-2 in two parts of 67 and 4, an emoji kept whole.
    const QString text = QString(66, QChar(0x03B1)) + s("\U0001F600") + QString(5, QChar(0x03B2));
    CliResult r =
        pdu({s("encode"), s("--to"), s("+639171234567"), s("--text"), text, s("--parts")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The coding line comes first, then three lines for each of the two parts.
    ASSERT_EQ(r.out.size(), 7);
    EXPECT_TRUE(r.out.at(0).startsWith(s("coding: UCS-2 (the GSM alphabet lacks")));
    EXPECT_EQ(r.out.at(1), s("part 1 of 2: 66 characters, 66 UCS-2 units"));
    EXPECT_EQ(r.out.at(4), s("part 2 of 2: 7 characters, 7 UCS-2 units"));
    // DCS 08, UDL 6 + 2 x 66 octets, the 8-bit reference element (1 x 16 + 2).
    EXPECT_TRUE(r.out.at(3).startsWith(s("0041000C9136191732547600088A050003120201")))
        << r.out.at(3).toStdString();
    // --no-ucs2: the "?" form, as with the option UseUCS2 0.
    r = pdu({s("encode"), s("--to"), s("+639171234567"), s("--text"), s("\u03B1\u03B2"),
             s("--no-ucs2")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.at(0).startsWith(s("coding: GSM 7-bit")));
    EXPECT_EQ(r.out.at(1), s("shown as: ??"));
}

TEST(PduCommand, DecodesAReceivedMessage)
{
    const CliResult r =
        pdu({s("decode"), s("0791448720003023240DD0E474D81C0EBB010000111011315214000BE474D"
                            "81C0EBB5DE3771B")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // contains() on a list compares whole lines, so the padding after the label is checked too.
    EXPECT_TRUE(r.out.contains(s("From:               diafaan (type D0, alphanumeric)")));
    EXPECT_TRUE(r.out.contains(s("Text:               diafaan.com")));
}

TEST(PduCommand, BadInputExitsNonZeroWithOneLine)
{
    const QList<QStringList> cases = {
        {s("decode"), s("07914487")},
        {s("decode"), s("zz")},
        {s("encode"), s("--to"), s("0917-123"), s("--text"), s("x")},
        {s("encode"), s("--to"), s("0917"), s("--text"), QString(161, QLatin1Char('x'))},
        {s("encode"), s("--to"), s("0917"), s("--text"), s("x"), s("--ref1"), s("256")},
        {s("encode"), s("--text"), s("x")},
        {s("encode"), s("--to"), s("+"), s("--text"), s("x")},
        {s("encode"), s("--to"), QString(21, QLatin1Char('9')), s("--text"), s("x")},
        {s("frob")},
    };
    for (const QStringList &args : cases) {
        const CliResult r = pdu(args);
        EXPECT_NE(r.code, 0) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        // trimmed() takes off the closing newline, so a count of 0 means one line at most; the
        // check after it rules out an empty message.
        EXPECT_EQ(r.err.trimmed().count(QLatin1Char('\n')), 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(s("zarkel pdu"))) << r.err.toStdString();
    }
}

} // namespace
