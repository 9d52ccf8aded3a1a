// `zarkel read` against phones that break it: a dead one, one that sends
// over-long lines or random bytes before every reply, in both modes. The
// exit status says whether the phone was read; the log stays small and
// carries no raw control characters. A reading that starts a hook per
// message runs a few at a time and ends only when they have.

#include "support/cli.h"
#include "support/simmodem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zarkel;

namespace {

class ReadCli : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(cli.run({QStringLiteral("install")}).code, 0); }
    void option(const QString &key, const QString &value)
    {
        const test::CliRun r =
            cli.run({QStringLiteral("option"), QStringLiteral("set"), key, value});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }
    test::CliRun read(const QStringList &simArgs, bool pdu)
    {
        sim = std::make_unique<test::SimModem>(simArgs);
        EXPECT_TRUE(sim->start()) << sim->error().toStdString();
        option(QStringLiteral("ModemDevice"), sim->device());
        option(QStringLiteral("UsePDU"), pdu ? QStringLiteral("1") : QStringLiteral("0"));
        EXPECT_TRUE(sim->control(QStringLiteral(R"(inbox {"text": "Hello \u001b[2J doctor"})")));
        return cli.run({QStringLiteral("read"), QStringLiteral("--timeout"), QStringLiteral("2")});
    }

    QTemporaryDir dir;
    test::CliWorkstation cli{dir.path()};
    std::unique_ptr<test::SimModem> sim;
};

TEST_F(ReadCli, ExitStatusAndLogAgainstHostilePhones)
{
    for (const bool pdu : {true, false}) {
        SCOPED_TRACE(pdu ? "PDU mode" : "text mode");
        // A dead modem: exit 1 with the reason, at once after the wake-up.
        test::CliRun r = read({QStringLiteral("--silence"), QStringLiteral("all")}, pdu);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains(QStringLiteral("zarkel read: nothing read: the modem does not "
                                                  "answer")))
            << r.err.toStdString();

        // A line of 2 MB before every reply: dropped, said once an operation
        // with a count, and the message read.
        r = read({QStringLiteral("--garbage-every"), QStringLiteral("1"),
                  QStringLiteral("--garbage-length"), QStringLiteral("2000000")},
                 pdu);
        EXPECT_EQ(r.code, 0) << r.err.left(2000).toStdString();
        // Once for the listing and once for the deletion, each with its count.
        EXPECT_LE(r.err.count(QStringLiteral("line longer than 4096 bytes: dropped")), 2)
            << r.err.left(3000).toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("more times.")));
        EXPECT_LT(r.err.size(), 20000);
        // The phone's escape reaches the log escaped, never raw.
        EXPECT_TRUE(r.err.contains(QStringLiteral("Hello \\x1B[2J doctor"))) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QChar(0x1B)));

        // Random bytes of any value (line ends among them) before every reply.
        r = read({QStringLiteral("--garbage-every"), QStringLiteral("1"),
                  QStringLiteral("--garbage-length"), QStringLiteral("200000"),
                  QStringLiteral("--garbage-any"), QStringLiteral("on")},
                 pdu);
        EXPECT_LT(r.err.size(), 1000000);
        EXPECT_FALSE(r.err.contains(QChar(0x1B)));
        EXPECT_FALSE(r.err.contains(QChar(0x07)));
    }
}

TEST_F(ReadCli, AFloodOfMessagesRunsItsHooksFewAtATimeAndAllBeforeTheCommandEnds)
{
    // Each run notes how many runs are going, works a while, then notes its text.
    const QString hookDir = dir.filePath(QStringLiteral("hook"));
    ASSERT_TRUE(QDir().mkpath(hookDir));
    const QString script = dir.filePath(QStringLiteral("hook.sh"));
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"(#!/bin/sh
d="$1"
touch "$d/run.$$"
ls "$d" | grep -c '^run\.' >> "$d/../seen"
sleep 0.3
rm -f "$d/run.$$"
echo "$ZARKEL_TEXT" >> "$d/../done"
)");
    }
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    option(QStringLiteral("HookOnReceive"), script + QLatin1Char(' ') + hookDir);
    sim = std::make_unique<test::SimModem>(QStringList{});
    ASSERT_TRUE(sim->start()) << sim->error().toStdString();
    option(QStringLiteral("ModemDevice"), sim->device());
    const int messages = 24;
    for (int i = 1; i <= messages; ++i)
        ASSERT_TRUE(
            sim->control(QStringLiteral(R"(inbox {"from": "+6391711100%1", "text": "flood %2"})")
                             .arg(i % 10)
                             .arg(i)));
    const test::CliRun r = cli.run({QStringLiteral("read")});
    EXPECT_EQ(r.code, 0) << r.err.right(2000).toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("Destroyed while process"))) << r.err.toStdString();
    auto lines = [&](const char *name) {
        QFile f(dir.filePath(QLatin1String(name)));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    // Every hook ran to its end before `zarkel read` returned ...
    const QStringList done = lines("done");
    EXPECT_EQ(done.size(), messages);
    EXPECT_TRUE(done.contains(QStringLiteral("flood 24")));
    // ... and never more than four at once.
    int most = 0;
    for (const QString &n : lines("seen"))
        most = std::max(most, n.toInt());
    EXPECT_GE(most, 1);
    EXPECT_LE(most, 4);
}

} // namespace
