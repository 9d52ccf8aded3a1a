// zarkel status: the queue, the last send, the central server and the modem
// in each state the simulator takes, and the exit status monitoring reads.

#include "admin/status.h"
#include "core/clsthisclass.h"
#include "modem/modemhealth.h"
#include "queue/smslog.h"
#include "support/centralserver.h"
#include "support/cli.h"
#include "support/simmodem.h"
#include "support/testhost.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zarkel;
using zarkel::test::CliRun;
using zarkel::test::CliWorkstation;
using zarkel::test::SimModem;

namespace {

// Fixture for the tests that drive the command line program. Each test gets a temporary directory
// of its own with a workstation installed in it, so the options and messages of one test do not
// reach another. The helpers run one command per call and hand back parsed output; state passes
// from one call to the next through what the program has stored.
class StatusTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest leave out the test body, so the tests can take an installed
    // workstation for granted. The install has to succeed before option() or status() is called.
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_ws = std::make_unique<CliWorkstation>(m_tmp.path());
        const CliRun r = m_ws->run({QStringLiteral("install")});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }
    // ASSERT_EQ in a helper returns from the helper alone: the calling test is marked failed but
    // carries on.
    void option(const QString &key, const QString &value)
    {
        const CliRun r = m_ws->run({QStringLiteral("option"), QStringLiteral("set"), key, value});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }
    // `zarkel [globals] status --json args`: its object, and its exit status in code.
    QJsonObject status(const QStringList &args, int &code, const QStringList &globals = {})
    {
        const CliRun r = m_ws->run(
            globals + QStringList{QStringLiteral("status"), QStringLiteral("--json")} + args);
        // Stored before the output is parsed, so the caller has the exit status even when the
        // output is not JSON.
        code = r.code;
        // fromJson() gives a null document if anything follows the object, so the check below also
        // shows that standard output holds one object and no stray text. When it fails, object()
        // is empty and the caller's lookups get their default values.
        const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8());
        EXPECT_TRUE(doc.isObject()) << r.out.toStdString() << r.err.toStdString();
        return doc.object();
    }
    QJsonObject modemOf(const QJsonObject &s)
    {
        // at(0) of an empty array is an undefined value and toObject() turns that into an empty
        // object, so a report without modems fails the caller's comparisons instead of crashing
        // the test.
        return s.value(QStringLiteral("modems")).toArray().at(0).toObject();
    }
    // Joins the attention lines with '|', so that one contains() searches them all and a healthy
    // report gives the empty string. Where the number of lines matters, the tests look at the size
    // of the array instead.
    QString attention(const QJsonObject &s)
    {
        QStringList all;
        for (const QJsonValue &v : s.value(QStringLiteral("attention")).toArray())
            all << v.toString();
        return all.join(QLatin1Char('|'));
    }

    // Declared before m_ws so that it is destroyed after it: the directory is removed once the
    // workstation that uses it is gone.
    QTemporaryDir m_tmp;
    std::unique_ptr<CliWorkstation> m_ws;
};

// One state of the simulated phone and what status must say about it. The values for "not
// reported" are the ones the test's lookups give for a missing key: the DeadPort row expects ""
// and -1. That keeps 0 free as a real registration value, which the PinLocked row expects.
struct ModemCase {
    const char *name;
    const char *simArgs; // separated by spaces
    int exitCode;
    bool answered;
    const char *sim;       // "" when not reported
    int registration;      // -1 when not reported
    const char *attention; // part of the one attention line, "" for none
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ModemCase.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const ModemCase &c, std::ostream *os)
{
    *os << c.name;
}

// WithParamInterface adds just the parameter. TestWithParam would bring in ::testing::Test a
// second time, next to the one StatusTest already derives from.
class StatusModemTest : public StatusTest, public ::testing::WithParamInterface<ModemCase> {};

TEST_P(StatusModemTest, ReportsThePhoneAsItAnswers)
{
    const ModemCase &c = GetParam();
    // Splitting "" gives one empty string, which the simulator would receive as an argument;
    // SkipEmptyParts makes it an empty list for the Registered row. "--registration roaming"
    // becomes two arguments.
    SimModem sim(QString::fromLatin1(c.simArgs).split(QLatin1Char(' '), Qt::SkipEmptyParts));
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    option(QStringLiteral("ModemDevice"), sim.device());
    int code = -1;
    // --check-modem makes this run question the phone itself, which the "asked now" source below
    // confirms. The timeout of 1 bounds the wait in the DeadPort row, where no answer comes.
    const QJsonObject s = status(
        {QStringLiteral("--check-modem"), QStringLiteral("--timeout"), QStringLiteral("1")}, code);
    const QJsonObject modem = modemOf(s);
    EXPECT_EQ(code, c.exitCode) << attention(s).toStdString();
    EXPECT_EQ(modem.value(QStringLiteral("answered")).toBool(), c.answered);
    EXPECT_EQ(modem.value(QStringLiteral("sim")).toString(), QString::fromLatin1(c.sim));
    // The default of -1 tells a missing registration from a reported 0.
    EXPECT_EQ(modem.value(QStringLiteral("registration")).toInt(-1), c.registration);
    EXPECT_EQ(modem.value(QStringLiteral("device")).toString(), sim.device());
    EXPECT_EQ(modem.value(QStringLiteral("source")).toString(), QStringLiteral("asked now"));
    // One cause must give one line. The PinLocked phone also reports registration 0, yet the
    // missing PIN alone may be named, not the missing network as a second problem.
    if (*c.attention) {
        EXPECT_EQ(s.value(QStringLiteral("attention")).toArray().size(), 1);
        EXPECT_TRUE(attention(s).contains(QString::fromLatin1(c.attention)))
            << attention(s).toStdString();
    } else {
        EXPECT_EQ(attention(s), QString());
        // Operator and signal are compared for the healthy rows only. 20 is what the simulator
        // reports when it gets no --rssi; the WeakSignal row sets 4 and takes the other branch.
        EXPECT_EQ(modem.value(QStringLiteral("operator")).toString(), QStringLiteral("SIMNET"));
        EXPECT_EQ(modem.value(QStringLiteral("signal")).toInt(), 20);
    }
}

// Registration 1 (home network) and 5 (roaming) both count as healthy, while 2 (searching) needs
// attention. The function at the end names each test after its row, as in
// States/StatusModemTest.ReportsThePhoneAsItAnswers/PinLocked, so the names must be unique and may
// hold no spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(
    States, StatusModemTest,
    ::testing::Values(ModemCase{"Registered", "", 0, true, "READY", 1, ""},
                      ModemCase{"Roaming", "--registration roaming", 0, true, "READY", 5, ""},
                      ModemCase{"NotRegistered", "--registration searching", 1, true, "READY", 2,
                                "not registered on a mobile network (searching for a network)"},
                      ModemCase{"PinLocked", "--pin 1234", 1, true, "SIM PIN", 0, "needs its PIN"},
                      ModemCase{"WeakSignal", "--rssi 4", 1, true, "READY", 1,
                                "signal is weak (4 of 31)"},
                      ModemCase{"DeadPort", "--silence all", 1, false, "", -1, "does not answer"}),
    [](const ::testing::TestParamInfo<ModemCase> &info) { return std::string(info.param.name); });

// Takes one workstation through three stages: nothing queued, three messages waiting, all three
// handled. Each stage builds on the one before, so the order of the steps and of the numbers
// matters.
TEST_F(StatusTest, QueueAndLastSend)
{
    // With every second send failing, three messages give sent, failed, sent. That puts a failure
    // into today's figures while the last message handled is still a success.
    SimModem sim({QStringLiteral("--fail-every"), QStringLiteral("2")});
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    option(QStringLiteral("ModemDevice"), sim.device());

    int code = -1;
    QJsonObject s = status({}, code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(s.value(QStringLiteral("queue")).toObject().value(QStringLiteral("pending")).toInt(),
              0);
    // isNull() is true for a JSON null but not for a missing key, so the report must carry the key
    // even when there is nothing to tell.
    EXPECT_TRUE(s.value(QStringLiteral("last_attempt")).isNull());
    // A workstation that never heard from its modem: not known, not a fault.
    EXPECT_TRUE(modemOf(s).value(QStringLiteral("checked")).isNull());
    EXPECT_EQ(s.value(QStringLiteral("senders")).toArray().size(), 0);
    // toInt(-1) separates a reported 0 from a missing key.
    EXPECT_EQ(s.value(QStringLiteral("deliveries"))
                  .toObject()
                  .value(QStringLiteral("sent_today"))
                  .toInt(-1),
              0);

    // The rows get their IDs in this order, so the last number becomes message 3, which the
    // last_attempt checks below expect.
    for (const char *n : {"+639171111111", "+639172222222", "+639173333333"})
        ASSERT_EQ(m_ws->run({QStringLiteral("queue"), QStringLiteral("--to"), QLatin1String(n),
                             QStringLiteral("--text"), QStringLiteral("Ward 3")})
                      .code,
                  0);
    s = status({}, code);
    QJsonObject queue = s.value(QStringLiteral("queue")).toObject();
    EXPECT_EQ(queue.value(QStringLiteral("pending")).toInt(), 3);
    // The age depends on how fast the commands ran, so just its presence is tested: a null or
    // missing value would give -1 and fail.
    EXPECT_GE(queue.value(QStringLiteral("oldest_pending_age_s")).toInt(-1), 0);
    EXPECT_EQ(code, 0); // young enough

    // Waiting at all is too long with --max-pending-age 0.
    s = status({QStringLiteral("--max-pending-age"), QStringLiteral("0")}, code);
    // The queue is the same as in the call before, which returned 0; the limit given on the
    // command line is what turns the result.
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(attention(s).contains(QStringLiteral("is the send window running?")));

    // The second send fails (dispatch says so with status 1): one failed
    // today, the last one handled was sent.
    ASSERT_EQ(m_ws->run({QStringLiteral("dispatch")}).code, 1);
    s = status({}, code);
    queue = s.value(QStringLiteral("queue")).toObject();
    EXPECT_EQ(queue.value(QStringLiteral("pending")).toInt(), 0);
    EXPECT_EQ(queue.value(QStringLiteral("failed_today")).toInt(), 1);
    // Null and not 0, because 0 is a valid age for a message queued within the last second.
    EXPECT_TRUE(queue.value(QStringLiteral("oldest_pending_age_s")).isNull());
    const QJsonObject last = s.value(QStringLiteral("last_attempt")).toObject();
    EXPECT_EQ(last.value(QStringLiteral("id")).toInt(), 3);
    EXPECT_EQ(last.value(QStringLiteral("to")).toString(), QStringLiteral("+639173333333"));
    EXPECT_EQ(last.value(QStringLiteral("outcome")).toString(), QStringLiteral("sent"));
    EXPECT_FALSE(last.value(QStringLiteral("sent_at")).isNull());
    // An empty queue is not enough for status 0: the message that failed today still needs
    // someone.
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(attention(s).contains(QStringLiteral("1 message(s) created today could not be "
                                                     "sent.")));
    // This workstation's modem sent two of them.
    const QJsonArray senders = s.value(QStringLiteral("senders")).toArray();
    ASSERT_EQ(senders.size(), 1);
    const QJsonObject sender = senders[0].toObject();
    // The device stands between ':' and '@' in the identity. What comes before and after is left
    // open, so the test does not depend on the machine it runs on.
    EXPECT_TRUE(sender.value(QStringLiteral("identity"))
                    .toString()
                    .contains(QLatin1Char(':') + sim.device() + QLatin1Char('@')));
    // Three messages less the failed one makes 2. Nothing is held any more, since the dispatch has
    // ended.
    EXPECT_EQ(sender.value(QStringLiteral("sent_today")).toInt(), 2);
    EXPECT_EQ(sender.value(QStringLiteral("holding")).toInt(), 0);
    EXPECT_TRUE(sender.value(QStringLiteral("this_workstation")).toBool());
    EXPECT_FALSE(sender.value(QStringLiteral("last_sent_at")).isNull());

    // The same in words.
    const CliRun text = m_ws->run({QStringLiteral("status")});
    // The output in words must return the same exit status as --json does for the same state.
    EXPECT_EQ(text.code, 1);
    EXPECT_TRUE(text.out.contains(QStringLiteral("0 pending, 1 failed today")))
        << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("#3 to +639173333333: sent at ")))
        << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("Needs attention:"))) << text.out.toStdString();
    EXPECT_TRUE(
        text.out.contains(QStringLiteral("(this workstation): 2 sent today, last contact ")))
        << text.out.toStdString();
}

TEST_F(StatusTest, CentralServerReachableOrNot)
{
    // Nothing listens on port 1 of this machine.
    const QString port = QStringLiteral("1");
    // The option is stored in the workstation and stays until it is set again, so the second half
    // of this test has to replace it.
    option(QStringLiteral("DBPort"), port);
    int code = -1;
    QJsonObject s = status({}, code, {QStringLiteral("--server-url"), QStringLiteral("127.0.0.1")});
    QJsonObject server = s.value(QStringLiteral("central_server")).toObject();
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(server.value(QStringLiteral("configured")).toBool());
    // The default is the opposite of what is expected, so a missing key fails the check instead of
    // passing as false.
    EXPECT_FALSE(server.value(QStringLiteral("reachable")).toBool(true));
    EXPECT_FALSE(server.value(QStringLiteral("error")).toString().isEmpty());
    EXPECT_TRUE(attention(s).contains(QStringLiteral("The central server 127.0.0.1 cannot be "
                                                     "reached.")));

    test::CentralServer central;
    // The skip comes after the unreachable case, so that half is checked even on a machine where
    // no central server can be started.
    if (!central.ready())
        GTEST_SKIP() << central.skipReason().toStdString();
    // Port, user and address all come from the running test server. DBPort still holds 1 from the
    // first half, and with that the server would again count as unreachable.
    option(QStringLiteral("DBPort"), central.port());
    option(QStringLiteral("ServerUser"), central.user());
    s = status({}, code, {QStringLiteral("--server-url"), central.address()});
    server = s.value(QStringLiteral("central_server")).toObject();
    EXPECT_TRUE(server.value(QStringLiteral("reachable")).toBool()) << attention(s).toStdString();
    EXPECT_EQ(code, 0) << attention(s).toStdString();
}

// Without --check-modem: what the running send window last heard.
TEST_F(StatusTest, ModemAsTheSendWindowSawIt)
{
    // A locked SIM gives the send window a finding that can be recognised both in its log and in
    // the later report.
    SimModem sim({QStringLiteral("--pin"), QStringLiteral("1234")});
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    option(QStringLiteral("ModemDevice"), sim.device());
    QProcess window;
    m_ws->prepare(window, {QStringLiteral("send-window")});
    window.start();
    ASSERT_TRUE(window.waitForStarted());
    QByteArray log;
    // qWaitFor() keeps the event loop running, which QProcess needs to take in the child's output.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Each read empties the buffer, and the phrase may arrive in two pieces, so the text
            // is collected and the whole of it searched.
            log += window.readAllStandardError();
            return log.contains("needs its PIN");
        },
        20000))
        << log.toStdString();
    ::kill(pid_t(window.processId()), SIGTERM);
    // The window must be gone before status runs. What status says about the SIM then comes from
    // the record the window left behind, as the "send window" source below confirms.
    ASSERT_TRUE(window.waitForFinished(20000));

    int code = -1;
    const QJsonObject s = status({}, code);
    const QJsonObject modem = modemOf(s);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(modem.value(QStringLiteral("source")).toString(), QStringLiteral("send window"));
    EXPECT_EQ(modem.value(QStringLiteral("sim")).toString(), QStringLiteral("SIM PIN"));
    EXPECT_EQ(modem.value(QStringLiteral("device")).toString(), sim.device());
    EXPECT_FALSE(modem.value(QStringLiteral("checked")).isNull());
    EXPECT_TRUE(attention(s).contains(QStringLiteral("needs its PIN")));
}

// A sender killed while the phone works on its message: its claim's lease
// has not run out, but nothing holds its modem's lock any more.
TEST_F(StatusTest, ASenderKilledWhileSending)
{
    // The delay of 30 s outlasts the 20 s that the test waits for the claim to show, so the
    // dispatch is still busy with its message when it is killed.
    SimModem sim({QStringLiteral("--send-delay"), QStringLiteral("30")});
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    option(QStringLiteral("ModemDevice"), sim.device());
    ASSERT_EQ(
        m_ws->run({QStringLiteral("queue"), QStringLiteral("--to"), QStringLiteral("+639171111111"),
                   QStringLiteral("--text"), QStringLiteral("Ward 3")})
            .code,
        0);
    QProcess dispatch;
    m_ws->prepare(dispatch, {QStringLiteral("dispatch")});
    dispatch.start();
    ASSERT_TRUE(dispatch.waitForStarted());
    int code = -1;
    QJsonObject s;
    auto holding = [&] {
        // s and code are captured by reference and overwritten on every poll. After the wait they
        // hold the very run that saw the claim, and the checks that follow read that run.
        s = status({}, code);
        const QJsonArray senders = s.value(QStringLiteral("senders")).toArray();
        return !senders.isEmpty() &&
               senders[0].toObject().value(QStringLiteral("holding")).toInt() == 1;
    };
    ASSERT_TRUE(QTest::qWaitFor(holding, 20000)) << QJsonDocument(s).toJson().toStdString();
    // Sending: all is well.
    EXPECT_EQ(code, 0) << attention(s).toStdString();
    // A message being held is normal while its sender runs. After the kill the same claim counts
    // as a problem because this is no longer so.
    EXPECT_TRUE(modemOf(s).value(QStringLiteral("sender_running")).toBool());

    ::kill(pid_t(dispatch.processId()), SIGKILL);
    // SIGKILL gives the process no chance to hand its claim back, but the system drops its locks
    // when it ends. Waiting for that end keeps the next status from still seeing a running sender.
    ASSERT_TRUE(dispatch.waitForFinished(20000));
    s = status({}, code);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(attention(s).contains(QStringLiteral("of this workstation does not run but "
                                                     "holds 1 message(s) until ")))
        << attention(s).toStdString();
    const CliRun text = m_ws->run({QStringLiteral("status")});
    EXPECT_TRUE(text.out.contains(QStringLiteral("holding 1 now"))) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("Needs attention:"))) << text.out.toStdString();
}

// Exit status 2 for a bad option, 3 for a database it cannot read; with
// --json standard output holds one object saying so either way.
TEST_F(StatusTest, ErrorsAreObjectsToo)
{
    // error is a part that the message must contain. It names the culprit, such as the option or
    // the directory, so a general failure text would not pass.
    struct Case {
        QStringList globals, args;
        int code;
        const char *error;
    } cases[] = {
        {{}, {QStringLiteral("--interval"), QStringLiteral("soon")}, 2, "bad option"},
        {{}, {QStringLiteral("--no-such-option")}, 2, "no-such-option"},
        {{QStringLiteral("--data"), m_tmp.filePath(QStringLiteral("nowhere"))}, {}, 3, "nowhere"},
    };
    for (const Case &c : cases) {
        int code = -1;
        // status() itself expects an object on standard output, so each row also checks that a
        // failed run still prints JSON. --data belongs to the globals and therefore goes in front
        // of the command.
        const QJsonObject s = status(c.args, code, c.globals);
        EXPECT_EQ(code, c.code) << c.error;
        EXPECT_FALSE(s.value(QStringLiteral("ok")).toBool(true)) << c.error;
        EXPECT_TRUE(s.value(QStringLiteral("error")).toString().contains(QLatin1String(c.error)))
            << s.value(QStringLiteral("error")).toString().toStdString();
    }
    // Nothing was made where the data dir was missing.
    EXPECT_FALSE(QFileInfo::exists(m_tmp.filePath(QStringLiteral("nowhere"))));
}

// An account that may read the data but not write it (a monitoring user):
// status opens the catalogs read-only and writes nothing. Needs root, to
// run it as nobody.
TEST_F(StatusTest, RunsWithReadAccessOnly)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::geteuid() != 0 || setpriv.isEmpty())
        GTEST_SKIP() << "running as another account needs root and setpriv";
    // Queued before the copy is made, so that the run as nobody has something to find: pending 1
    // shows that it did read the data.
    ASSERT_EQ(
        m_ws->run({QStringLiteral("queue"), QStringLiteral("--to"), QStringLiteral("+639171111111"),
                   QStringLiteral("--text"), QStringLiteral("Ward 3")})
            .code,
        0);
    // A copy nobody may read (the catalogs' -wal and -shm files gone: no
    // writer has them open) and one it may also not read.
    const QString copy = m_tmp.filePath(QStringLiteral("copy"));
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), m_ws->dataDir(), copy}), 0);
    for (const QString &f :
         QDir(copy).entryList({QStringLiteral("*-wal"), QStringLiteral("*-shm")}))
        QFile::remove(copy + QLatin1Char('/') + f);
    // The capital X grants search permission on directories without making plain files executable.
    // Together with a-w the other account can enter the copy and read it, but cannot create or
    // change a file there.
    ASSERT_EQ(QProcess::execute(QStringLiteral("chmod"),
                                {QStringLiteral("-R"), QStringLiteral("a+rX,a-w"), copy}),
              0);
    ::chmod(QFile::encodeName(m_tmp.path()).constData(), 0755);
    // Runs the program directly and not through m_ws, so the data directory has to be given. User
    // and group become 65534 and the extra groups are cleared, or root's groups could still grant
    // access. XDG_CONFIG_HOME points into the temporary directory to keep out the settings of the
    // account that runs the tests.
    auto asNobody = [&](const QString &data, int &code) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_tmp.filePath(QStringLiteral("nobody")));
        p.setProcessEnvironment(env);
        p.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                          QStringLiteral("--clear-groups"), QStringLiteral(ZARKEL_CLI),
                          QStringLiteral("--data"), data, QStringLiteral("status"),
                          QStringLiteral("--json")});
        p.waitForFinished(30000);
        code = p.exitCode();
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    };
    // Names of plain and hidden files, compared again after the run: a journal or lock file left
    // next to the catalogs would show up as an extra entry.
    const QStringList before = QDir(copy).entryList(QDir::Files | QDir::Hidden);
    int code = -1;
    QJsonObject s = asNobody(copy, code);
    EXPECT_EQ(code, 0) << QJsonDocument(s).toJson().toStdString();
    EXPECT_EQ(s.value(QStringLiteral("queue")).toObject().value(QStringLiteral("pending")).toInt(),
              1);
    EXPECT_EQ(QDir(copy).entryList(QDir::Files | QDir::Hidden), before); // nothing written

    ::chmod(QFile::encodeName(copy).constData(), 0700);
    // The copy belongs to root and now has mode 0700, so nobody cannot even enter it. That must
    // end like a missing database, with status 3 and an error object.
    s = asNobody(copy, code);
    EXPECT_EQ(code, 3);
    EXPECT_FALSE(s.value(QStringLiteral("error")).toString().isEmpty());
}

// With --watch the JSON comes as one object per line, so a reader can split the stream at the
// newlines.
TEST_F(StatusTest, WatchRefreshesUntilStopped)
{
    QProcess watch;
    m_ws->prepare(watch,
                  {QStringLiteral("status"), QStringLiteral("--json"), QStringLiteral("--watch"),
                   QStringLiteral("--interval"), QStringLiteral("1")});
    watch.start();
    ASSERT_TRUE(watch.waitForStarted());
    QByteArray out;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            out += watch.readAllStandardOutput();
            // Two newlines mean two complete reports, the first one and at least one refresh a
            // second later.
            return out.count('\n') >= 2;
        },
        20000))
        << out.toStdString();
    // trimmed() drops the last newline; otherwise split() would return an empty last piece, which
    // is not an object.
    for (const QByteArray &line : out.trimmed().split('\n'))
        EXPECT_TRUE(QJsonDocument::fromJson(line).isObject()) << line.toStdString();
    ::kill(pid_t(watch.processId()), SIGTERM);
    ASSERT_TRUE(watch.waitForFinished(20000));
    // A process that dies of SIGTERM is reported as CrashExit. NormalExit with code 0 therefore
    // shows that the program takes the signal and ends by itself.
    EXPECT_EQ(watch.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(watch.exitCode(), 0);
}

// The queue figures on both backends, on the host clock.
class StatusQueue : public test::HostTest {
protected:
    // A skip in the base class returns from the base's SetUp() only, so IsSkipped() has to be
    // asked before host() is used. The program pointer is set before MakeDB() is called.
    void SetUp() override
    {
        HostTest::SetUp();
        if (IsSkipped())
            return;
        m.program = &host();
        m.MakeDB();
    }
    // Writes a row directly instead of queueing it, so a test can choose its age and outcome
    // freely. IDs follow the order of the calls, and the tests name rows by them. An invalid sent
    // time is stored as null in both of its columns.
    void addRow(const QString &to, const QDateTime &created, const QVariant &remarks,
                const QDateTime &sent = {})
    {
        host().exec(QStringLiteral("insert into Zarkel.SMSLog (ToNumber, SMSText, MessageTypeTPX, "
                                   "SendRemarks, CreateDATE, CreateTIME, SentDATE, SentTIME, "
                                   "SMSServerRecID) values (?, 'x', 'System', ?, ?, ?, ?, ?, 0)"),
                    {to, remarks, smslog::dateColumn(created), smslog::timeColumn(created),
                     sent.isValid() ? QVariant(smslog::dateColumn(sent)) : QVariant(),
                     sent.isValid() ? QVariant(smslog::timeColumn(sent)) : QVariant()});
    }
    clsThisClass m;
};

TEST_P(StatusQueue, PendingFailedTodayOldestAndLast)
{
    // The test clock moves only when a test moves it, so ages and times can be compared exactly.
    const QDateTime now = clock().now(); // 2026-12-22 08:00
    const QDateTime yesterday = now.addDays(-1);
    addRow(QStringLiteral("+639170000001"), yesterday, smslog::remarkFailed()); // not today
    // Row 2 is the only one with a sent time, which makes it lastSent. It was sent at 07:30.
    addRow(QStringLiteral("+639170000002"), now.addSecs(-3600), smslog::remarkSent(),
           now.addSecs(-1800));
    // A retried row counts neither as pending nor as failed: the totals below leave it out of
    // both.
    addRow(QStringLiteral("+639170000003"), now.addSecs(-1200), smslog::remarkRetried());
    // "Not supported" counts as failed, and with row 1 being from yesterday it is the one failure
    // of today. It is also the latest row with an outcome, hence lastAttempt.
    addRow(QStringLiteral("+639170000004"), now.addSecs(-600), smslog::remarkNotSupported());
    addRow(QStringLiteral("+639170000005"), now.addSecs(-1500), QVariant()); // oldest pending
    // An empty remark means pending just as a null one does, so rows 5 and 6 make the two.
    addRow(QStringLiteral("+639170000006"), now.addSecs(-60), QStringLiteral(""));

    StatusOptions options;
    // 30 minutes are 1800 s. The oldest pending row has waited 1500 s, so for now the failed
    // message is the only thing that needs attention.
    options.maxPendingAgeMins = 30;
    StatusReport r = gatherStatus(m, options);
    EXPECT_EQ(r.pending, 2);
    EXPECT_EQ(r.failedToday, 1);
    ASSERT_TRUE(r.oldestPendingSecs.has_value());
    EXPECT_EQ(*r.oldestPendingSecs, 1500);
    ASSERT_TRUE(r.lastAttempt.has_value());
    EXPECT_EQ(r.lastAttempt->id, 4);
    EXPECT_EQ(r.lastAttempt->outcome, QStringLiteral("not supported"));
    ASSERT_TRUE(r.lastSent.has_value());
    EXPECT_EQ(r.lastSent->id, 2);
    EXPECT_EQ(r.lastSent->sentAt, now.addSecs(-1800));
    EXPECT_EQ(r.attention, QStringList{QStringLiteral("1 message(s) created today could not be "
                                                      "sent.")});

    // Two senders: one sent row 2, the other holds row 5 now.
    host().exec(QStringLiteral("update Zarkel.SMSLog set ClaimedBy = 'ward:/dev/ttyUSB0' where "
                               "ID = 2"));
    // Leases are kept in UTC and judged on the clock the senders use: this
    // host's with SQLite, the server's with PostgreSQL.
    auto lease = [&](int secsFromNow) {
        // Moving the test clock does not move the PostgreSQL server's, so there the server works
        // out the time itself. A negative number of seconds gives a lease that has already run
        // out.
        if (host().isPostgres())
            host().exec(QStringLiteral("update Zarkel.SMSLog set ClaimUntil = (now() at time zone "
                                       "'UTC') + interval '1 second' * ? where ID = 5"),
                        {secsFromNow});
        else
            host().exec(QStringLiteral("update Zarkel.SMSLog set ClaimUntil = ? where ID = 5"),
                        {clock().now().toUTC().addSecs(secsFromNow)});
    };
    host().exec(QStringLiteral("update Zarkel.SMSLog set ClaimedBy = 'lab:/dev/ttyUSB1' where "
                               "ID = 5"));
    lease(60);
    r = gatherStatus(m, options);
    ASSERT_TRUE(r.senders.has_value());
    // The lab is expected first although its row has the higher ID. The checks by index below rely
    // on that order.
    ASSERT_EQ(r.senders->size(), 2);
    EXPECT_EQ(r.senders->at(0).identity, QStringLiteral("lab:/dev/ttyUSB1"));
    EXPECT_EQ(r.senders->at(0).sentToday, 0);
    EXPECT_EQ(r.senders->at(0).holding, 1);
    EXPECT_FALSE(r.senders->at(0).lastSent.isValid());
    EXPECT_EQ(r.senders->at(1).identity, QStringLiteral("ward:/dev/ttyUSB0"));
    EXPECT_EQ(r.senders->at(1).sentToday, 1);
    EXPECT_EQ(r.senders->at(1).holding, 0);
    EXPECT_EQ(r.senders->at(1).lastSent, now.addSecs(-1800));

    // 1500 s and 300 s make 1800 s, exactly the limit: reaching it is enough for the attention
    // line. The clock has to move before lease() is called, since with SQLite the lease is counted
    // from it.
    clock().advance(300); // the oldest pending has now waited 30 minutes
    lease(-240);          // the lab's lease ran out 4 minutes ago
    r = gatherStatus(m, options);
    EXPECT_EQ(*r.oldestPendingSecs, 1800);
    // ... and the lab's lease on row 5 ran out 4 minutes ago: it stopped.
    EXPECT_EQ(r.senders->at(0).holding, 0);
    // The same row moves from holding to pastLease when its lease runs out, so it is never counted
    // in both.
    EXPECT_EQ(r.senders->at(0).pastLease, 1);
    // The failed message, the oldest pending one and the stopped sender.
    EXPECT_EQ(r.attention.size(), 3);
    EXPECT_TRUE(r.attention.join(QLatin1Char('|'))
                    .contains(QStringLiteral("The oldest pending message has waited 30 min")));
    EXPECT_TRUE(r.attention.join(QLatin1Char('|'))
                    .contains(QStringLiteral("The sender lab:/dev/ttyUSB1 stopped while sending: "
                                             "the lease of 1 message(s) it holds ran out at ")))
        << r.attention.join(QLatin1Char('|')).toStdString();
    if (!host().isPostgres()) { // shown in local time
        // With PostgreSQL the lease was counted from the server's own time, which the test clock
        // cannot predict.
        EXPECT_EQ(r.senders->at(0).holdingUntil, clock().now().addSecs(-240));
    }

    // Delivery reports of today's sent rows (row 2 has none); yesterday's
    // row does not count.
    const struct {
        // Rows for the delivery totals. Three are marked delivered, but the last was sent
        // yesterday, so 2 are expected. Row 2 was sent today and never got a state, which makes
        // the 1 without a report.
        const char *state;
        QDateTime sent;
    } reported[] = {{"delivered 2026-12-22 07:41:00", now.addSecs(-1200)},
                    {"delivered 2026-12-22 07:42:00", now.addSecs(-1100)},
                    {"failed (status 65) 2026-12-22 07:43:00", now.addSecs(-1000)},
                    {"pending", now.addSecs(-900)},
                    {"delivered 2026-12-21 09:00:00", yesterday}};
    for (const auto &d : reported) {
        addRow(QStringLiteral("+639170000099"), d.sent, smslog::remarkSent(), d.sent);
        // addRow() does not return an ID; the highest one belongs to the row it has just inserted.
        host().exec(QStringLiteral("update Zarkel.SMSLog set DeliveryStatus = ? where ID = (select "
                                   "max(ID) from Zarkel.SMSLog)"),
                    {QString::fromLatin1(d.state)});
    }
    r = gatherStatus(m, options);
    ASSERT_TRUE(r.deliveries.has_value());
    EXPECT_EQ(r.deliveries->delivered, 2);
    EXPECT_EQ(r.deliveries->failed, 1);
    EXPECT_EQ(r.deliveries->pending, 1);
    EXPECT_EQ(r.deliveries->noReport, 1);
    EXPECT_TRUE(r.text().contains(
        QStringLiteral("of today's sent: 2 delivered, 1 failed, 1 pending, 1 without a report")))
        << r.text().toStdString();

    // A row whose outcome is not known needs a person while
    // `dispatch --resend-not-known` can still send it (created today or
    // yesterday); an older one is only counted.
    addRow(QStringLiteral("+639170000007"), yesterday, smslog::remarkNotKnown());
    addRow(QStringLiteral("+639170000008"), now.addDays(-2), smslog::remarkNotKnown());
    r = gatherStatus(m, options);
    EXPECT_EQ(r.notKnown, 2);
    EXPECT_EQ(r.notKnownResendable, 1);
    EXPECT_EQ(r.toJson()
                  .value(QStringLiteral("queue"))
                  .toObject()
                  .value(QStringLiteral("outcome_not_known")),
              2);
    EXPECT_EQ(r.toJson()
                  .value(QStringLiteral("queue"))
                  .toObject()
                  .value(QStringLiteral("outcome_not_known_resendable")),
              1);
    // The line counts 1 and not the 2 of unknown outcome, because it covers only those that can
    // still be sent again.
    EXPECT_TRUE(r.attention.join(QLatin1Char('|'))
                    .contains(QStringLiteral("1 message(s) have an outcome that is not known")))
        << r.attention.join(QLatin1Char('|')).toStdString();
}

// A row of unknown outcome that no command can send again any more (created
// before yesterday) is counted in the Queue line but keeps no check red; a
// moved clock turns yesterday's row into such a one.
TEST_P(StatusQueue, AnOutcomeNotKnownPastResendingNeedsNoAttention)
{
    const QDateTime now = clock().now();
    addRow(QStringLiteral("+639170000001"), now.addDays(-1), smslog::remarkNotKnown());
    StatusOptions options;
    StatusReport r = gatherStatus(m, options);
    EXPECT_EQ(r.notKnownResendable, 1);
    // The ok flag in the JSON follows the attention list: false here, and true again once the row
    // is too old to be sent again.
    EXPECT_FALSE(r.toJson().value(QStringLiteral("ok")).toBool(true));

    // Nothing is written to the row. It was created one day before the old time and is now two
    // days old, past the limit of yesterday.
    clock().set(now.addDays(1));
    r = gatherStatus(m, options);
    EXPECT_EQ(r.notKnown, 1);
    EXPECT_EQ(r.notKnownResendable, 0);
    EXPECT_TRUE(r.attention.isEmpty()) << r.attention.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(r.toJson().value(QStringLiteral("ok")).toBool(false));
    EXPECT_TRUE(r.text().contains(QStringLiteral("1 of unknown outcome")))
        << r.text().toStdString();
}

// A workstation with a modem whose send window does not run: its pending
// rows have no sender, and the send window's last record of the modem
// grows stale (two of its intervals) instead of staying good for ever.
TEST_P(StatusQueue, NoSenderAndAStaleRecord)
{
    const QDateTime now = clock().now();
    host().SaveValue(clsThisClass::OptionsSection(), QStringLiteral("ModemDevice"),
                     QStringLiteral("/dev/null")); // there, and a character device
    addRow(QStringLiteral("+639170000001"), now.addSecs(-30), QVariant());
    StatusOptions options;
    StatusReport r = gatherStatus(m, options);
    EXPECT_TRUE(r.sendsHere);
    EXPECT_EQ(r.deviceProblem, QString());
    // An optional holding false means it is known that no sender runs; an empty one would mean
    // that this could not be told.
    EXPECT_EQ(r.senderRunning, std::optional<bool>(false));
    // The row has waited 30 s without a sender, which is not yet worth a line: a window just
    // starting needs a moment. At 90 s, after the next step, it is.
    EXPECT_TRUE(r.attention.isEmpty()) << r.attention.join(QLatin1Char('|')).toStdString();

    clock().advance(60);
    r = gatherStatus(m, options);
    EXPECT_EQ(r.attention, QStringList{QStringLiteral("1 message(s) wait and no sender runs on "
                                                      "this workstation's modem: is the send "
                                                      "window running?")});

    // The send window reports the modem every 60 s: fresh, it runs.
    ModemHealth h;
    // The clock stands at 08:01:00 here. The stale messages further down quote this time.
    h.checked = clock().now();
    h.device = QStringLiteral("/dev/null");
    h.answered = true;
    h.sim = QStringLiteral("READY");
    h.registration = 1;
    h.rssi = 20;
    h.intervalSecs = 60;
    saveModemHealth(m, h);
    r = gatherStatus(m, options);
    EXPECT_FALSE(r.modemStale);
    // No send window runs in this test. The fresh record alone makes it count as running, and that
    // also silences the line about the waiting message, although the row is still pending.
    EXPECT_EQ(r.senderRunning, std::optional<bool>(true));
    EXPECT_TRUE(r.attention.isEmpty()) << r.attention.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(r.text().contains(QStringLiteral("signal 20 of 31 (good); last contact")));

    // The interval is 60 s, so the record is good for 120 s and 121 s is just past that. The age
    // is shown in whole minutes, hence "2 min ago".
    clock().advance(121); // two intervals and a second
    r = gatherStatus(m, options);
    EXPECT_TRUE(r.modemStale);
    EXPECT_EQ(r.senderRunning, std::optional<bool>(false));
    const QString all = r.attention.join(QLatin1Char('|'));
    EXPECT_TRUE(all.contains(QStringLiteral("The send window has not reported the modem since "
                                            "2026-12-22 08:01:00 (2 min ago): is it running?")))
        << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("no sender runs"))) << all.toStdString();
    // A stale record is not thrown away: the state is given as not known, with what was last seen
    // and when.
    EXPECT_TRUE(r.text().contains(QStringLiteral("/dev/null: not known (last seen 2026-12-22 "
                                                 "08:01:00: SIM ready")))
        << r.text().toStdString();
    EXPECT_TRUE(r.toJson()
                    .value(QStringLiteral("modems"))
                    .toArray()
                    .at(0)
                    .toObject()
                    .value(QStringLiteral("stale"))
                    .toBool());

    // The device gone as well.
    host().SaveValue(clsThisClass::OptionsSection(), QStringLiteral("ModemDevice"),
                     QStringLiteral("/dev/zarkel-no-such-modem"));
    // The stale record names another device than the option now does. The missing device must
    // still be reported by the name in the option.
    r = gatherStatus(m, options);
    EXPECT_TRUE(r.attention.join(QLatin1Char('|'))
                    .contains(QStringLiteral("The modem's device /dev/zarkel-no-such-modem is "
                                             "not there")))
        << r.attention.join(QLatin1Char('|')).toStdString();
}

// A TEST_P runs only through an instantiation. This one supplies the backend for each StatusQueue
// test, and isPostgres() in the tests tells which it is.
ZARKEL_INSTANTIATE_BACKENDS(StatusQueue);

// Feeds reply lines to the parsers directly, without a phone or a database. The return value says
// whether the line was understood, the second argument takes the result.
TEST(ModemHealthReplies, ParsedAsPhonesWriteThem)
{
    QString sim;
    // The line end that a phone sends must not become part of the SIM state.
    EXPECT_TRUE(ModemHealth::parseCpin(QStringLiteral("+CPIN: SIM PIN\r\n"), sim));
    EXPECT_EQ(sim, QStringLiteral("SIM PIN"));
    EXPECT_FALSE(ModemHealth::parseCpin(QStringLiteral("OK"), sim));

    int stat = -1;
    // The state is the second number when the reply starts with the reporting mode, so "2,5" gives
    // 5. The area and cell codes after it are ignored.
    EXPECT_TRUE(ModemHealth::parseCreg(QStringLiteral("+CREG: 2,5,\"00A1\",\"1B2C\""), stat));
    EXPECT_EQ(stat, 5);
    EXPECT_TRUE(ModemHealth::parseCreg(QStringLiteral("+CREG: 1"), stat)); // without <n>
    EXPECT_EQ(stat, 1);
    // 9 is not a registration state, so the line is refused even though its form is right.
    EXPECT_FALSE(ModemHealth::parseCreg(QStringLiteral("+CREG: 0,9"), stat));

    QString op = QStringLiteral("x");
    EXPECT_TRUE(ModemHealth::parseCops(QStringLiteral("+COPS: 0,0,\"SIMNET\""), op));
    EXPECT_EQ(op, QStringLiteral("SIMNET"));
    // op still holds SIMNET from the reply before. The empty result shows that a reply without a
    // name clears it and does not leave the old operator standing.
    EXPECT_TRUE(ModemHealth::parseCops(QStringLiteral("+COPS: 0"), op));
    EXPECT_EQ(op, QString());

    int rssi = -1;
    // The scale runs from 0 to 31, and 99 is the standard's value for a signal that is not known.
    // It is accepted as such, while 40 fits neither and is refused.
    EXPECT_TRUE(ModemHealth::parseCsq(QStringLiteral("+CSQ: 99,99"), rssi));
    EXPECT_EQ(rssi, 99);
    EXPECT_FALSE(ModemHealth::parseCsq(QStringLiteral("+CSQ: 40,0"), rssi));

    // What the phone did not report does not keep it from sending.
    ModemHealth h;
    h.checked = QDateTime::currentDateTime();
    h.answered = true;
    EXPECT_TRUE(h.canSend());
    // 3 is a reported refusal by the network, unlike the unset registration just before, which did
    // not stop canSend().
    h.registration = 3;
    EXPECT_FALSE(h.canSend());
    EXPECT_EQ(h.problem(), QStringLiteral("The modem is not registered on a mobile network "
                                          "(registration denied); nothing is sent until it is."));
    // The record goes through JSON and back, and the registration has to come through unchanged.
    EXPECT_EQ(ModemHealth::fromJson(h.toJson()).registration, 3);
}

} // namespace
