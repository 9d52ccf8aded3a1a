// The notice commands and the headless console, run as a user runs them on a
// SQLite data dir with the demo hospital.

#include "support/cli.h"
#include "support/testhost.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using zarkel::test::CliRun;

// Gives each test its own data directory with the tables installed and the demo hospital loaded. A
// failed assertion in SetUp makes googletest skip the test body, so the tests can rely on both
// steps.
class NoticeCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        zarkel::test::ensureApp();
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(zarkel({QStringLiteral("install")}).code, 0);
        const CliRun demo = zarkel({QStringLiteral("demo-data")});
        ASSERT_EQ(demo.code, 0) << demo.err.toStdString();
    }

    CliRun zarkel(const QStringList &args) { return cli.run(args); }

    // Reads the number from the line "1 message queued." or "12 messages queued.", wherever it
    // stands in the output. Without such a line it gives -1, so a missing line is not mistaken for
    // zero.
    static int queued(const QString &out)
    {
        static const QRegularExpression re(QStringLiteral("^(\\d+) messages? queued\\.$"),
                                           QRegularExpression::MultilineOption);
        const auto m = re.match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }

    // Must stay above cli, which is built from its path: members are initialised in the order of
    // their declaration.
    QTemporaryDir dir;
    zarkel::test::CliWorkstation cli{dir.path()};
};

} // namespace

TEST_F(NoticeCli, PassesPrintWhatTheyQueued)
{
    CliRun r = zarkel({QStringLiteral("admissions")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const int admissions = queued(r.out);
    EXPECT_GT(admissions, 0) << r.out.toStdString();
    // The first run has recorded its notices, so the same command finds nothing left to queue.
    r = zarkel({QStringLiteral("admissions")});
    EXPECT_EQ(queued(r.out), 0) << r.out.toStdString();

    r = zarkel({QStringLiteral("admissions"), QStringLiteral("--include-discharge"),
                QStringLiteral("--include-bill")});
    EXPECT_GT(queued(r.out), 0) << r.out.toStdString();
    // The pass above already included the discharges, so the separate command has none left.
    r = zarkel({QStringLiteral("discharges")});
    EXPECT_EQ(queued(r.out), 0) << r.out.toStdString();

    r = zarkel({QStringLiteral("bills")});
    EXPECT_EQ(r.code, 0);
    // The earlier --include-bill did not use up these notices: the bill pass still has messages to
    // queue, once.
    EXPECT_GT(queued(r.out), 0) << r.out.toStdString();
    EXPECT_EQ(queued(zarkel({QStringLiteral("bills")}).out), 0);

    r = zarkel({QStringLiteral("bills"), QStringLiteral("--no-such-option")});
    // An unknown option is reported with exit code 2.
    EXPECT_EQ(r.code, 2);
}

TEST_F(NoticeCli, ConsoleRunsUntilTerminated)
{
    QProcess p;
    QStringList args{QStringLiteral("console"), QStringLiteral("--auto-check"),
                     QStringLiteral("--include-discharge")};
    cli.prepare(p, args);
    p.start();
    ASSERT_TRUE(p.waitForStarted());
    QString out;
    QDeadlineTimer deadline(60000);
    // Ends when the console says it is ready, after a minute, or as soon as the process has
    // exited, so that a failed start does not wait out the deadline.
    while (!out.contains(QStringLiteral("Stop with Ctrl-C")) && !deadline.hasExpired() &&
           p.state() == QProcess::Running) {
        // Waits at most a second at a time, so the conditions of the loop are tested again even
        // while nothing is printed.
        p.waitForReadyRead(1000);
        out += QString::fromUtf8(p.readAllStandardOutput());
    }
    ASSERT_TRUE(out.contains(QStringLiteral("Auto-check on"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("discharges on"))) << out.toStdString();
    p.terminate(); // SIGTERM
    ASSERT_TRUE(p.waitForFinished(30000));
    out += QString::fromUtf8(p.readAllStandardOutput());
    // A process killed by the signal would count as crashed. A normal exit with code 0 shows that
    // the console caught SIGTERM and shut itself down.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(out.contains(QStringLiteral("Zarkel console stopped."))) << out.toStdString();
}
