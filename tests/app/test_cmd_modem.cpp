// zarkel modem, run as a user runs it, against the modem simulator.

#include "support/cli.h"
#include "support/simmodem.h"
#include "support/testhost.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using zarkel::test::CliRun;
using zarkel::test::SimModem;

class ModemCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        zarkel::test::ensureApp();
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(zarkel({QStringLiteral("install")}).code, 0);
    }

    CliRun zarkel(const QStringList &args) { return cli.run(args); }
    void option(const QString &key, const QString &value)
    {
        const CliRun r = zarkel({QStringLiteral("option"), QStringLiteral("set"), key, value});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }

    QTemporaryDir dir;
    zarkel::test::CliWorkstation cli{dir.path()};
};

TEST_F(ModemCli, TestFailsWhenThePortDoesNotOpen)
{
    option(QStringLiteral("ModemDevice"), dir.filePath(QStringLiteral("no-such-tty")));
    for (const char *wait : {"0", "1"}) {
        SCOPED_TRACE(wait);
        option(QStringLiteral("ModemWaitforOK"), QString::fromLatin1(wait));
        const CliRun r = zarkel({QStringLiteral("modem"), QStringLiteral("test")});
        EXPECT_EQ(r.code, 1);
        EXPECT_FALSE(r.out.contains(QStringLiteral("The modem answers.")));
        EXPECT_TRUE(r.err.contains(QStringLiteral("Could not open the modem port")))
            << r.err.toStdString();
    }
}

TEST_F(ModemCli, LongSendInPduModeGoesInParts)
{
    SimModem sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    option(QStringLiteral("ModemDevice"), sim.device());
    option(QStringLiteral("UsePDU"), QStringLiteral("1"));
    const QString text = QString(300, QLatin1Char('x'));
    CliRun r = zarkel({QStringLiteral("modem"), QStringLiteral("send"), QStringLiteral("--to"),
                       QStringLiteral("+639171234567"), QStringLiteral("--text"), text});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QList<QJsonObject> out = sim.outbox();
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0].value(QLatin1String("text")).toString() +
                  out[1].value(QLatin1String("text")).toString(),
              text);
    EXPECT_EQ(out[1].value(QLatin1String("total")).toInt(), 2);
    // The next ordinary send goes.
    r = zarkel({QStringLiteral("modem"), QStringLiteral("send"), QStringLiteral("--to"),
                QStringLiteral("+639171234567"), QStringLiteral("--text"), QStringLiteral("ok")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(sim.outbox().size(), 3);
}

} // namespace
