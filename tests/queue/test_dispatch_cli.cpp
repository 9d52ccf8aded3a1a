// `zarkel dispatch` and `zarkel send-window` as a user or a service runs
// them: what the exit status says, a lock file left behind by a killed
// process, and a stop in the middle of a long text-mode message.

#include "support/cli.h"
#include "support/simmodem.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

using namespace zarkel;

namespace {

class DispatchCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(cli.run({QStringLiteral("install")}).code, 0);
        option(QStringLiteral("UseOnlyNumbersStartWith"), QStringLiteral("917"));
    }
    void option(const QString &key, const QString &value)
    {
        const test::CliRun r =
            cli.run({QStringLiteral("option"), QStringLiteral("set"), key, value});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }
    void queue(const QString &text)
    {
        const test::CliRun r =
            cli.run({QStringLiteral("queue"), QStringLiteral("--to"), QStringLiteral("09171234567"),
                     QStringLiteral("--text"), text});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }
    void startModem()
    {
        sim =
            std::make_unique<test::SimModem>(QStringList{}, dir.filePath(QStringLiteral("modem")));
        ASSERT_TRUE(sim->start()) << sim->error().toStdString();
        option(QStringLiteral("ModemDevice"), sim->device());
    }
    // Where the serial port library keeps the device's lock.
    QString lockPath() const
    {
        QString name = sim->device();
        name.replace(QLatin1Char('/'), QLatin1Char('_'));
        return QStringLiteral("/var/lock/LCK..") + name;
    }

    QTemporaryDir dir;
    test::CliWorkstation cli{dir.path()};
    std::unique_ptr<test::SimModem> sim;
};

// A pass that could not send what it selected exits 1 and says why in one
// line; a pass with nothing to do, or everything sent, exits 0.
TEST_F(DispatchCli, ExitStatusSaysWhetherEverythingWentOut)
{
    test::CliRun r = cli.run({QStringLiteral("dispatch")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();

    option(QStringLiteral("ModemDevice"), dir.filePath(QStringLiteral("no-such-tty")));
    queue(QStringLiteral("hello"));
    r = cli.run({QStringLiteral("dispatch")});
    EXPECT_EQ(r.code, 1);
    // A port that does not open fails nothing: the message waits.
    EXPECT_TRUE(r.out.contains(QStringLiteral("sent 0, failed 0, not supported 0, left for the "
                                              "next pass 1")))
        << r.out.toStdString();
    const QStringList lines = r.err.trimmed().split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.last().startsWith(
        QStringLiteral("zarkel dispatch: the modem's port cannot be used; 1 message(s) wait for "
                       "the next pass: Could not open the modem port")))
        << r.err.toStdString();

    startModem();
    r = cli.run({QStringLiteral("dispatch")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(sim->outbox().size(), 1);
}

// A lock file whose owner is gone (empty, or naming a process that ended)
// is stale: the port opens at once. One of a running process is respected,
// and the failure names that process.
TEST_F(DispatchCli, StaleLockFileIsTakenOver)
{
    if (!QFileInfo(QStringLiteral("/var/lock")).isWritable())
        GTEST_SKIP() << "/var/lock is not writable here";
    startModem();
    struct Remove {
        QString path;
        ~Remove() { QFile::remove(path); }
    } cleanup{lockPath()};

    // Empty, as a process killed while writing it leaves it.
    QFile lock(lockPath());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();
    ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
    lock.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    lock.close();
    queue(QStringLiteral("one"));
    test::CliRun r = cli.run({QStringLiteral("dispatch")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("removed the stale lock file")))
        << r.err.toStdString();
    EXPECT_EQ(sim->outbox().size(), 1);

    // Naming a process that has ended (above Linux's largest process id).
    auto writeLock = [&](qint64 pid) {
        QFile f(lockPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(pid) + "\nsleep\n" + QSysInfo::machineHostName().toUtf8() +
                "\n");
    };
    writeLock(4194311);
    queue(QStringLiteral("two"));
    r = cli.run({QStringLiteral("dispatch")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(sim->outbox().size(), 2);

    // Held by a process that runs.
    QProcess holder;
    holder.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(holder.waitForStarted());
    writeLock(holder.processId());
    queue(QStringLiteral("three"));
    r = cli.run({QStringLiteral("dispatch")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("in use by process %1").arg(holder.processId())))
        << r.err.toStdString();
    EXPECT_EQ(sim->outbox().size(), 2);
    // The same in the classic form other serial programs write: the process
    // id alone, ten characters wide.
    {
        QFile f(lockPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::number(holder.processId()).rightJustified(10, ' ') + "\n");
    }
    queue(QStringLiteral("four"));
    r = cli.run({QStringLiteral("dispatch")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("in use by process %1").arg(holder.processId())))
        << r.err.toStdString();
    EXPECT_EQ(sim->outbox().size(), 2);
    EXPECT_TRUE(QFileInfo::exists(lockPath())); // a live process's lock stays
    holder.kill();
    holder.waitForFinished();
}

// SIGTERM in the middle of a long text-mode message (3 s between parts):
// the sender finishes the part in hand and exits within seconds; started
// again, it sends only the parts that had not gone out.
TEST_F(DispatchCli, StopDuringALongTextModeMessageResumesWithoutResending)
{
    startModem();
    option(QStringLiteral("UsePDU"), QStringLiteral("0"));
    option(QStringLiteral("SendIntervalMins"), QStringLiteral(".01"));
    queue(QString(400, QLatin1Char('x'))); // three parts
    QProcess window;
    cli.prepare(window, {QStringLiteral("send-window")});
    window.start();
    ASSERT_TRUE(window.waitForStarted());
    ZARKEL_WAIT_EQ(sim->outbox().size(), 1, 20000);
    QElapsedTimer t;
    t.start();
    ::kill(pid_t(window.processId()), SIGTERM);
    ASSERT_TRUE(window.waitForFinished(10000));
    EXPECT_LT(t.elapsed(), 2500); // not the 3 s pause, let alone the other parts
    EXPECT_EQ(window.exitCode(), 0) << window.readAllStandardError().toStdString();
    EXPECT_EQ(sim->outbox().size(), 1);

    window.start();
    ASSERT_TRUE(window.waitForStarted());
    ZARKEL_WAIT_EQ(sim->outbox().size(), 3, 20000);
    QTest::qWait(500);
    ::kill(pid_t(window.processId()), SIGTERM);
    ASSERT_TRUE(window.waitForFinished(10000));
    QString joined;
    for (const QJsonObject &o : sim->outbox())
        joined += o.value(QLatin1String("text")).toString();
    EXPECT_EQ(sim->outbox().size(), 3);
    EXPECT_EQ(joined, QString(400, QLatin1Char('x')) + QStringLiteral(".by:KORVAN"));
}

// A message that arrives while `zarkel send-window` idles (a long interval)
// is stored as soon as the phone announces it and deleted from the phone;
// after SIGHUP names another modem, that one is listened to.
TEST_F(DispatchCli, SendWindowReadsAMessageOnArrival)
{
    startModem();
    option(QStringLiteral("SendIntervalMins"), QStringLiteral("60"));
    QProcess window;
    cli.prepare(window, {QStringLiteral("send-window")});
    window.start();
    ASSERT_TRUE(window.waitForStarted());
    QByteArray log;
    const auto logHas = [&](const char *text) {
        log += window.readAllStandardError();
        return log.contains(text);
    };
    // The first tick: the port held open, the phone asked to announce, then its health.
    ZARKEL_WAIT_FOR(logHas("Modem: "), 20000);
    ASSERT_TRUE(sim->control(QStringLiteral(R"(inbox {"text": "Arrived while idle"})")));
    ZARKEL_WAIT_FOR(logHas("Arrived while idle"), 20000);

    test::SimModem other({QStringLiteral("-v")}, dir.filePath(QStringLiteral("modem2")));
    ASSERT_TRUE(other.start()) << other.error().toStdString();
    option(QStringLiteral("ModemDevice"), other.device());
    ::kill(pid_t(window.processId()), SIGHUP);
    ZARKEL_WAIT_FOR(other.stderrText().contains(QLatin1String("<< AT+CNMI=2,1,")), 20000);
    ASSERT_TRUE(other.control(QStringLiteral(R"(inbox {"text": "On the other modem"})")));
    ZARKEL_WAIT_FOR(logHas("On the other modem"), 20000);
    ::kill(pid_t(window.processId()), SIGTERM);
    ASSERT_TRUE(window.waitForFinished(10000));
    EXPECT_EQ(window.exitCode(), 0) << log.toStdString();
    const test::CliRun r = cli.run({QStringLiteral("modem"), QStringLiteral("list")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("+CMGL"))) << r.out.toStdString();
}

} // namespace
