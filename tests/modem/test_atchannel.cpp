// The chat layer on byte streams as phones send them: unsolicited codes with
// their data lines routed in and between commands, bounded lines, the log's
// escaping and its collapsing of repeats.

#include "modem/atchannel.h"
#include "support/qtprint.h"

#include <gtest/gtest.h>

using namespace zarkel::at;

namespace {

const QByteArray kReportPdu = "0006C80C913619284365876221120151002362211201510123"
                              "00";

struct Recorder {
    QList<Unsolicited> urcs;
    int overlong = 0;
    int withoutData = 0;
    int finished = 0;
    void attach(Channel &c)
    {
        Channel::Events e;
        e.unsolicited = [this](const Unsolicited &u) { urcs.append(u); };
        e.overlong = [this] { ++overlong; };
        e.announcedWithoutData = [this](const QByteArray &) { ++withoutData; };
        e.finished = [this] { ++finished; };
        c.setEvents(e);
    }
};

// Feeds the stream one byte at a time and whole: the outcome is the same.
template <typename F> void bothWays(F check)
{
    for (bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise ? "byte by byte" : "at once");
        Channel c;
        Recorder r;
        r.attach(c);
        check(c, r, [&](const QByteArray &bytes) {
            if (!bytewise)
                return c.feed(bytes);
            for (char b : bytes)
                c.feed(QByteArray(1, b));
        });
    }
}

} // namespace

TEST(AtChannel, ReportsAndDeliveriesKeepTheirDataLinesInAndBetweenCommands)
{
    // Between commands: a +CDS and its PDU, a text-mode +CMT whose text
    // looks like a result code, a +CMTI. Then a listing with a +CDS pair in
    // the middle of it: the listing stays whole.
    const QByteArray idle = "\r\n+CDS: 25\r\n" + kReportPdu +
                            "\r\n\r\n+CMT: \"+639171112222\",,\"24/01/31,10:15:00+32\"\r\nOK\r\n"
                            "\r\n+CMTI: \"ME\",4\r\n";
    const QByteArray listing = "AT+CMGL=4\r\r\n+CMGL: 1,0,,24\r\n0791AABB\r\n+CDS: 25\r\n" +
                               kReportPdu + "\r\n+CMGL: 2,0,,24\r\n0791CCDD\r\n\r\nOK\r\n";
    bothWays([&](Channel &c, Recorder &r, auto feed) {
        feed(idle);
        ASSERT_EQ(r.urcs.size(), 3);
        EXPECT_EQ(r.urcs[0].kind, UrcKind::StatusReport);
        EXPECT_TRUE(r.urcs[0].pdu);
        EXPECT_EQ(r.urcs[0].data, kReportPdu);
        EXPECT_EQ(r.urcs[1].kind, UrcKind::Delivery);
        EXPECT_FALSE(r.urcs[1].pdu);
        EXPECT_EQ(r.urcs[1].data, "OK");
        EXPECT_EQ(r.urcs[2].kind, UrcKind::Arrival);

        c.begin("AT+CMGL=4", Channel::Expect::Final);
        feed(listing);
        EXPECT_EQ(c.outcome(), Channel::Outcome::Ok);
        EXPECT_EQ(r.finished, 1);
        EXPECT_EQ(parseCmglPdu(QString::fromLatin1(c.reply())).size(), 2);
        EXPECT_FALSE(c.reply().contains("+CDS"));
        ASSERT_EQ(r.urcs.size(), 4);
        EXPECT_EQ(r.urcs[3].data, kReportPdu);
    });
}

TEST(AtChannel, HeadersTellWhetherAPduFollows)
{
    struct Case {
        const char *line;
        bool data;
        bool pdu;
    } cases[] = {
        {"+CDS: 25", true, true},
        {"+CDS: 6,12,\"+639171234567\",145,\"24/01/31,10:15:00+32\",\"24/01/31,10:15:05+32\",0",
         false, false},
        {"+CMT: ,24", true, true},
        {"+CMT: \"Ward, 3\",24", true, true},
        {"+CMT: \"+639171112222\",,\"24/01/31,10:15:00+32\"", true, false},
        {"+CBM: 88", true, true},
        {"+CMTI: \"ME\",3", false, false},
        {"+CREG: 1", false, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.line);
        EXPECT_TRUE(isUnsolicited(k.line));
        EXPECT_EQ(unsolicitedHasDataLine(k.line), k.data);
        if (k.data) {
            EXPECT_EQ(pduFormHeader(k.line), k.pdu);
        }
    }
    EXPECT_FALSE(isUnsolicited("+CREG: 0,1", "+CREG:")); // the answer to AT+CREG?
    EXPECT_FALSE(isUnsolicited("+CMGL: 1,0,,24"));
}

TEST(AtChannel, AnAnnouncedPduThatDoesNotComeLeavesTheReplyIntact)
{
    // The phone announced a PDU and then sent the final result: the code is
    // routed without data and the command completes.
    bothWays([&](Channel &c, Recorder &r, auto feed) {
        c.begin("AT", Channel::Expect::Final);
        feed("AT\r\r\n+CDS: 25\r\nOK\r\n");
        EXPECT_EQ(c.outcome(), Channel::Outcome::Ok);
        ASSERT_EQ(r.urcs.size(), 1);
        EXPECT_TRUE(r.urcs[0].data.isEmpty());
        EXPECT_EQ(r.withoutData, 1);
    });
}

TEST(AtChannel, OverlongLinesAreDroppedAtOnceAndTheNextCommandWorks)
{
    Channel c;
    Recorder r;
    r.attach(c);
    // 10 MB without a line end, in chunks as a port delivers them.
    const QByteArray chunk(64 * 1024, 'x');
    for (int i = 0; i < 160; ++i)
        c.feed(chunk);
    EXPECT_EQ(r.overlong, 1);
    EXPECT_GT(c.droppedBytes(), 10'000'000);
    c.feed("\r\n");
    c.begin("AT", Channel::Expect::Final);
    c.feed("AT\r\r\nOK\r\n");
    EXPECT_EQ(c.outcome(), Channel::Outcome::Ok);

    // An over-long line in place of a listed PDU or an announced one.
    c.begin("AT+CMGL=4", Channel::Expect::Final);
    c.feed("\r\n+CMGL: 1,0,,24\r\n" + QByteArray(kMaxLineBytes + 1, 'A') + "\r\n+CDS: 25\r\n" +
           QByteArray(kMaxLineBytes + 1, 'A') + "\r\nOK\r\n");
    EXPECT_EQ(c.outcome(), Channel::Outcome::Ok);
    EXPECT_EQ(r.overlong, 3);
    ASSERT_EQ(r.urcs.size(), 1);
    EXPECT_TRUE(r.urcs[0].data.isEmpty());
    EXPECT_LT(c.reply().size(), 100);

    // Tokens keep their bytes exactly up to the limit.
    Tokenizer t(8);
    const QList<Token> tokens = t.feed("12345678\r\n123456789\r\nok\r\n");
    ASSERT_EQ(tokens.size(), 3);
    EXPECT_EQ(tokens[0].text, "12345678");
    EXPECT_EQ(tokens[1].kind, Token::Kind::Overlong);
    EXPECT_EQ(tokens[2].text, "ok");
}

TEST(AtChannel, TheTailOfAnOverlongLineIsNoReplyToTheNextCommand)
{
    // A command begins while an over-long line is still being dropped: the
    // rest of that line is dropped too, and the echo is still the echo.
    bothWays([&](Channel &c, Recorder &r, auto feed) {
        feed(QByteArray(kMaxLineBytes + 10, 'x'));
        c.begin("AT+CGMI", Channel::Expect::Final);
        feed("tail of the long line\r\nAT+CGMI\r\r\nZarkel\r\n\r\nOK\r\n");
        EXPECT_EQ(r.overlong, 1);
        EXPECT_EQ(c.outcome(), Channel::Outcome::Ok);
        EXPECT_EQ(c.reply(), "\r\nZarkel\r\n\r\nOK\r");
    });
}

TEST(AtChannel, ParsesTextModeStatusReports)
{
    const auto r = parseCdsText(
        "+CDS: 6,12,\"+639171234567\",145,\"24/01/31,10:15:00+32\",\"24/01/31,10:15:05+32\",65");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->messageReference, 12);
    EXPECT_EQ(r->recipient, QStringLiteral("+639171234567"));
    EXPECT_EQ(r->dischargeTime, QStringLiteral("24/01/31,10:15:05+32"));
    EXPECT_EQ(r->status, 65);
    EXPECT_FALSE(parseCdsText("+CDS: 25"));
    EXPECT_FALSE(parseCdsText("+CDS: 6,999,\"1\",129,\"a\",\"b\",0"));
}

TEST(AtChannel, TheLogGetsPhoneTextEscapedAndRepeatsOnce)
{
    EXPECT_EQ(forLog(QStringLiteral("\x1b[2Jhi\r\nthere\x07")),
              QStringLiteral("\\x1B[2Jhi\r\nthere\\x07"));
    EXPECT_EQ(forLog(QString(20, QLatin1Char('a')), 5),
              QStringLiteral("aaaaa ... (15 more characters)"));

    RepeatFilter f;
    QStringList out;
    for (int i = 0; i < 1000; ++i)
        out += f.take(QStringLiteral("+CMTI flood"));
    out += f.take(QStringLiteral("other"));
    out += f.flush();
    EXPECT_EQ(out, (QStringList{QStringLiteral("+CMTI flood"),
                                QStringLiteral("The line above came 999 more times."),
                                QStringLiteral("other")}));
}
