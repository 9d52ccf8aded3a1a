// The AT dialogue against the modem simulator on a pseudo-terminal.

#include "core/clsthisclass.h"
#include "modem/atreply.h"
#include "modem/modemconnection.h"
#include "modem/modemconsole.h"
#include "modem/pdu.h"
#include "modem/smsdecode.h"
#include "support/simmodem.h"
#include "support/testhost.h"
#include "support/wait.h"

#include <QJsonObject>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace zarkel;
using zarkel::test::Backend;
using zarkel::test::SimModem;
using zarkel::test::TestHost;

namespace {

const QString kOptions = QStringLiteral("ZarkelOptions");
const QString kNumber = QStringLiteral("+639171234567");

class ModemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_host = std::make_unique<TestHost>(Backend::SQLite);
        ASSERT_TRUE(m_host->ready()) << m_host->skipReason().toStdString();
        m_module = std::make_unique<clsThisClass>();
        m_module->program = &m_host->host();
        setOption(QStringLiteral("ModemPort"), QStringLiteral("1"));
        setOption(QStringLiteral("PortSpeed"), QStringLiteral("9600"));
        setOption(QStringLiteral("ModemWaitforOK"), QStringLiteral("1"));
        m_conn = std::make_unique<ModemConnection>();
        // Long enough for a loaded machine; the time-out test sets its own.
        m_conn->setReplyTimeout(10000);
        m_console = std::make_unique<ModemConsoleState>(*m_conn);
    }
    void TearDown() override
    {
        m_console.reset();
        m_conn.reset();
        m_module.reset();
    }

    void setOption(const QString &key, const QString &value)
    {
        m_host->host().SaveValue(kOptions, key, value);
    }

    // Starts a simulator and points the module at it.
    SimModem &startSim(QStringList args = {}, const QString &link = {}, bool load = true)
    {
        m_sims.push_back(std::make_unique<SimModem>(std::move(args), link));
        SimModem &sim = *m_sims.back();
        EXPECT_TRUE(sim.start()) << sim.error().toStdString();
        setOption(QStringLiteral("ModemDevice"), sim.device());
        if (load)
            m_conn->loadSettings();
        return sim;
    }

    void usePdu(bool on) { m_module->UsePDU = on ? 1 : 0; }

    bool send(const QString &number, const QString &text)
    {
        QString n = number, t = text;
        return m_conn->SendSMS(n, t);
    }

    test::CapturedLog &log() { return m_host->log(); }
    ModemConnection &conn() { return *m_conn; }
    // What the modem windows show of the connection (the exchange log).
    ModemConsoleState &console() { return *m_console; }
    clsThisClass &mod() { return *m_module; }

    std::unique_ptr<TestHost> m_host;
    std::unique_ptr<clsThisClass> m_module;
    std::unique_ptr<ModemConnection> m_conn;
    std::unique_ptr<ModemConsoleState> m_console;
    std::vector<std::unique_ptr<SimModem>> m_sims;
};

struct SendCase {
    bool pdu;
    bool echo;
};

class SendTest : public ModemTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendTest, MessageReachesThePhone)
{
    const SendCase c = GetParam();
    SimModem &sim = startSim();
    usePdu(c.pdu);
    if (!c.echo) {
        QString reply;
        ASSERT_TRUE(console().RunCommandLine(QStringLiteral("ATE0"), reply));
    }
    const QString text = QStringLiteral("Ward 3: patient admitted, bed 12-B");
    ASSERT_TRUE(send(kNumber, text)) << console().logText().toStdString();
    EXPECT_EQ(conn().lastOutcome(), ModemConnection::Outcome::Ok);

    const QList<QJsonObject> out = sim.outbox();
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].value(QLatin1String("number")).toString(), kNumber);
    EXPECT_EQ(out[0].value(QLatin1String("mode")).toString(),
              c.pdu ? QStringLiteral("pdu") : QStringLiteral("text"));
    EXPECT_EQ(out[0].value(QLatin1String("text")).toString(), text);
    EXPECT_EQ(conn().lastMessageReference(), out[0].value(QLatin1String("mr")).toInt());
    EXPECT_FALSE(conn().isOpen());

    // The log lines of a successful send.
    if (c.pdu) {
        EXPECT_TRUE(log().containsFlagged(QStringLiteral("Sent ")));
    } else {
        EXPECT_TRUE(log().containsFlagged(QStringLiteral("Send process complete.") + text));
        EXPECT_TRUE(console().logText().contains(QStringLiteral("AT+CMGS=\"+639171234567\"")));
    }
    EXPECT_TRUE(console().logText().startsWith(QStringLiteral("Sending..")));
}

INSTANTIATE_TEST_SUITE_P(Modes, SendTest,
                         ::testing::Values(SendCase{false, true}, SendCase{false, false},
                                           SendCase{true, true}, SendCase{true, false}),
                         [](const auto &info) {
                             return std::string(info.param.pdu ? "Pdu" : "Text") +
                                    (info.param.echo ? "EchoOn" : "EchoOff");
                         });

TEST_F(ModemTest, PduLengthCountsTheOctetsAfterTheServiceCentreField)
{
    SimModem &sim = startSim();
    usePdu(true);
    ASSERT_TRUE(send(kNumber, QStringLiteral("123456789")));
    // 12 octets up to the coding scheme, the length octet, 9 septets in 8 octets.
    EXPECT_TRUE(console().logText().contains(QStringLiteral("AT+CMGS=21\n")));
    ASSERT_EQ(sim.outbox().size(), 1);
    EXPECT_EQ(sim.outbox()[0].value(QLatin1String("pdu")).toString().size(), 2 + 21 * 2);
}

TEST_F(ModemTest, SettingsAreLoadedOnFirstUse)
{
    // Dispatch may send before any modem window has loaded the settings.
    SimModem &sim = startSim({}, {}, false);
    ASSERT_EQ(mod().ModemWaitforOK, 0);
    ASSERT_TRUE(send(kNumber, QStringLiteral("first use")));
    EXPECT_EQ(mod().ModemWaitforOK, 1);
    EXPECT_EQ(mod().ModemPort, QStringLiteral("1"));
    EXPECT_EQ(sim.outbox().size(), 1);
    EXPECT_EQ(log().count(QStringLiteral("replies are not checked")), 0);
}

TEST_F(ModemTest, SlowLineAndSlowNetwork)
{
    // 960 bytes a second, a reply delay and a network delay for each message.
    SimModem &sim =
        startSim({QStringLiteral("--baud"), QStringLiteral("9600"), QStringLiteral("--reply-delay"),
                  QStringLiteral("50"), QStringLiteral("--send-delay"), QStringLiteral("0.3")});
    usePdu(true);
    ASSERT_TRUE(send(kNumber, QStringLiteral("over a slow line")));
    usePdu(false);
    ASSERT_TRUE(send(kNumber, QStringLiteral("and in text mode")));
    EXPECT_EQ(sim.outbox().size(), 2);
}

TEST_F(ModemTest, TextModeCannotSmuggleCommands)
{
    // Ctrl-Z would end the text early and the rest would run as a command;
    // ESC would abort it. Both are taken out, in the text and the number.
    SimModem &sim = startSim();
    ASSERT_TRUE(sim.control(QStringLiteral("inbox {\"text\": \"keep me\"}")));
    usePdu(false);
    ASSERT_TRUE(send(QStringLiteral("+63917\x1b"
                                    "1234567\""),
                     QStringLiteral("Hi\x1a"
                                    "AT+CMGD=1\r\x1b there")));
    const QList<QJsonObject> out = sim.outbox();
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].value(QLatin1String("number")).toString(), kNumber);
    EXPECT_EQ(out[0].value(QLatin1String("text")).toString(),
              QStringLiteral("HiAT+CMGD=1\n there"));
    EXPECT_NE(conn().ReadMessages().indexOf(QStringLiteral("keep me")), -1);
}

TEST_F(ModemTest, LongPduPartGoesWhole)
{
    // A 152-character part with its concatenation header: the PDU text with
    // Ctrl-Z is far longer than 160 characters.
    SimModem &sim = startSim();
    usePdu(true);
    QString text;
    for (int i = 0; text.size() < 152; ++i)
        text += QString::number(i % 10);
    PDU &pdu = mod().pdu();
    pdu.TotalMsgs = 2;
    pdu.MsgNum = 1;
    pdu.msgRef = 7;  // the 16-bit reference: high octet ...
    pdu.msgRef2 = 9; // ... and low octet
    ASSERT_TRUE(send(kNumber, text)) << console().logText().toStdString();
    pdu.TotalMsgs = 0;
    const QList<QJsonObject> out = sim.outbox();
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].value(QLatin1String("text")).toString(), text);
    EXPECT_EQ(out[0].value(QLatin1String("ref")).toInt(), 7 * 256 + 9);
    EXPECT_EQ(out[0].value(QLatin1String("part")).toInt(), 1);
    EXPECT_EQ(out[0].value(QLatin1String("total")).toInt(), 2);
    EXPECT_GT(out[0].value(QLatin1String("pdu")).toString().size(), 160);
}

TEST_F(ModemTest, ErrorRepliesFailAtOnceAndKeepTheCode)
{
    // Every send fails; the command completes on the error, not on the time-out.
    const struct {
        QString failWith;
        int cms;
    } cases[] = {{QStringLiteral("ERROR"), -1}, {QStringLiteral("500"), 500}};
    for (const auto &c : cases) {
        SimModem &sim = startSim({QStringLiteral("--fail-every"), QStringLiteral("1"),
                                  QStringLiteral("--fail-with"), c.failWith});
        for (bool pdu : {false, true}) {
            usePdu(pdu);
            log().clear();
            conn().setReplyTimeout(600000); // a wait for the time-out would never end
            EXPECT_FALSE(send(kNumber, QStringLiteral("x")));
            EXPECT_EQ(conn().lastOutcome(), ModemConnection::Outcome::Failed);
            EXPECT_EQ(conn().lastCmsError(), c.cms);
            EXPECT_TRUE(log().containsFlagged(QStringLiteral("no response... data:")));
            const QString shown =
                c.cms < 0 ? QStringLiteral("ERROR") : QStringLiteral("+CMS ERROR: 500");
            EXPECT_TRUE(console().logText().contains(shown)) << console().logText().toStdString();
        }
        EXPECT_TRUE(sim.outbox().isEmpty());
    }
}

TEST_F(ModemTest, SimulatorRefusesMalformedPdus)
{
    // The phone checks what it is given: +CMS ERROR: 304 for each of these.
    SimModem &sim = startSim();
    const struct {
        const char *name;
        int length;
        QString pdu;
    } cases[] = {
        {"length off by one", 18, QStringLiteral("0011000C913619171232540000AA05E8329BFD06")},
        {"odd hex", 19, QStringLiteral("0011000C913619171232540000AA05E8329BFD0")},
        {"not hex", 19, QStringLiteral("0011000C913619171232540000AA05E8329BFDXX")},
        {"deliver, not submit", 19, QStringLiteral("0010000C913619171232540000AA05E8329BFD06")},
        {"user data too short", 19, QStringLiteral("0011000C913619171232540000AA06E8329BFD06")},
        {"header past the data", 19, QStringLiteral("0051000C913619171232540000AA05E8329BFD06")},
    };
    QString reply;
    for (const auto &c : cases) {
        ASSERT_TRUE(conn().OpenPort());
        ASSERT_TRUE(conn().SendCommand(QStringLiteral("AT+CMGF=0"), reply));
        ASSERT_TRUE(conn().SendCommand(QStringLiteral("AT+CMGS=%1").arg(c.length), reply))
            << c.name;
        EXPECT_FALSE(conn().SendCommand(c.pdu + QChar(u'\x1a'), reply, true)) << c.name;
        EXPECT_EQ(conn().lastCmsError(), 304) << c.name;
        conn().ClosePort();
    }
    // The well-formed one goes.
    ASSERT_TRUE(conn().OpenPort());
    ASSERT_TRUE(conn().SendCommand(QStringLiteral("AT+CMGS=19"), reply));
    EXPECT_TRUE(conn().SendCommand(
        QStringLiteral("0011000C913619171232540000AA05E8329BFD06") + QChar(u'\x1a'), reply, true));
    conn().ClosePort();
    ASSERT_EQ(sim.outbox().size(), 1);
    EXPECT_EQ(sim.outbox()[0].value(QLatin1String("text")).toString(), QStringLiteral("hello"));
}

TEST_F(ModemTest, SilenceTimesOut)
{
    startSim({QStringLiteral("--silence"), QStringLiteral("all")});
    conn().setReplyTimeout(300);
    EXPECT_FALSE(conn().TestSMS());
    EXPECT_EQ(conn().lastOutcome(), ModemConnection::Outcome::TimedOut);
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("no response... data:")));
    EXPECT_TRUE(console().logText().contains(QStringLiteral("no response... data:")));
}

TEST_F(ModemTest, MissingPromptIsLeftWithEscape)
{
    // No "> " after AT+CMGS: the module gives up and writes ESC, so the next
    // send starts from the command state and the first text never goes out.
    SimModem &sim = startSim({QStringLiteral("--silence"), QStringLiteral("prompt")});
    usePdu(false);
    conn().setReplyTimeout(300);
    EXPECT_FALSE(send(kNumber, QStringLiteral("first")));
    EXPECT_EQ(conn().lastOutcome(), ModemConnection::Outcome::TimedOut);
    ASSERT_TRUE(sim.control(QStringLiteral("set silence none")));
    conn().setReplyTimeout(10000);
    ASSERT_TRUE(send(kNumber, QStringLiteral("second"))) << console().logText().toStdString();
    const QList<QJsonObject> out = sim.outbox();
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].value(QLatin1String("text")).toString(), QStringLiteral("second"));
    EXPECT_TRUE(sim.stderrText().contains(QStringLiteral("cancelled by ESC")));
}

TEST_F(ModemTest, TextWriteThatTimesOutNeverGoesLater)
{
    // The phone stops reading in the middle of a message text, and the
    // write times out with most of the text unsent. Not sent must then be
    // true: when the phone reads again, the rest (and the Ctrl-Z that would
    // send the message) never goes, and the prompt is left with ESC.
    SimModem &sim = startSim();
    usePdu(false);
    conn().holdPortOpen(true);
    ASSERT_TRUE(conn().OpenPort());
    ASSERT_TRUE(conn().SendCommand(QStringLiteral("ATE0")));
    ASSERT_TRUE(conn().SendCommand(QStringLiteral("AT+CMGF=1")));
    ASSERT_TRUE(conn().SendCommand(QStringLiteral("AT+CMGS=\"%1\"").arg(kNumber)));
    ASSERT_TRUE(sim.freeze(true));
    // A text the phone takes as "Hi" (each x taken back by a backspace), far
    // longer than the pseudo-terminal holds.
    const QString body =
        QStringLiteral("Hi") + QStringLiteral("x\b").repeated(200000) + QChar(char16_t(0x1A));
    conn().setReplyTimeout(500);
    QString reply;
    EXPECT_FALSE(conn().SendCommand(body, reply, true));
    EXPECT_EQ(conn().lastOutcome(), ModemConnection::Outcome::NotSent);
    // The phone reads again while the port stays open (as between the
    // messages of a dispatch pass): the event loop runs, and a rest still
    // queued would go now. The text either goes or is cancelled.
    ASSERT_TRUE(sim.freeze(false));
    ZARKEL_WAIT_FOR(sim.stderrText().contains(QStringLiteral("message text")) ||
                        sim.stderrText().contains(QStringLiteral("cancelled by ESC")),
                    10000);
    EXPECT_TRUE(sim.outbox().isEmpty());
    EXPECT_TRUE(sim.stderrText().contains(QStringLiteral("cancelled by ESC")));
    conn().setReplyTimeout(10000);
    EXPECT_TRUE(conn().SendCommand(QStringLiteral("AT")));
    conn().holdPortOpen(false);
}

TEST_F(ModemTest, PortClosedOnceTheMessageIsAcceptedKeepsTheAcceptance)
{
    // The port is closed in the same pass of the event loop in which the
    // phone's "+CMGS: <mr>" and OK completed the message text: the message
    // stays accepted, with its reference.
    SimModem &sim = startSim();
    ASSERT_TRUE(conn().OpenPort());
    ASSERT_TRUE(conn().SendCommand(QStringLiteral("AT+CMGF=1")));
    ASSERT_TRUE(conn().SendCommand(QStringLiteral("AT+CMGS=\"%1\"").arg(kNumber)));
    bool closed = false;
    QObject::connect(&conn(), &ModemConnection::exchangeFinished, &conn(), [&] {
        if (!closed) {
            closed = true;
            conn().ClosePort();
        }
    });
    QString reply;
    EXPECT_TRUE(conn().SendCommand(QStringLiteral("Hi") + QChar(char16_t(0x1A)), reply, true));
    EXPECT_TRUE(closed);
    EXPECT_FALSE(conn().isOpen());
    EXPECT_EQ(conn().lastOutcome(), ModemConnection::Outcome::Ok);
    ASSERT_EQ(sim.outbox().size(), 1);
    EXPECT_EQ(conn().lastMessageReference(), sim.outbox()[0].value(QLatin1String("mr")).toInt());
}

TEST_F(ModemTest, ListAndDeleteInBothModes)
{
    SimModem &sim = startSim();
    ASSERT_TRUE(sim.control(QStringLiteral(
        "inbox {\"index\": 2, \"from\": \"+639171112222\", \"text\": \"Lab results ready\", "
        "\"time\": \"2024-01-31T10:15:00+08:00\"}")));
    ASSERT_TRUE(sim.control(QStringLiteral("inbox {\"index\": 5, \"from\": \"GLOBE\", \"text\": "
                                           "\"Promo: OK\", \"status\": \"REC READ\"}")));

    usePdu(false);
    QList<at::ListedMessage> text = at::parseCmglText(conn().ReadMessages());
    ASSERT_EQ(text.size(), 2);
    EXPECT_EQ(text[0].index, 2);
    EXPECT_EQ(text[0].address, QStringLiteral("+639171112222"));
    EXPECT_EQ(text[0].timestamp, QStringLiteral("24/01/31,10:15:00+32"));
    EXPECT_EQ(text[0].body, QStringLiteral("Lab results ready"));
    EXPECT_EQ(text[1].body, QStringLiteral("Promo: OK"));
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("Successfully Read.")));
    EXPECT_FALSE(conn().isOpen());

    usePdu(true);
    const QString listing = conn().ReadMessages();
    const QList<at::ListedMessage> pdu = at::parseCmglPdu(listing);
    ASSERT_EQ(pdu.size(), 2) << listing.toStdString();
    EXPECT_EQ(pdu[0].index, 2);
    EXPECT_EQ(pdu[0].length * 2 + 16, pdu[0].body.size()); // the "07 91 ..." centre field: 8 octets
    // What the phone lists decodes with the module's decoder, sender and time included.
    const sms::DecodedPdu first = sms::decodePdu(pdu[0].body);
    EXPECT_EQ(first.address.number, QStringLiteral("+639171112222"));
    EXPECT_EQ(first.text, QStringLiteral("Lab results ready"));
    ASSERT_TRUE(first.serviceCentreTime);
    EXPECT_EQ(first.serviceCentreTime->toString(), QStringLiteral("2024-01-31 10:15:00 +08:00"));
    const sms::DecodedPdu second = sms::decodePdu(pdu[1].body);
    EXPECT_EQ(second.address.number, QStringLiteral("GLOBE"));
    EXPECT_EQ(second.text, QStringLiteral("Promo: OK"));
    EXPECT_TRUE(conn().isOpen()); // a PDU listing leaves the port open

    EXPECT_EQ(conn().DeleteSMS(QStringLiteral("2,0,,29")), 1);
    EXPECT_FALSE(conn().isOpen());
    EXPECT_TRUE(console().logText().contains(QStringLiteral("AT+CMGD=2")));
    EXPECT_EQ(conn().DeleteSMS(QStringLiteral("2")), 0); // gone: +CMS ERROR: 321
    EXPECT_EQ(conn().lastCmsError(), 321);

    usePdu(false);
    text = at::parseCmglText(conn().ReadMessages());
    ASSERT_EQ(text.size(), 1);
    EXPECT_EQ(text[0].index, 5);
}

TEST_F(ModemTest, UnsolicitedLinesMidReplyAreSetAside)
{
    SimModem &sim = startSim({QStringLiteral("--urc-every"), QStringLiteral("1"),
                              QStringLiteral("--urc"), QStringLiteral("+CMTI: \"ME\",9")});
    ASSERT_TRUE(sim.control(QStringLiteral("inbox {\"text\": \"one\"}")));
    ASSERT_TRUE(sim.control(QStringLiteral("inbox {\"text\": \"two\"}")));
    for (bool pdu : {false, true}) {
        usePdu(pdu);
        ASSERT_TRUE(send(kNumber, QStringLiteral("hello"))) << console().logText().toStdString();
        const QString listing = conn().ReadMessages();
        EXPECT_FALSE(listing.contains(QStringLiteral("+CMTI")));
        EXPECT_EQ(pdu ? at::parseCmglPdu(listing).size() : at::parseCmglText(listing).size(), 2);
    }
    EXPECT_EQ(sim.outbox().size(), 2);
    EXPECT_TRUE(conn().unsolicited().contains(QStringLiteral("+CMTI: \"ME\",9")));
}

// Opening wakes the phone with ESC and drains its answer before "AT": a
// phone that keeps the ESC in its line (and answers that "AT" with ERROR)
// gives no failure line, and a slow phone left inside a message prompt
// comes back without failing the messages that follow, in both modes.
TEST_F(ModemTest, OpeningWithoutNoise)
{
    SimModem &sim = startSim({QStringLiteral("--esc-in-line"), QStringLiteral("on")});
    conn().setCheckOnOpen(true);
    for (const bool pdu : {true, false}) {
        SCOPED_TRACE(pdu ? "PDU mode" : "text mode");
        usePdu(pdu);
        log().clear();
        ASSERT_TRUE(send(kNumber, QStringLiteral("after an ESC")))
            << console().logText().toStdString();
        EXPECT_FALSE(log().contains(QStringLiteral("no response")));
        EXPECT_FALSE(conn().modemSilent());
    }
    EXPECT_EQ(sim.outbox().size(), 2);

    // A slow phone (each answer after 400 ms) left in a prompt by a sender
    // that died: the ESC's late OK is not taken for the answer to "AT".
    ASSERT_TRUE(sim.control(QStringLiteral("set esc-in-line off")));
    ASSERT_TRUE(sim.control(QStringLiteral("set reply-delay 400")));
    conn().holdPortOpen(true);
    ASSERT_TRUE(conn().OpenPort());
    ASSERT_TRUE(console().Out(QStringLiteral("AT+CMGF=1\rAT+CMGS=\"+639171234567\"\r")));
    QTest::qWait(1200);
    conn().holdPortOpen(false);
    for (const bool pdu : {true, false}) {
        SCOPED_TRACE(pdu ? "PDU mode, slow" : "text mode, slow");
        usePdu(pdu);
        ASSERT_TRUE(send(kNumber, QStringLiteral("slow one"))) << console().logText().toStdString();
    }
    EXPECT_EQ(sim.outbox().size(), 4);
}

// Reports handed over while nobody reads are kept up to 10,000 (the oldest
// then go, with one flagged line); other unsolicited lines, the last 100.
TEST_F(ModemTest, SetAsideQueuesAreBoundedAndReportsKept)
{
    SimModem &sim = startSim();
    conn().holdPortOpen(true);
    ASSERT_TRUE(conn().OpenPort());
    const QString report = QStringLiteral(
        R"(+CDS: 6,%1,"+639171234567",145,"26/12/25,10:15:00+32","26/12/25,10:15:05+32",0)");
    ASSERT_TRUE(sim.control(QStringLiteral("flood 300 +CREG: 1")));
    ASSERT_TRUE(sim.control(QStringLiteral("flood 10050 ") + report.arg(7)));
    ASSERT_TRUE(sim.control(QStringLiteral("urc ") + report.arg(8)));
    QString reply;
    for (int i = 0; i < 200 && !conn().unsolicited().contains(report.arg(8)); ++i)
        ASSERT_TRUE(conn().SendCommand(QStringLiteral("AT"), reply));
    const QList<at::Unsolicited> kept = conn().takeDeliveries();
    ASSERT_EQ(kept.size(), 10000);
    EXPECT_EQ(kept.last().line, report.arg(8).toLatin1()); // the newest is there
    EXPECT_EQ(log().count(QStringLiteral("the oldest are dropped")), 1);
    EXPECT_LE(conn().unsolicited().size(), 100);
    EXPECT_TRUE(conn().takeDeliveries().isEmpty());
    conn().holdPortOpen(false);
}

TEST_F(ModemTest, NoiseOnTheLineDoesNotSpoilAnExchange)
{
    SimModem &sim = startSim({QStringLiteral("--garbage-every"), QStringLiteral("1")});
    usePdu(true);
    EXPECT_TRUE(conn().TestSMS());
    EXPECT_TRUE(send(kNumber, QStringLiteral("through the noise")));
    EXPECT_EQ(sim.outbox().size(), 1);
}

TEST_F(ModemTest, DroppedConnectionMidSendThenANewModem)
{
    const QString link = m_host->dir() + QStringLiteral("/modem");
    SimModem &first = startSim({QStringLiteral("--drop-at"), QStringLiteral("send")}, link);
    usePdu(true);
    conn().setReplyTimeout(600000);
    EXPECT_FALSE(send(kNumber, QStringLiteral("lost")));
    EXPECT_EQ(conn().lastOutcome(), ModemConnection::Outcome::PortLost);
    EXPECT_FALSE(conn().isOpen());
    EXPECT_TRUE(first.waitForExit());

    // The phone is back (a new simulator on the same device link).
    SimModem &second = startSim({}, link);
    ASSERT_TRUE(send(kNumber, QStringLiteral("again"))) << console().logText().toStdString();
    ASSERT_EQ(second.outbox().size(), 1);
    EXPECT_EQ(second.outbox()[0].value(QLatin1String("text")).toString(), QStringLiteral("again"));
}

TEST_F(ModemTest, WaitForOkZeroSendsWithoutChecking)
{
    // A modem that never answers: every command counts as accepted.
    startSim({QStringLiteral("--silence"), QStringLiteral("all")});
    setOption(QStringLiteral("ModemWaitforOK"), QStringLiteral("0"));
    conn().loadSettings();
    ASSERT_EQ(mod().ModemWaitforOK, 0);
    for (bool pdu : {false, true}) {
        usePdu(pdu);
        EXPECT_TRUE(send(kNumber, QStringLiteral("unchecked")));
        EXPECT_EQ(conn().ReadMessages(), QString());
    }
    EXPECT_EQ(log().count(QStringLiteral("replies are not checked")), 1);
}

TEST_F(ModemTest, WaitForOkThatIsNotANumberKeepsCheckingOn)
{
    const struct {
        const char *value;
        qint16 expected;
        bool flagged;
    } cases[] = {{"abc", 1, true}, {"", 1, true},   {"yes", 1, true},
                 {"0", 0, false},  {"2", 2, false}, {" 1 s", 1, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        log().clear();
        setOption(QStringLiteral("ModemWaitforOK"), QString::fromLatin1(c.value));
        conn().loadSettings();
        EXPECT_EQ(mod().ModemWaitforOK, c.expected);
        EXPECT_EQ(
            log().containsFlagged(QStringLiteral("ModemWaitforOK \"%1\" is not a whole number")
                                      .arg(QString::fromLatin1(c.value))),
            c.flagged);
    }
}

TEST_F(ModemTest, PortThatDoesNotOpenFailsInEveryMode)
{
    // With ModemWaitforOK 0 replies are not awaited, but a command that
    // never went out is no success.
    SimModem &sim = startSim();
    for (const char *wait : {"0", "1"}) {
        SCOPED_TRACE(wait);
        setOption(QStringLiteral("ModemWaitforOK"), QString::fromLatin1(wait));
        conn().loadSettings();
        conn().setModemDevice(sim.dir() + QStringLiteral("/no-such-tty"));
        EXPECT_FALSE(conn().TestSMS());
        EXPECT_TRUE(conn().lastFailure().contains(QStringLiteral("Could not open the modem port")))
            << conn().lastFailure().toStdString();
        EXPECT_FALSE(console().AT());
        EXPECT_EQ(conn().DeleteSMS(QStringLiteral("1")), 0);
        for (bool pdu : {false, true}) {
            usePdu(pdu);
            EXPECT_FALSE(send(kNumber, QStringLiteral("x")));
        }
        QString reply;
        EXPECT_FALSE(conn().SendCommand(QStringLiteral("AT"), reply));
    }
    EXPECT_TRUE(sim.outbox().isEmpty());
}

TEST_F(ModemTest, WorksWithoutAHostOnTheModuleSettings)
{
    // A program without a host (the benchmark) gives the settings itself.
    SimModem &sim = startSim({}, {}, false);
    m_module->program = nullptr;
    mod().ModemWaitforOK = 1;
    mod().PortSpeed = QStringLiteral("9600");
    conn().useModuleSettings();
    conn().setModemDevice(sim.device());
    EXPECT_TRUE(conn().TestSMS()) << conn().lastFailure().toStdString();
}

TEST_F(ModemTest, LongPduMessageFromTheWindowGoesInParts)
{
    // Not cut by dispatch (TotalMsgs 0): the window's send cuts it the same
    // way, under one reference; before, the user data length wrapped.
    SimModem &sim = startSim();
    usePdu(true);
    QString text;
    for (int i = 0; text.size() < 300; ++i)
        text += QStringLiteral("word%1 ").arg(i);
    text.truncate(300);
    ASSERT_TRUE(send(kNumber, text)) << console().logText().toStdString();
    const QList<QJsonObject> out = sim.outbox();
    ASSERT_EQ(out.size(), 2);
    QString joined;
    for (int i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].value(QLatin1String("part")).toInt(), i + 1);
        EXPECT_EQ(out[i].value(QLatin1String("total")).toInt(), 2);
        EXPECT_EQ(out[i].value(QLatin1String("ref")), out[0].value(QLatin1String("ref")));
        joined += out[i].value(QLatin1String("text")).toString();
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(cutMessage(text, 1).parts.value(0), out[0].value(QLatin1String("text")).toString());
    // The module's encoder values are left as dispatch set them.
    EXPECT_EQ(mod().pdu().TotalMsgs, 0);
}

TEST_F(ModemTest, RefusedMessageLeavesNoEscapeBehind)
{
    // The phone refuses the text with a final result: the prompt is closed,
    // so no ESC follows, and the next message goes.
    SimModem &sim = startSim({QStringLiteral("--fail-every"), QStringLiteral("1"),
                              QStringLiteral("--fail-with"), QStringLiteral("304")});
    for (bool pdu : {false, true}) {
        usePdu(pdu);
        ASSERT_TRUE(sim.control(QStringLiteral("set fail-every 1")));
        EXPECT_FALSE(send(kNumber, QStringLiteral("refused")));
        EXPECT_EQ(conn().lastCmsError(), 304);
        ASSERT_TRUE(sim.control(QStringLiteral("set fail-every 0")));
        EXPECT_TRUE(send(kNumber, QStringLiteral("next"))) << console().logText().toStdString();
    }
    EXPECT_EQ(sim.outbox().size(), 2);
    EXPECT_FALSE(sim.stderrText().contains(QStringLiteral("ESC outside a message text")));
}

// Text mode sends in the phone's GSM character set where it can, else in
// UCS2 (the phone converts to the 7-bit alphabet), with the transliteration
// of PDU mode: the phone gets the text PDU mode would give it.
TEST_F(ModemTest, TextModeSendsInTheModemsCharacterSet)
{
    const QString greek = QString::fromUtf8("\u03A9 \u0394 caf\u00E9 @ 5$ \u00FC_");
    const QString escaped = QString::fromUtf8("\u20AC5 [x] {y} ~ \u039E");
    const QString foreign = QString::fromUtf8("\u0141\u00F3d\u017A \u201Cok\u201D \u2013 e\u0301");
    const QString unicode = QString::fromUtf8("\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1 "
                                              "\U0001F44D \u4E2D\u6587");
    const struct {
        const char *charsets;
        QString text;
        const char *cscs;
        QString received; // empty: as PDU mode shows the text
        bool flagged;
        bool ucs2 = false; // in UCS-2: the text arrives as it is
    } cases[] = {
        {"IRA,GSM,UCS2", greek, "GSM", {}, false},
        {"IRA,GSM,UCS2", escaped, "UCS2", {}, false},
        {"IRA,GSM,UCS2", foreign, "GSM", {}, false},
        {"GSM", escaped, "GSM", QStringLiteral("?5 ?x? ?y? ? ?"), true},
        {"UCS2", greek, "UCS2", {}, false},
        {"IRA", greek, "IRA", QStringLiteral("? ? caf? @ 5$ ?_"), true},
        {"IRA,GSM,UCS2", unicode, "UCS2", unicode, false, true},
        {"IRA,GSM", unicode.left(8), "GSM", QStringLiteral("????????"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.charsets);
        SCOPED_TRACE(c.text.toStdString());
        SimModem &sim = startSim({QStringLiteral("--charsets"), QString::fromLatin1(c.charsets)});
        log().clear();
        usePdu(false);
        ASSERT_TRUE(send(kNumber, c.text)) << console().logText().toStdString();
        usePdu(true);
        ASSERT_TRUE(send(kNumber, c.text)) << console().logText().toStdString();
        const QList<QJsonObject> out = sim.outbox();
        ASSERT_EQ(out.size(), 2);
        EXPECT_EQ(out[0].value(QLatin1String("cscs")).toString(), QLatin1String(c.cscs));
        EXPECT_EQ(out[0].value(QLatin1String("number")).toString(), kNumber);
        const QString expected = c.received.isEmpty() ? gsmShownText(c.text) : c.received;
        EXPECT_EQ(out[0].value(QLatin1String("text")).toString(), expected);
        if (c.received.isEmpty() || c.ucs2) {
            EXPECT_EQ(out[0].value(QLatin1String("text")), out[1].value(QLatin1String("text")));
        }
        const QString dcs = c.ucs2 ? QStringLiteral("ucs2") : QStringLiteral("gsm7");
        EXPECT_EQ(out[0].value(QLatin1String("dcs")).toString(), dcs);
        // PDU mode needs nothing of the phone for UCS-2.
        EXPECT_EQ(out[1].value(QLatin1String("dcs")).toString(),
                  gsmLacks(c.text) ? QStringLiteral("ucs2") : QStringLiteral("gsm7"));
        EXPECT_EQ(log().containsFlagged(QStringLiteral("The modem offers no")), c.flagged);
        // The coding goes back to 7-bit for the next text-mode message.
        usePdu(false);
        ASSERT_TRUE(send(kNumber, QStringLiteral("after")));
        EXPECT_EQ(sim.outbox().value(2).value(QLatin1String("dcs")).toString(),
                  QStringLiteral("gsm7"));
    }
}

TEST_F(ModemTest, TextModeListingIsReadInTheGsmCharacterSet)
{
    SimModem &sim = startSim();
    const QString text = QString::fromUtf8("\u0394 at 10 @ ward \u00E9 \u20AC5 [ok]");
    ASSERT_TRUE(sim.control(QStringLiteral("inbox {\"text\": \"%1\"}").arg(text)));
    usePdu(false);
    // A send in UCS2 before does not leave the listing in hex.
    ASSERT_TRUE(send(kNumber, QStringLiteral("[x]")));
    const QList<at::ListedMessage> listed = at::parseCmglText(conn().ReadMessages());
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].body, text);
    EXPECT_EQ(listed[0].address, QStringLiteral("+639171234567"));
}

TEST_F(ModemTest, PortSettingsAndDevice)
{
    // Speed 0 or empty opens at 9600 and stores it.
    SimModem &sim = startSim();
    for (const QString &speed : {QStringLiteral("0"), QString()}) {
        mod().PortSpeed = speed;
        ASSERT_TRUE(conn().OpenPort());
        EXPECT_EQ(mod().PortSpeed, QStringLiteral("9600"));
        conn().ClosePort();
    }
    // A pseudo-terminal has no DTR or RTS: said once, and the exchange works.
    EXPECT_TRUE(conn().TestSMS());
    EXPECT_EQ(log().count(QStringLiteral("DTR, RTS cannot be set")), 1);

    // Without ModemDevice the port number picks the device.
    const auto exists = [](const QString &p) { return p == QLatin1String("/dev/ttyACM2"); };
    EXPECT_EQ(ModemConnection::devicePathForPort(3, exists), QStringLiteral("/dev/ttyACM2"));
    EXPECT_EQ(ModemConnection::devicePathForPort(1, [](const QString &) { return false; }),
              QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(ModemConnection::devicePathForPort(
                  1, [](const QString &p) { return p.startsWith(QLatin1String("/dev/ttyS")); }),
              QStringLiteral("/dev/ttyS0"));
    conn().setModemDevice(QString());
    mod().ModemPort = QStringLiteral("0");
    log().clear();
    EXPECT_FALSE(conn().OpenPort());
    EXPECT_TRUE(log().containsPlain(QStringLiteral("Invalid port number")));

    // A device that is not there: the open fails, the error is logged plain.
    conn().setModemDevice(sim.dir() + QStringLiteral("/no-such-tty"));
    log().clear();
    EXPECT_FALSE(conn().OpenPort());
    EXPECT_TRUE(log().containsPlain(QStringLiteral("no-such-tty")));
    QString n = kNumber, t = QStringLiteral("x");
    EXPECT_FALSE(conn().SendSMS(n, t));
}

TEST_F(ModemTest, NoNumberNoSend)
{
    SimModem &sim = startSim();
    EXPECT_FALSE(send(QStringLiteral("   "), QStringLiteral("x")));
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("No number.")));
    EXPECT_EQ(conn().lastFailure(), QStringLiteral("no number"));
    EXPECT_TRUE(sim.outbox().isEmpty());
}

TEST_F(ModemTest, NumberTheEncoderRefusesFailsThatMessageOnly)
{
    SimModem &sim = startSim();
    usePdu(true);
    EXPECT_FALSE(send(QStringLiteral("+63917 123 4567"), QStringLiteral("x")));
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("Cannot encode the message to")));
    EXPECT_TRUE(send(QStringLiteral("+639171234567"), QStringLiteral("next")));
    EXPECT_EQ(sim.outbox().size(), 1);
}

TEST_F(ModemTest, OperationStartedDuringAWaitIsRefused)
{
    // A timer fires while the reply is awaited (the event loop runs): its
    // operation is refused, and the operation in progress is not disturbed.
    startSim({QStringLiteral("--reply-delay"), QStringLiteral("300")});
    bool inner = true, fired = false;
    QTimer::singleShot(50, [&] {
        fired = true;
        inner = conn().TestSMS();
    });
    EXPECT_TRUE(conn().TestSMS());
    EXPECT_TRUE(fired);
    EXPECT_FALSE(inner);
    EXPECT_TRUE(log().containsPlain(QStringLiteral("busy")));
}

// The windows' fields and exchange log live beside the connection: they
// follow what anyone sends through it, every view over it sees the same
// exchange, and the window's Delete takes its index from the number box
// while the connection's own delete takes nothing from the last message.
TEST_F(ModemTest, ConsoleStateFollowsTheConnection)
{
    SimModem &sim = startSim();
    usePdu(false);
    ModemConsoleState other(conn());
    QStringList fields;
    QObject::connect(
        &console(), &ModemConsoleState::fieldsChanged,
        [&](const QString &n, const QString &m) { fields << n + QLatin1Char('|') + m; });

    ASSERT_TRUE(send(kNumber, QStringLiteral("from dispatch")));
    EXPECT_EQ(console().number(), kNumber);
    EXPECT_EQ(console().message(), QStringLiteral("from dispatch"));
    EXPECT_EQ(fields, QStringList{kNumber + QStringLiteral("|from dispatch")});
    EXPECT_EQ(other.logText(), console().logText());
    EXPECT_TRUE(other.logText().startsWith(QStringLiteral("Sending..")));

    console().setNumber(QStringLiteral("+639170000002"));
    console().setMessage(QStringLiteral("typed"));
    ASSERT_TRUE(console().SendMessage());
    ASSERT_EQ(sim.outbox().size(), 2);
    EXPECT_EQ(sim.outbox().last().value(QLatin1String("text")).toString(), QStringLiteral("typed"));

    ASSERT_TRUE(sim.control(QStringLiteral("inbox {\"index\": 3, \"from\": \"+639171112222\", "
                                           "\"text\": \"x\"}")));
    console().setNumber(QStringLiteral("3"));
    EXPECT_EQ(console().DeleteSMS(QString()), 1);
    EXPECT_TRUE(other.logText().contains(QStringLiteral("AT+CMGD=3\n")));
    EXPECT_EQ(conn().DeleteSMS(QString()), 0); // index 0, not the number box
    EXPECT_TRUE(console().logText().contains(QStringLiteral("AT+CMGD=0\n")));
}

TEST_F(ModemTest, PinIsNotShownInClear)
{
    startSim({QStringLiteral("--pin"), QStringLiteral("4821")});
    ASSERT_TRUE(conn().OpenPort());
    // A wrong PIN fails with what was received (the echo holds the PIN) in the log.
    EXPECT_FALSE(console().SendPin(QStringLiteral("1111")));
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("+CME ERROR: 16")));
    EXPECT_TRUE(console().SendPin(QStringLiteral("4821")));
    conn().ClosePort();
    EXPECT_TRUE(console().logText().contains(QStringLiteral("AT+CPIN = ****")));
    for (const QString &pin : {QStringLiteral("1111"), QStringLiteral("4821")}) {
        EXPECT_FALSE(console().logText().contains(pin));
        for (const QString &l : log().texts())
            EXPECT_FALSE(l.contains(pin)) << l.toStdString();
    }
}

} // namespace
