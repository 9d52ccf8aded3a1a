// `zarkel read` against phones that break it: a dead one, one that sends
// over-long lines or random bytes before every reply, in both modes. The
// exit status says whether the phone was read; the log stays small and
// carries no raw control characters.

#include "support/cli.h"
#include "support/simmodem.h"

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

} // namespace
