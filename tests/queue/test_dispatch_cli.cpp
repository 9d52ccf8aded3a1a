// `zarkel dispatch` and `zarkel send-window` as a user or a service runs
// them: what the exit status says, a lock file left behind by a killed
// process, and a stop in the middle of a long text-mode message.

#include "support/cli.h"
#include "support/seconduser.h"
#include "support/simmodem.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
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
    void startModem(QStringList args = {})
    {
        sim = std::make_unique<test::SimModem>(std::move(args),
                                               dir.filePath(QStringLiteral("modem")));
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

// A pass with a row of unknown outcome and a failed one names both, and
// the hint for the first.
TEST_F(DispatchCli, UnknownAndFailedRowsAreBothNamed)
{
    queue(QStringLiteral("with the phone"));
    queue(QStringLiteral("refused"));
    {
        // The first one's part was with the phone when its sender stopped.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("dispatch-cli"));
        db.setDatabaseName(cli.dataDir() + QStringLiteral("/Zarkel.db"));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral(
            "update SMSLog set PartInFlight = 1 where ID = (select min(ID) from SMSLog)")));
        ASSERT_EQ(q.numRowsAffected(), 1);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("dispatch-cli"));
    startModem({QStringLiteral("--fail-every"), QStringLiteral("1")});
    const test::CliRun r = cli.run({QStringLiteral("dispatch")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("sent 0, failed 1, not supported 0, outcome not "
                                              "known 1")))
        << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("zarkel dispatch: 1 message(s) of unknown outcome")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("`zarkel dispatch --resend-not-known` sends them "
                                              "again")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("zarkel dispatch: 1 message(s) not sent: ")))
        << r.err.toStdString();
}

// A lock file whose owner is gone (empty, or naming a process that ended,
// or one that runs but does not have the port open) is stale: the port opens
// at once. One of a running process that has the port open is respected,
// and the failure names that process, its program and whose the file is.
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

    // Naming a process that runs but has not opened the port (anyone can
    // write such a file, naming any process): it holds nobody off, and the
    // log says whose it was.
    QProcess bystander;
    bystander.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(bystander.waitForStarted());
    writeLock(bystander.processId());
    {
        QFile f(lockPath());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    }
    queue(QStringLiteral("two and a half"));
    r = cli.run({QStringLiteral("dispatch")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("removed the lock file %1 of %2: it names process %3 "
                                              "(sleep, user ")
                                   .arg(lockPath(), sim->device())
                                   .arg(bystander.processId())))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("which does not have the port open")));
    EXPECT_EQ(sim->outbox().size(), 3);
    bystander.kill();
    bystander.waitForFinished();

    // Held by a process that runs and has the port open.
    QProcess holder;
    holder.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec sleep 30 <> \"$0\""), sim->device()});
    ASSERT_TRUE(holder.waitForStarted());
    writeLock(holder.processId());
    queue(QStringLiteral("three"));
    r = cli.run({QStringLiteral("dispatch")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(
        QStringLiteral("in use by process %1 (sleep, user ").arg(holder.processId())))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("lock file %1 of user ").arg(lockPath())))
        << r.err.toStdString();
    EXPECT_EQ(sim->outbox().size(), 3);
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
    EXPECT_EQ(sim->outbox().size(), 3);
    EXPECT_TRUE(QFileInfo::exists(lockPath())); // a live process's lock stays
    holder.kill();
    holder.waitForFinished();
}

// Another user's lock file in a place every user may write (/tmp), naming a
// process of theirs that does not have the port open: the port is not held,
// and the log says whose the file and the process were.
TEST_F(DispatchCli, AnotherUsersForgedLockHoldsNobodyOff)
{
    const auto other = test::secondUser();
    if (!other)
        GTEST_SKIP() << test::secondUserSkipReason().toStdString();
    startModem();
    QString name = sim->device();
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString path = QStringLiteral("/tmp/LCK..") + name;
    struct Remove {
        QString path;
        ~Remove() { QFile::remove(path); }
    } cleanup{path};
    QProcess theirs;
    theirs.start(QStringLiteral("runuser"),
                 {QStringLiteral("-u"), other->name, QStringLiteral("--"), QStringLiteral("sleep"),
                  QStringLiteral("30")});
    ASSERT_TRUE(theirs.waitForStarted());
    // runuser's child is the sleep of that user.
    qint64 pid = 0;
    auto sleeperOf = [&] {
        QProcess pg;
        pg.start(QStringLiteral("pgrep"),
                 {QStringLiteral("-u"), other->name, QStringLiteral("-P"),
                  QString::number(theirs.processId()), QStringLiteral("sleep")});
        pg.waitForFinished();
        pid = pg.readAllStandardOutput().trimmed().toLongLong();
        return pid > 0;
    };
    ZARKEL_WAIT_FOR(sleeperOf(), 5000);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(pid).rightJustified(10, ' ') + "\n");
        f.flush(); // written before its time is set back
        f.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    }
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), other->uid, other->gid), 0);
    queue(QStringLiteral("not held off"));
    const test::CliRun r = cli.run({QStringLiteral("dispatch")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("it names process %1 (sleep, user %2; lock file %3 "
                                              "of user %2), which does not have the port open")
                                   .arg(pid)
                                   .arg(other->name, path)))
        << r.err.toStdString();
    EXPECT_EQ(sim->outbox().size(), 1);
    theirs.kill();
    theirs.waitForFinished();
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
