// The modem simulator answers identification and network queries the way a
// modem does, in each state it can be told to take, and a general AT client
// (gammu, when installed) works through it.

#include "support/simmodem.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using zarkel::test::SimModem;

namespace {

// A bare AT client: one command line, the lines of its answer up to and
// including the final result code, echo off.
class RawPort {
public:
    // Echo is switched off before any other command, so later answers hold only what the modem
    // says. The answer to ATE0 is dropped, and if none comes the constructor still returns after
    // the full wait in ask(). Callers check open() first, because a failed open leaves the object
    // usable in form only.
    explicit RawPort(const QString &device)
    {
        m_port.setPortName(device);
        m_open = m_port.open(QIODevice::ReadWrite);
        if (m_open)
            ask("ATE0");
    }
    bool open() const { return m_open; }

    // Sends one command and gathers bytes until the last line is a final result code or the modem
    // shows its "> " prompt for a message text. The prompt counts as an end because no result code
    // follows until the text is sent, so a message takes two calls: one for AT+CMGS and one for
    // the text.
    QStringList ask(const QByteArray &command)
    {
        m_port.write(command + "\r");
        m_port.flush();
        QByteArray got;
        // One deadline covers the whole answer, however many pieces it arrives in, rather than
        // starting again at each read.
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            // The deadline can pass between the loop test and this call, leaving 0 ms, so the wait
            // is kept to at least 1 ms. The return value is not needed: after a timeout the loop
            // simply looks at the bytes again and then ends.
            m_port.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            got += m_port.readAll();
            // All bytes so far are split afresh on each pass, since a read may stop in the middle
            // of a line. The prompt is looked for in the raw bytes because trimming has already
            // cut "> " down to ">" in the lines.
            const QStringList lines = linesOf(got);
            if (!lines.isEmpty() && (isFinal(lines.last()) || got.endsWith("> ")))
                return lines;
        }
        // The extra line keeps an unfinished answer from comparing equal to an expected one, and
        // shows in the failure output that time ran out.
        return linesOf(got) << QStringLiteral("(no final result)");
    }

private:
    // Cuts at line feeds and trims, which removes the carriage returns, then drops the blank lines
    // modems put around answers. Any line beginning with "AT" is dropped as echo, so an expected
    // answer must not contain one.
    static QStringList linesOf(const QByteArray &bytes)
    {
        QStringList lines;
        for (const QByteArray &l : bytes.split('\n')) {
            const QString t = QString::fromLatin1(l).trimmed();
            if (!t.isEmpty() && !t.startsWith(QLatin1String("AT"))) // echo of ATE0 itself
                lines.append(t);
        }
        return lines;
    }
    // OK and ERROR must match the whole line, while the CME and CMS forms match by prefix because
    // a code follows the colon.
    static bool isFinal(const QString &l)
    {
        return l == QLatin1String("OK") || l == QLatin1String("ERROR") ||
               l.startsWith(QLatin1String("+CME ERROR:")) ||
               l.startsWith(QLatin1String("+CMS ERROR:"));
    }

    QSerialPort m_port;
    bool m_open = false;
};

struct QueryCase {
    const char *state; // what the simulator is told, "" for a ready phone
    const char *command;
    QStringList answer; // every line, the final result code last
};

class QueryTest : public ::testing::TestWithParam<QueryCase> {};

// Each case starts a simulator of its own, so a setting made by one case cannot reach the next.
// The simulator must be started before its pty() is used, and it is declared before the port so
// that the port closes first.
TEST_P(QueryTest, AnswersAsAModemDoes)
{
    const QueryCase &c = GetParam();
    QStringList args;
    // An empty state is skipped because splitting "" gives a list with one empty string, which
    // would be passed on as an empty argument. The split is at single spaces, so no option value
    // in the table may contain one.
    if (*c.state)
        args = QString::fromLatin1(c.state).split(QLatin1Char(' '));
    SimModem sim(args);
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    RawPort port(sim.pty());
    ASSERT_TRUE(port.open());
    EXPECT_EQ(port.ask(c.command), c.answer) << c.state << " " << c.command;
}

const QString kOk = QStringLiteral("OK");

// Commands joined by ";" run in one line and end in a single OK. A case that changes a setting
// reads it back in the same line: "AT+CNMI=2,1;+CNMI?" gives 2,1,0,0,0, the values left out
// staying 0. The PIN cases show which commands a locked SIM refuses and that a "=?" query such as
// AT+CMGF=? is still answered.
INSTANTIATE_TEST_SUITE_P(
    States, QueryTest,
    ::testing::Values(
        // Identification.
        QueryCase{"", "AT+CGMI", {QStringLiteral("Zarkel"), kOk}},
        QueryCase{"", "AT+CGMM", {QStringLiteral("zarkel-modemsim"), kOk}},
        QueryCase{"", "AT+CGMR", {QStringLiteral(ZARKEL_VERSION), kOk}},
        QueryCase{"", "AT+CGSN", {QStringLiteral("356938035643809"), kOk}},
        QueryCase{"", "AT+CIMI", {QStringLiteral("001010123456789"), kOk}},
        QueryCase{"", "AT+CGMI=?", {kOk}}, QueryCase{"", "AT+CGMI?", {QStringLiteral("ERROR")}},
        QueryCase{"",
                  "ATI",
                  {QStringLiteral("Manufacturer: Zarkel"), QStringLiteral("Model: zarkel-modemsim"),
                   QStringLiteral("Revision: " ZARKEL_VERSION),
                   QStringLiteral("IMEI: 356938035643809"), QStringLiteral("+GCAP: +CGSM"), kOk}},
        // Character set: shown, offered, chosen, refused.
        QueryCase{"", "AT+CSCS?", {QStringLiteral("+CSCS: \"IRA\""), kOk}},
        QueryCase{"", "AT+CSCS=?", {QStringLiteral("+CSCS: (\"IRA\",\"GSM\",\"UCS2\")"), kOk}},
        QueryCase{"", "AT+CSCS=\"UCS2\";+CSCS?", {QStringLiteral("+CSCS: \"UCS2\""), kOk}},
        QueryCase{"", "AT+CSCS=\"KOI8\"", {QStringLiteral("+CME ERROR: 4")}},
        // Message service and storages.
        QueryCase{"", "AT+CSMS?", {QStringLiteral("+CSMS: 0,1,1,1"), kOk}},
        QueryCase{"", "AT+CSMS=?", {QStringLiteral("+CSMS: (0,1)"), kOk}},
        QueryCase{"", "AT+CMGF=?", {QStringLiteral("+CMGF: (0,1)"), kOk}},
        QueryCase{"", "AT+CNMI=?", {QStringLiteral("+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)"), kOk}},
        QueryCase{"", "AT+CNMI=2,1;+CNMI?", {QStringLiteral("+CNMI: 2,1,0,0,0"), kOk}},
        QueryCase{"",
                  "AT+CPMS=?",
                  {QStringLiteral("+CPMS: (\"SM\",\"MT\"),(\"SM\",\"MT\"),(\"SM\",\"MT\")"), kOk}},
        QueryCase{"",
                  "AT+CPMS=\"ME\";+CPMS?",
                  {QStringLiteral("+CPMS: 0,30,0,30,0,30"),
                   QStringLiteral("+CPMS: \"ME\",0,30,\"SM\",0,30,\"SM\",0,30"), kOk}},
        // A ready phone on its home network.
        QueryCase{"", "AT+CPIN?", {QStringLiteral("+CPIN: READY"), kOk}},
        QueryCase{"", "AT+CREG?", {QStringLiteral("+CREG: 0,1"), kOk}},
        QueryCase{"", "AT+CREG=2;+CREG?", {QStringLiteral("+CREG: 2,1,\"00A1\",\"1B2C\""), kOk}},
        QueryCase{"", "AT+COPS?", {QStringLiteral("+COPS: 0,0,\"SIMNET\""), kOk}},
        QueryCase{"", "AT+COPS=3,2;+COPS?", {QStringLiteral("+COPS: 0,2,\"00101\""), kOk}},
        QueryCase{"", "AT+CSQ", {QStringLiteral("+CSQ: 20,99"), kOk}},
        QueryCase{
            "--operator OTHERNET", "AT+COPS?", {QStringLiteral("+COPS: 0,0,\"OTHERNET\""), kOk}},
        // Roaming, searching, refused by the network, no network at all.
        QueryCase{"--registration roaming", "AT+CREG?", {QStringLiteral("+CREG: 0,5"), kOk}},
        QueryCase{"--registration searching", "AT+CREG?", {QStringLiteral("+CREG: 0,2"), kOk}},
        QueryCase{"--registration denied", "AT+CGREG?", {QStringLiteral("+CGREG: 0,3"), kOk}},
        QueryCase{"--registration none", "AT+CREG?", {QStringLiteral("+CREG: 0,0"), kOk}},
        QueryCase{"--registration none", "AT+COPS?", {QStringLiteral("+COPS: 0"), kOk}},
        // A SIM waiting for its PIN: not on a network, no IMSI, no messages.
        QueryCase{"--pin 1234", "AT+CPIN?", {QStringLiteral("+CPIN: SIM PIN"), kOk}},
        QueryCase{"--pin 1234", "AT+CREG?", {QStringLiteral("+CREG: 0,0"), kOk}},
        QueryCase{"--pin 1234", "AT+CIMI", {QStringLiteral("+CME ERROR: 11")}},
        QueryCase{"--pin 1234", "AT+CPMS?", {QStringLiteral("+CME ERROR: 11")}},
        QueryCase{"--pin 1234", "AT+CMGF=1", {QStringLiteral("+CME ERROR: 11")}},
        QueryCase{"--pin 1234", "AT+CSCA?", {QStringLiteral("+CME ERROR: 11")}},
        QueryCase{"--pin 1234", "AT+CMGF=?", {QStringLiteral("+CMGF: (0,1)"), kOk}},
        QueryCase{"--pin 1234", "AT+CPIN=1234;+CREG?", {QStringLiteral("+CREG: 0,1"), kOk}},
        // Weak signal.
        QueryCase{"--rssi 3", "AT+CSQ", {QStringLiteral("+CSQ: 3,99"), kOk}}));

// A message given to a phone that is not on a network goes nowhere.
TEST(SimulatorStates, NoNetworkRefusesMessages)
{
    SimModem sim({QStringLiteral("--registration"), QStringLiteral("searching")});
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    RawPort port(sim.pty());
    ASSERT_TRUE(port.open());
    EXPECT_EQ(port.ask("AT+CMGF=1"), QStringList{kOk});
    // The answer here is just the prompt, so it is not checked. The next ask() must be the message
    // text, ended by Ctrl-Z (\x1a).
    port.ask("AT+CMGS=\"+639171234567\"");
    EXPECT_EQ(port.ask("Hello\x1a"), QStringList{QStringLiteral("+CMS ERROR: 331")});
    // The same modem is moved onto the network while it runs, so text mode is still set and
    // AT+CMGF=1 need not be repeated.
    ASSERT_TRUE(sim.control(QStringLiteral("set registration home")));
    port.ask("AT+CMGS=\"+639171234567\"");
    // Reference 1 shows that the refused message used up no number. Only the first line is
    // compared, and value(0) gives an empty string if there is none.
    EXPECT_EQ(port.ask("Hello\x1a").value(0), QStringLiteral("+CMGS: 1"));
    EXPECT_EQ(sim.outbox().size(), 1);
}

// A PIN set while running locks the SIM again, also after one was entered.
TEST(SimulatorStates, SettingAPinLocksTheSimAgain)
{
    SimModem sim({QStringLiteral("--pin"), QStringLiteral("1234")});
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    RawPort port(sim.pty());
    ASSERT_TRUE(port.open());
    EXPECT_EQ(port.ask("AT+CPIN=1234;+CPIN?"), (QStringList{QStringLiteral("+CPIN: READY"), kOk}));
    EXPECT_EQ(port.ask("AT+CMGF=1"), QStringList{kOk});
    // The first pass replaces 1234 by 4321. The second sets 4321 again while the SIM is unlocked,
    // which must lock it even though the PIN has not changed. In both passes the old 1234 is
    // refused before the current PIN is entered.
    for (const char *pin : {"4321", "4321"}) { // a new one, then the same again
        ASSERT_TRUE(sim.control(QStringLiteral("set pin ") + QLatin1String(pin)));
        EXPECT_EQ(port.ask("AT+CPIN?"), (QStringList{QStringLiteral("+CPIN: SIM PIN"), kOk}));
        EXPECT_EQ(port.ask("AT+CMGL=\"ALL\""), QStringList{QStringLiteral("+CME ERROR: 11")});
        EXPECT_EQ(port.ask("AT+CPIN=1234"), QStringList{QStringLiteral("+CME ERROR: 16")});
        EXPECT_EQ(port.ask("AT+CPIN=" + QByteArray(pin) + ";+CPIN?"),
                  (QStringList{QStringLiteral("+CPIN: READY"), kOk}));
    }
}

// AT+CSDH=1 adds the header details to the text-mode listing and read.
TEST(SimulatorStates, TextModeHeaderDetails)
{
    SimModem sim({QStringLiteral("--smsc"), QStringLiteral("+639170000000")});
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    // The offset +08:00 comes back as +32 in the listings, since the modem's time stamp counts
    // quarter hours: 8 x 4 = 32.
    ASSERT_TRUE(sim.control(QStringLiteral(
        R"(inbox {"text": "Lab ready", "from": "+639171112222", "time": "2024-01-31T10:15:00+08:00"})")));
    RawPort port(sim.pty());
    ASSERT_TRUE(port.open());
    const QString plain = QStringLiteral("+CMGL: 1,\"REC UNREAD\",\"+639171112222\",,\"24/01/31,"
                                         "10:15:00+32\"");
    EXPECT_EQ(port.ask("AT+CMGF=1;+CSDH?"), (QStringList{QStringLiteral("+CSDH: 0"), kOk}));
    // Listing a message marks it as read, so this must be the first listing: it shows REC UNREAD,
    // and the later listing and read expect REC READ.
    EXPECT_EQ(port.ask("AT+CMGL=\"ALL\""), (QStringList{plain, QStringLiteral("Lab ready"), kOk}));
    EXPECT_EQ(port.ask("AT+CSDH=1;+CSDH?"), (QStringList{QStringLiteral("+CSDH: 1"), kOk}));
    // The final 9 is the length of "Lab ready", so a change to the text has to change this number
    // here and in the AT+CMGR answer below.
    EXPECT_EQ(
        port.ask("AT+CMGL=\"ALL\""),
        (QStringList{QString(plain).replace(QStringLiteral("UNREAD"), QStringLiteral("READ")) +
                         QStringLiteral(",145,9"),
                     QStringLiteral("Lab ready"), kOk}));
    // The single read carries more details than the listing, among them the service centre number
    // given with --smsc at the start.
    EXPECT_EQ(port.ask("AT+CMGR=1"),
              (QStringList{QStringLiteral("+CMGR: \"REC READ\",\"+639171112222\",,\"24/01/31,"
                                          "10:15:00+32\",145,4,0,0,\"+639170000000\",145,9"),
                           QStringLiteral("Lab ready"), kOk}));
}

// A dead port: the modem answers nothing at all.
TEST(SimulatorStates, DeadPortAnswersNothing)
{
    SimModem sim({QStringLiteral("--silence"), QStringLiteral("all")});
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    // A plain QSerialPort is used because RawPort would send ATE0 on opening and wait out its five
    // seconds for an answer that never comes.
    QSerialPort port;
    port.setPortName(sim.pty());
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    port.write("AT\r");
    port.flush();
    // Passing means the wait ran out: a single byte within 300 ms would make it return true.
    EXPECT_FALSE(port.waitForReadyRead(300));
}

// gammu, a general AT client, identifies the simulator, sends through it,
// lists its inbox and deletes it. Each test is one gammu run of a batch of
// commands: gammu takes seconds to open a phone.
class GammuTest : public ::testing::Test {
protected:
    // A skip raised in SetUp() keeps the test body from running, so without gammu these tests are
    // reported as skipped, not failed.
    void SetUp() override
    {
        m_gammu = QStandardPaths::findExecutable(QStringLiteral("gammu"));
        if (m_gammu.isEmpty())
            GTEST_SKIP() << "gammu is not installed (scripts/install-deps.sh installs it)";
        ASSERT_TRUE(m_dir.isValid());
    }

    // The order matters: the inbox file is written and closed before the simulator is given its
    // name, and gammu's configuration comes last because the device path is known only once the
    // simulator runs. The two messages differ on purpose, one from a number with a time, the other
    // from a name and already read.
    bool startSim(QStringList args)
    {
        QFile inbox(m_dir.filePath(QStringLiteral("inbox.jsonl")));
        if (!inbox.open(QIODevice::WriteOnly))
            return false;
        inbox.write(
            R"({"text": "Lab results ready", "from": "+639171112222", "time": "2024-01-31T10:15:00+08:00"})"
            "\n"
            R"({"text": "Bed 12 is free", "from": "WARD3", "status": "REC READ"})"
            "\n");
        inbox.close();
        m_sim = std::make_unique<SimModem>(args << QStringLiteral("--inbox") << inbox.fileName());
        if (!m_sim->start())
            return false;
        QFile rc(m_dir.filePath(QStringLiteral("gammurc")));
        if (!rc.open(QIODevice::WriteOnly))
            return false;
        rc.write("[gammu]\ndevice = " + m_sim->pty().toUtf8() + "\nconnection = at\n");
        return true;
    }

    // Runs the commands as one gammu batch; what gammu printed, each
    // command's output after a line "command N: ...".
    QString gammu(const QStringList &commands)
    {
        QFile batch(m_dir.filePath(QStringLiteral("batch")));
        if (!batch.open(QIODevice::WriteOnly))
            return {};
        batch.write(commands.join(QLatin1Char('\n')).toUtf8() + "\n");
        batch.close();
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(m_gammu, {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("gammurc")),
                          QStringLiteral("batch"), batch.fileName()});
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAll());
    }

    // What command n (from 1) of the last batch printed.
    static QString part(const QString &out, int n)
    {
        // The colon and space after the number keep command 1 from matching command 10. The part
        // runs up to the mark of command n + 1, or to the end of the output for the last command.
        // A command that never ran gives an empty string, which fails any contains() check.
        const QString mark = QStringLiteral(" - command %1: ").arg(n);
        const qsizetype from = out.indexOf(mark);
        if (from < 0)
            return {};
        const qsizetype to = out.indexOf(QStringLiteral(" - command %1: ").arg(n + 1), from);
        return out.mid(from, to < 0 ? -1 : to - from);
    }

    QString m_gammu;
    QTemporaryDir m_dir;
    // Declared after m_dir so that it is destroyed first, while the directory holding its inbox
    // file still exists.
    std::unique_ptr<SimModem> m_sim;
};

TEST_F(GammuTest, IdentifiesSendsListsAndDeletes)
{
    ASSERT_TRUE(startSim({})) << m_sim->error().toStdString();
    // The numbers passed to part() below are positions in this list, so adding or moving a command
    // means renumbering them. The inbox is listed twice, as commands 4 and 6, to show it before
    // and after the deletion.
    const QString out =
        gammu({QStringLiteral("identify"), QStringLiteral("networkinfo"),
               QStringLiteral("sendsms TEXT +639171234567 -text \"Ward 3: bed 12\""),
               QStringLiteral("getallsms"), QStringLiteral("deleteallsms 1"),
               QStringLiteral("getallsms")});
    SCOPED_TRACE(out.toStdString());
    EXPECT_TRUE(out.contains(QStringLiteral("Batch processed")));
    EXPECT_FALSE(out.contains(QStringLiteral("Unknown response")));

    const QString id = part(out, 1);
    EXPECT_TRUE(id.contains(QStringLiteral("Manufacturer         : Zarkel")));
    EXPECT_TRUE(id.contains(QStringLiteral("IMEI                 : 356938035643809")));
    EXPECT_TRUE(id.contains(QStringLiteral("SIM IMSI             : 001010123456789")));
    EXPECT_TRUE(part(out, 2).contains(QStringLiteral("Network state        : home network")));

    EXPECT_TRUE(part(out, 3).contains(QStringLiteral("OK, message reference=1")));
    ASSERT_EQ(m_sim->outbox().size(), 1);
    EXPECT_EQ(m_sim->outbox()[0].value(QStringLiteral("number")).toString(),
              QStringLiteral("+639171234567"));
    EXPECT_EQ(m_sim->outbox()[0].value(QStringLiteral("text")).toString(),
              QStringLiteral("Ward 3: bed 12"));

    const QString listed = part(out, 4);
    EXPECT_TRUE(listed.contains(QStringLiteral("Lab results ready")));
    EXPECT_TRUE(listed.contains(QStringLiteral("Remote number        : \"WARD3\"")));
    EXPECT_TRUE(listed.contains(QStringLiteral("2 SMS parts in 2 SMS sequences")));
    EXPECT_TRUE(part(out, 6).contains(QStringLiteral("0 SMS parts in 0 SMS sequences")));
}

TEST_F(GammuTest, SeesALockedSimAndNoNetwork)
{
    ASSERT_TRUE(startSim({QStringLiteral("--pin"), QStringLiteral("1234")}))
        << m_sim->error().toStdString();
    // The same two queries run before and after the PIN is entered. Command 3 is not checked
    // itself; its effect shows in parts 4 and 5.
    const QString out = gammu({QStringLiteral("getsecuritystatus"), QStringLiteral("networkinfo"),
                               QStringLiteral("entersecuritycode PIN 1234"),
                               QStringLiteral("getsecuritystatus"), QStringLiteral("networkinfo")});
    SCOPED_TRACE(out.toStdString());
    EXPECT_TRUE(part(out, 1).contains(QStringLiteral("Waiting for PIN")));
    EXPECT_TRUE(part(out, 2).contains(QStringLiteral("not logged into network")));
    EXPECT_TRUE(part(out, 4).contains(QStringLiteral("Nothing to enter")));
    EXPECT_TRUE(part(out, 5).contains(QStringLiteral("Network state        : home network")));
}

} // namespace
