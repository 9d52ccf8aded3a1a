// The database goes away under a sender: PostgreSQL stopped in the middle
// of a dispatch pass, and under a running `zarkel send-window`. Nothing may
// be sent twice, nothing lost, and a sender that cannot reach its database
// for long exits so that its service manager restarts it.

#include "core/clsthisclass.h"
#include "queue/claim.h"
#include "queue/dispatch.h"
#include "queue/modemlink.h"
#include "support/pgserver.h"
#include "support/simmodem.h"
#include "support/testhost.h"
#include "support/wait.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace zarkel;

namespace {

struct Counts {
    int total = 0;
    int distinct = 0;
};

Counts count(const test::SimModem &sim)
{
    QSet<QString> seen;
    const QList<QJsonObject> out = sim.outbox();
    for (const QJsonObject &o : out)
        seen.insert(o.value(QLatin1String("text")).toString());
    return {int(out.size()), int(seen.size())};
}

class Outage : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureApp();
        pg = std::make_unique<test::PgServer>();
        if (!pg->ready()) {
            if (test::postgresRequired())
                FAIL() << pg->skipReason().toStdString();
            GTEST_SKIP() << pg->skipReason().toStdString();
        }
        sim = std::make_unique<test::SimModem>(
            QStringList{QStringLiteral("--send-delay"), QStringLiteral("0.05")},
            link.filePath(QStringLiteral("modem")));
        ASSERT_TRUE(sim->start()) << sim->error().toStdString();
    }

    host::HostOptions options() const
    {
        host::HostOptions o;
        o.dbUrl = pg->url();
        o.dataDir = dir.filePath(QStringLiteral("data"));
        o.logFile = dir.filePath(QStringLiteral("zarkel.log"));
        o.logToStderr = false;
        o.companyName = QStringLiteral("St. Luke");
        return o;
    }

    void addRows(host::ReferenceHost &h, int from, int n)
    {
        for (int i = from; i < from + n; ++i)
            h.exec(QStringLiteral("insert into Zarkel.SMSLog (ToNumber, SMSText, MessageTypeTPX, "
                                  "CreateDATE) values (?, ?, 'System', ?)"),
                   {QStringLiteral("09171234567"), QStringLiteral("message %1").arg(i),
                    QDateTime(h.now().date(), QTime(0, 0))});
    }

    QTemporaryDir dir;
    QTemporaryDir link;
    std::unique_ptr<test::PgServer> pg;
    std::unique_ptr<test::SimModem> sim;
};

// The server stops while the modem sends: the pass ends at once with a
// database error; the message in hand gets its outcome written once the
// server is back (or by the next pass when it stays away too long), and the
// next pass sends the rest: every message exactly once.
TEST_F(Outage, ServerStoppedMidPassSendsNothingTwice)
{
    host::ReferenceHost h(options());
    h.open();
    QStringList logged;
    h.setLogSink([&](const QString &t, bool) { logged << t; });
    clsThisClass m;
    m.program = &h;
    m.MakeDB();
    m.UseOnlyNumbersStartWith = QStringLiteral("917");
    m.UsePDU = 1;
    h.SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ModemDevice"), sim->device());
    h.SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ModemWaitforOk"),
                QStringLiteral("1"));
    modemLink().loadSettings();
    modemLink().setWakeDrain(20);
    addRows(h, 0, 20);

    // Back within the retry budget: the outcome in hand is written late.
    dispatch::setRecordRetry(std::chrono::milliseconds(20000), std::chrono::milliseconds(200));
    bool stopped = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!stopped && sim->outbox().size() >= 5) {
            stopped = true;
            ASSERT_TRUE(pg->stop());
            QTimer::singleShot(1500, [&] { ASSERT_TRUE(pg->start()); });
        }
    });
    watch.start(10);
    DispatchResult r = SendQueuedMessages(false, false);
    watch.stop();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(r.error);
    EXPECT_TRUE(r.databaseError) << r.reason.toStdString();
    EXPECT_LT(r.sent, 20);
    EXPECT_TRUE(logged.contains(QStringLiteral("Error on send messages.")));
    ZARKEL_WAIT_FOR(DatabaseReachable(), 15000);
    r = SendQueuedMessages(false, false);
    EXPECT_TRUE(r.allSent()) << r.reason.toStdString();
    Counts c = count(*sim);
    EXPECT_EQ(c.total, 20);
    EXPECT_EQ(c.distinct, 20);

    // Away longer than the budget: the outcome is kept and written first by
    // the next pass, so the message in hand is not sent again.
    addRows(h, 20, 10);
    dispatch::setRecordRetry(std::chrono::milliseconds(300), std::chrono::milliseconds(100));
    // The network answers slowly now, so that the server stops while the
    // modem holds a message it has taken and not yet answered for.
    ASSERT_TRUE(sim->control(QStringLiteral("set send-delay 1")));
    stopped = false;
    watch.disconnect(); // the first phase's watch is done
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!stopped && sim->outbox().size() >= 23) {
            stopped = true;
            ASSERT_TRUE(pg->stop());
        }
    });
    watch.start(10);
    r = SendQueuedMessages(false, false);
    watch.stop();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(r.databaseError) << r.reason.toStdString();
    const int kept = dispatch::unrecordedOutcomes();
    std::printf("outcomes kept while the server was away: %d\n", kept);
    EXPECT_EQ(kept, 1) << r.reason.toStdString();
    // The sender's process ends here (a one-shot `zarkel dispatch`): what it
    // held in memory is gone, the copy on the workstation is not.
    dispatch::forgetUnrecordedOutcomes();
    // Kept as data: the row, what happened, the run's token; no SQL.
    const QList<claim::KeptOutcome> stored = claim::loadKept(h, SenderIdentity());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].kind, claim::KeptOutcome::Kind::Sent);
    EXPECT_GT(stored[0].id, 20);
    EXPECT_FALSE(stored[0].token.isEmpty());
    ASSERT_TRUE(pg->start());
    ZARKEL_WAIT_FOR((ReconnectDatabase(), DatabaseReachable()), 15000);
    r = SendQueuedMessages(false, false);
    EXPECT_TRUE(r.allSent()) << r.reason.toStdString();
    EXPECT_EQ(dispatch::unrecordedOutcomes(), 0);
    c = count(*sim);
    EXPECT_EQ(c.total, 30);
    EXPECT_EQ(c.distinct, 30);
    RecordSet rs;
    ASSERT_TRUE(h.opentablesql(
        rs, QStringLiteral("select count(*) as n from Zarkel.SMSLog where SendRemarks = 'sent'")));
    EXPECT_EQ(rs.field(QStringLiteral("n")), QStringLiteral("30"));
    dispatch::setRecordRetry(std::chrono::milliseconds(30000), std::chrono::milliseconds(1000));
}

// `zarkel send-window` as a service runs it, on the server of these tests.
class SendWindowOutage : public Outage {
protected:
    void SetUp() override
    {
        Outage::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        host::ReferenceHost h(options());
        h.open();
        clsThisClass m;
        m.program = &h;
        m.MakeDB();
        m.DefaultOptions();
        h.SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ModemDevice"), sim->device());
        h.SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("SendIntervalMins"),
                    QStringLiteral(".02")); // 1.2 s
        h.SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("UseOnlyNumbersStartWith"),
                    QStringLiteral("917"));
        addRows(h, 0, 3);
    }
    void start(const QString &giveUpAfter)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("xdg")));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(ZARKEL_CLI),
                {QStringLiteral("--db"), pg->url(), QStringLiteral("send-window"),
                 QStringLiteral("--reconnect-every"), QStringLiteral("0.5"),
                 QStringLiteral("--give-up-after"), giveUpAfter});
        ASSERT_TRUE(p.waitForStarted());
    }
    int sentRows()
    {
        host::ReferenceHost h(options());
        h.open();
        RecordSet rs;
        h.opentablesql(rs, QStringLiteral("select count(*) as n from Zarkel.SMSLog where "
                                          "SendRemarks = 'sent'"));
        return rs.field(QStringLiteral("n")).toInt();
    }
    void TearDown() override
    {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
    }
    QProcess p;
};

// The server goes away for 8 s and comes back: rows queued then go out at
// the next interval.
TEST_F(SendWindowOutage, ReconnectsAfterTheServerRestarts)
{
    start(QStringLiteral("0"));
    ZARKEL_WAIT_EQ(sim->outbox().size(), 3, 20000);
    ASSERT_TRUE(pg->stop());
    QTest::qWait(8000);
    ASSERT_TRUE(pg->start());
    {
        host::ReferenceHost h(options());
        h.open();
        addRows(h, 3, 2);
    }
    ZARKEL_WAIT_EQ(sim->outbox().size(), 5, 20000);
    EXPECT_EQ(count(*sim).distinct, 5);
    EXPECT_EQ(p.state(), QProcess::Running);
    const QString out = QString::fromUtf8(p.readAll());
    EXPECT_TRUE(out.contains(QStringLiteral("The database answers again."))) << out.toStdString();
}

// The server stays away: the sender exits with status 3 after the give-up
// time, so that Restart=on-failure starts it again.
TEST_F(SendWindowOutage, ExitsWhenTheServerStaysAway)
{
    start(QStringLiteral("2"));
    ZARKEL_WAIT_EQ(sentRows(), 3, 20000);
    ASSERT_TRUE(pg->stop());
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 3);
    const QString out = QString::fromUtf8(p.readAll());
    EXPECT_TRUE(out.contains(QStringLiteral("has not answered for"))) << out.toStdString();
}

} // namespace
