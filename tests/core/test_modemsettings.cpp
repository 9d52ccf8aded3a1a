// The modem settings as the modem windows and dispatch load them: a value
// that is not a number takes the safe default and says so in the log.

#include "core/clsthisclass.h"
#include "queue/dispatch.h"
#include "queue/modemlink.h"
#include "support/simmodem.h"
#include "support/testhost.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zarkel;

namespace {

// A module object with its database made on the host under test. Options go in through option() as
// text, as they are stored, and reach the module or the link when their settings are loaded.
class ModemSettingsTest : public test::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so without this check the
        // lines below would go on with a host that was not set up.
        if (IsSkipped())
            return;
        // MakeDB works through the host, so program has to be set first.
        m.program = &host();
        m.MakeDB();
        m.UseOnlyNumbersStartWith = QStringLiteral("917");
    }
    void option(const char *key, const QString &value)
    {
        host().SaveValue(QStringLiteral("ZarkelOptions"), QLatin1String(key), value);
    }

    clsThisClass m;
    QTemporaryDir link;
};

TEST_P(ModemSettingsTest, UnreadableValuesTakeTheSafeDefaultAndAreLogged)
{
    option("ModemWaitforOK", QStringLiteral("abc"));
    option("PortSpeed", QStringLiteral("fast"));
    option("ModemPort", QStringLiteral("2"));
    m.loadModemSettings();
    // "abc" must not be taken for 0, which would switch the checking of replies off.
    EXPECT_EQ(m.ModemWaitforOK, 1);
    EXPECT_EQ(m.PortSpeed, QStringLiteral("0")); // opens at 9600
    EXPECT_EQ(m.ModemPort, QStringLiteral("2"));
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("ModemWaitforOK \"abc\"")))
        << log().texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("PortSpeed \"fast\"")))
        << log().texts().join(QLatin1Char('\n')).toStdString();

    // Readable values load quietly; 0 still switches the checking off.
    log().clear();
    option("ModemWaitforOK", QStringLiteral("0"));
    option("PortSpeed", QStringLiteral("19200"));
    m.loadModemSettings();
    EXPECT_EQ(m.ModemWaitforOK, 0);
    EXPECT_EQ(m.PortSpeed, QStringLiteral("19200"));
    EXPECT_TRUE(log().lines().isEmpty()) << log().texts().join(QLatin1Char('\n')).toStdString();
}

TEST_P(ModemSettingsTest, RefusedMessageIsNotRecordedSentWhenTheWaitSettingIsUnreadable)
{
    // A phone that refuses every message.
    test::SimModem sim({QStringLiteral("--fail-every"), QStringLiteral("1")},
                       link.filePath(QStringLiteral("modem")));
    // The simulated modem has to be running before its device name can be stored as the option.
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    option("ModemDevice", sim.device());
    option("ModemWaitforOK", QStringLiteral("abc"));
    // The link loads its settings here, after both options are saved, so it works with the
    // simulated device and the unreadable wait value.
    modemLink().loadSettings();
    host().exec(QStringLiteral("insert into Zarkel.SMSLog (ToNumber, SMSText, MessageTypeTPX, "
                               "CreateDATE, SMSServerRecID) values (?, ?, ?, ?, 0)"),
                {QStringLiteral("09171234567"), QStringLiteral("refused"), QStringLiteral("System"),
                 QDateTime(host().now().date(), QTime(0, 0))});
    const DispatchResult r = SendQueuedMessages(false, false);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.sent, 0);
    RecordSet rs;
    ASSERT_TRUE(host().opentablesql(rs, QStringLiteral("select SentDATE, SendRemarks from "
                                                       "Zarkel.SMSLog")));
    // With the checking off, the refusal would go unnoticed and the message would get a sent date.
    // The row must stay unsent and carry the remark instead.
    EXPECT_TRUE(rs.isNull(QStringLiteral("SentDATE")));
    EXPECT_EQ(rs.field(QStringLiteral("SendRemarks")), QStringLiteral("not able to send"));
}

// Parameterised tests run only when instantiated; this supplies the backends.
ZARKEL_INSTANTIATE_BACKENDS(ModemSettingsTest);

} // namespace
