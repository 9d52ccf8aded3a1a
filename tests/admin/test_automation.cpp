// The automation engine of the administration console: loading, the boxes,
// the admissions countdown, the daily bill time and the Auto-SMS schedule,
// with the host clock moved by the tests.

#include "admin/automation.h"
#include "core/error.h"
#include "notices/hospital.h"
#include "notices/notices.h"
#include "support/testhost.h"
#include "support/wait.h"

#include <QSignalSpy>
#include <QTest>

using namespace zarkel;
using namespace zarkel::test;

namespace {

// The expected texts below spell this date out, as in "12/22/2026 10:00:00 AM", so changing it
// means changing them too.
const QDate kToday(2026, 12, 22);

// Builds a moment relative to kToday: at(8, 0, 3, 1) is 8:00:03 on 23 December.
QDateTime at(int h, int m, int s = 0, int dayOffset = 0)
{
    return QDateTime(kToday.addDays(dayOffset), QTime(h, m, s));
}

// Runs every test against a hospital whose clock stands at 10:00 on kToday, with one doctor and
// one patient. Tests store their settings first, call load(), then move the clock and tick the
// engine by hand, so the outcome does not depend on how fast the test runs.
class Automation : public HospitalTest {
protected:
    void SetUp() override
    {
        if (!openHospital(at(10, 0)))
            return;
        h().addDoctor(QStringLiteral("D1"), QStringLiteral("Juan"), QStringLiteral("Cruz"),
                      QStringLiteral("09171110001"));
        h().addPatient(QStringLiteral("H1"), QStringLiteral("Reyes"), QStringLiteral("Ana"),
                       QString(), QStringLiteral("09181234567"));
        // Drops what the set-up itself logged, so that the checks on the log see the test's own
        // lines.
        log().clear();
    }
    void TearDown() override
    {
        // The engine is destroyed before the base class tears down, so it does not outlive what
        // that step takes away.
        engine.reset();
        HospitalTest::TearDown();
    }

    // Stores an option for the whole hospital. Call it before load(), as the tests read the result
    // from the module once the load is done.
    void option(const char *key, const QString &value)
    {
        host().SaveValue(QStringLiteral("ZarkelOptions"), QLatin1String(key), value);
    }
    // Stores a setting under the host's user name, in contrast to option().
    void userSetting(const char *key, const QString &value)
    {
        host().SaveSetting(host().Name(), QStringLiteral("Zarkel"), QLatin1String(key), value);
    }
    // Gives "missing" for a setting that was not stored, which keeps it apart from a stored "0" or
    // empty text.
    QString userSettingValue(const char *key)
    {
        return host().GetSetting(host().Name(), QStringLiteral("Zarkel"), QLatin1String(key),
                                 QStringLiteral("missing"));
    }
    // Replaces the engine with a fresh one, as if the console were reopened. References from an
    // earlier load() dangle afterwards. The list passes is not cleared here, so it goes on growing
    // across engines.
    AutomationEngine &load()
    {
        engine = std::make_unique<AutomationEngine>();
        // Connected before the engine loads, so a pass run during loading would be recorded too.
        QObject::connect(engine.get(), &AutomationEngine::passFinished,
                         [this](const QString &pass, int) { passes << pass; });
        engine->load();
        return *engine;
    }
    // Ticks Timer1 every 5 seconds from the clock's moment up to until.
    void tickTimer1Until(const QDateTime &until)
    {
        // The next tick is checked before the clock moves, so the clock does not pass until.
        // Starting from 7:59:03 the ticks fall on 7:59:08, 7:59:13 and so on, which includes
        // 8:00:03.
        while (clock().now().addSecs(5) <= until) {
            clock().advance(5);
            engine->Timer1Tick();
        }
    }
    // Adds one schedule entry. ids and numbers are lists separated by semicolons and matched by
    // position. Interval and send time are variants so that a test can store NULL, an empty text
    // or a text that is not a time.
    void addAutoSMS(const QString &name, const QString &ids, const QString &numbers,
                    const QString &message, const QVariant &interval, const QVariant &sendTime)
    {
        host().exec(QStringLiteral("INSERT INTO Zarkel.AutoSMS (ToUserName, ToUserID, "
                                   "ToUserNumber, Message, Interval, SendTime) VALUES (?, ?, ?, "
                                   "?, ?, ?)"),
                    {name, ids, numbers, message, interval, sendTime});
    }
    // Counts rows, and there is one for each recipient: a single send to two people adds two.
    int autoRows(const QString &message)
    {
        return h().count(QStringLiteral("SELECT COUNT(*) FROM Zarkel.SMSLog WHERE "
                                        "MessageTypeTPX = 'Auto' AND SMSText = ?"),
                         {message});
    }

    std::unique_ptr<AutomationEngine> engine;
    QStringList passes;
};

} // namespace

// With nothing stored, the three timers that belong to boxes stand still while the two that watch
// the SMS server run.
TEST_P(Automation, FreshWorkstationStartsWithEverythingOff)
{
    AutomationEngine &e = load();
    const struct {
        QTimer &timer;
        const char *name;
        int interval;
        bool active;
    } timers[] = {
        {e.Timer1(), "Timer1", 5000, false},
        {e.tmrAutoSMS(), "tmrAutoSMS", 5000, false},
        {e.tmrAutoPost(), "tmrAutoPost", 5000, false},
        {e.TimerCheckSMSServerSent(), "TimerCheckSMSServerSent", 60000, true},
        {e.TimerSMSServerState(), "TimerSMSServerState", 8888, true},
    };
    for (const auto &t : timers) {
        EXPECT_EQ(t.timer.objectName(), QLatin1String(t.name));
        // The lookup by name succeeds just for children of the engine, so this also checks that
        // the engine owns its timers.
        EXPECT_EQ(e.findChild<QTimer *>(QLatin1String(t.name)), &t.timer);
        EXPECT_EQ(t.timer.interval(), t.interval) << t.name;
        EXPECT_EQ(t.timer.isActive(), t.active) << t.name;
    }
    EXPECT_FALSE(e.autoCheck() || e.autoSMS() || e.autoPost() || e.includeDiag() ||
                 e.includeDischarge() || e.includeBill());
    EXPECT_FALSE(h().module().IncludeAdmDaig || h().module().IncludeDischarge ||
                 h().module().IncludeBill);
    EXPECT_EQ(h().module().CheckIntervalMins, 3);
    EXPECT_EQ(e.txtLastCheck(), QStringLiteral("12/22/2026 10:00:00 AM"));
    EXPECT_EQ(e.txtCurrentDateTime(), e.txtLastCheck());
    EXPECT_EQ(e.txtLastAutoSMS(), e.txtLastCheck());
    EXPECT_EQ(e.txtLastAutoPost(), e.txtLastCheck());
    // No bill time is stored, so there is no moment at which bills fall due.
    EXPECT_FALSE(e.nextBillDue().isValid());
    // Saving writes "0" for a box nobody touched, where reading would otherwise give "missing",
    // and it stops the server check timer that was running above.
    e.save();
    EXPECT_EQ(userSettingValue("AutoCheck"), QStringLiteral("0"));
    EXPECT_FALSE(e.TimerCheckSMSServerSent().isActive());
}

TEST_P(Automation, IntervalAndBillTimeAreNormalised)
{
    // Intervals of zero, empty or unreadable text fall back to 3 minutes, and others are rounded
    // to four decimals, so 1.23456 gives 1.2346. A readable bill time is rewritten with seconds
    // and AM or PM, so "20:00" becomes "8:00:00 PM"; an unreadable one is kept as it stands.
    const struct {
        const char *interval;
        double mins;
        const char *billTime;
        const char *stored;
    } cases[] = {
        {"0", 3, "20:00", "8:00:00 PM"},        {"", 3, "8:00 AM", "8:00:00 AM"},
        {"2.5", 2.5, "later", "later"},         {".5", 0.5, "", ""},
        {"abc", 3, "7:30:15 am", "7:30:15 AM"}, {"1.23456", 1.2346, "8 PM", "8:00:00 PM"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.interval);
        option("CheckIntervalMins", QLatin1String(c.interval));
        option("CheckBillTime", QLatin1String(c.billTime));
        // A new engine for each case, since the options are stored before it loads.
        load();
        EXPECT_DOUBLE_EQ(h().module().CheckIntervalMins, c.mins);
        EXPECT_EQ(h().module().CheckBillTime, QLatin1String(c.stored));
    }
}

// The boxes live in two stores: the include boxes and AutoCheck in the user's settings, AutoPost
// and AutoSMS in the store behind winsavesetting. The test follows both directions, from store to
// box to module flag and timer, and back through save().
TEST_P(Automation, BoxesComeFromTheirStoresAndGoBack)
{
    userSetting("IncludeDiag", QStringLiteral("1"));
    userSetting("IncludeBill", QStringLiteral("1"));
    userSetting("AutoCheck", QStringLiteral("1"));
    host().winsavesetting(QStringLiteral("Zarkel"), QStringLiteral("AutoPost"),
                          QStringLiteral("1"));
    host().winsavesetting(QStringLiteral("Zarkel"), QStringLiteral("AutoSMS"), QStringLiteral("2"));
    AutomationEngine &e = load();
    EXPECT_TRUE(e.includeDiag() && e.includeBill() && e.autoCheck() && e.autoPost());
    EXPECT_FALSE(e.includeDischarge());
    EXPECT_FALSE(e.autoSMS()); // only 1 ticks a box
    EXPECT_TRUE(h().module().IncludeAdmDaig && h().module().IncludeBill);
    EXPECT_FALSE(h().module().IncludeDischarge);
    EXPECT_TRUE(e.Timer1().isActive());
    EXPECT_TRUE(e.tmrAutoPost().isActive());
    EXPECT_FALSE(e.tmrAutoSMS().isActive());

    // The spy is attached after the load, so it counts the three changes made below and none made
    // while loading.
    QSignalSpy checks(&e, &AutomationEngine::checkChanged);
    e.setIncludeBill(false); // takes effect at once, no reopening
    EXPECT_FALSE(h().module().IncludeBill);
    e.setIncludeDischarge(true);
    e.setAutoCheck(false);
    EXPECT_FALSE(e.Timer1().isActive());
    ASSERT_EQ(checks.size(), 3);
    EXPECT_EQ(checks[0][0].toString(), QStringLiteral("chkIncludeBill"));
    e.save();
    EXPECT_EQ(userSettingValue("IncludeDiag"), QStringLiteral("1"));
    EXPECT_EQ(userSettingValue("IncludeBill"), QStringLiteral("0"));
    EXPECT_EQ(userSettingValue("IncludeDischarge"), QStringLiteral("1"));
    EXPECT_EQ(userSettingValue("AutoCheck"), QStringLiteral("0"));
    EXPECT_EQ(host().winloadsetting(QStringLiteral("Zarkel"), QStringLiteral("AutoPost")),
              QStringLiteral("1"));
    // The stored "2" left the box unticked, so saving replaces it with "0".
    EXPECT_EQ(host().winloadsetting(QStringLiteral("Zarkel"), QStringLiteral("AutoSMS")),
              QStringLiteral("0"));
    // Saving stops this timer although its box is still ticked and stored as "1".
    EXPECT_FALSE(e.tmrAutoPost().isActive());
}

// A box text that is not a number ends the load with an Error instead of being taken as unticked.
// The message has to name the setting so that a user can find it.
TEST_P(Automation, UnreadableStoredBoxStopsTheLoad)
{
    userSetting("IncludeDiag", QStringLiteral("yes"));
    engine = std::make_unique<AutomationEngine>();
    try {
        engine->load();
        FAIL() << "load accepted a stored box that is not a number";
    } catch (const Error &err) {
        EXPECT_TRUE(err.description().contains(QStringLiteral("IncludeDiag")));
    }
}

// With CheckIntervalMins = 3 the first pass comes on the first tick at or
// after three minutes from the moment the box was ticked.
TEST_P(Automation, AdmissionsCountdown)
{
    h().admit(QStringLiteral("A1"), QStringLiteral("H1"), at(9, 0), QStringLiteral("D1"));
    // Both starts lie on the grid of ticks: 36 ticks of 5 seconds make exactly 180, so the pass
    // comes at 10:03:00 or 10:03:02. The second start shows that the countdown is measured from
    // the ticking of the box and not from whole minutes.
    for (int startSecond : {0, 2}) {
        SCOPED_TRACE(startSecond);
        passes.clear();
        clock().set(at(10, 0, startSecond));
        AutomationEngine &e = load();
        // The box is ticked at the same clock moment as the load, so the countdown starts from the
        // time set above.
        e.setAutoCheck(true);
        QDateTime firstPass;
        QStringList countdown;
        QObject::connect(&e, &AutomationEngine::passFinished, [&](const QString &p, int) {
            if (p == QLatin1String("Admissions") && !firstPass.isValid())
                firstPass = clock().now();
        });
        // Forty ticks cover 200 seconds: the pass comes at the 36th, and the four left over show
        // that it does not repeat at once.
        for (int i = 0; i < 40; ++i) {
            clock().advance(5);
            e.Timer1Tick();
            if (!firstPass.isValid())
                countdown << e.txtLastCheckSecs();
        }
        EXPECT_EQ(firstPass, startSecond == 0 ? at(10, 3, 0) : at(10, 3, 2));
        // The first tick is 5 seconds into the 180, which leaves 175.
        EXPECT_EQ(countdown.first(), QStringLiteral("175"));
        EXPECT_EQ(e.txtLastCheck(), startSecond == 0 ? QStringLiteral("12/22/2026 10:03:00 AM")
                                                     : QStringLiteral("12/22/2026 10:03:02 AM"));
        EXPECT_EQ(passes.count(QStringLiteral("Admissions")), 1);
        // No bill time is stored, so the admissions pass must not bring a bill pass with it.
        EXPECT_FALSE(passes.contains(QStringLiteral("Bills")));
    }
    // The notice went out once, whatever the number of passes.
    EXPECT_EQ(h().rows(QStringLiteral("Admission")).size(), 1);
}

TEST_P(Automation, BillPassAtTheFirstTickAtOrAfterTheBillTimeEachDay)
{
    const struct {
        const char *billTime;
        QDateTime start;
        QDateTime until;
        QList<QDateTime> expected; // the ticks that run the bill pass
    } cases[] = {
        {"8:00 AM", at(7, 59, 0), at(12, 0, 0, 1), {at(8, 0, 0), at(8, 0, 0, 1)}},
        {"8:00 AM", at(7, 59, 3), at(12, 0, 0, 1), {at(8, 0, 3), at(8, 0, 3, 1)}},
        // Started after the bill time: the first tick.
        {"8:00 AM", at(10, 0, 0), at(12, 0, 0, 1), {at(10, 0, 5), at(8, 0, 0, 1)}},
        // A bill time in the last seconds of a day is met at the first tick
        // after midnight.
        {"11:59:59 PM", at(23, 58, 0), at(0, 1, 0, 2), {at(0, 0, 0, 1), at(0, 0, 0, 2)}},
        {"later", at(7, 59, 0), at(12, 0, 0, 1), {}},
        {"", at(7, 59, 0), at(12, 0, 0, 1), {}},
    };
    // 100000 minutes are about 69 days, so the admissions pass does not fall due in these runs of
    // little more than a day.
    option("CheckIntervalMins", QStringLiteral("100000"));
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.billTime) + " " + c.start.toString().toStdString());
        option("CheckBillTime", QLatin1String(c.billTime));
        // Set before the load, because the engine takes its starting moment from the clock. From
        // the second case on this can move the clock backwards, which is why the engine is
        // replaced as well.
        clock().set(c.start);
        AutomationEngine &e = load();
        QList<QDateTime> ran;
        // The lambda refers to ran, so this engine must not tick again once the loop's turn is
        // over.
        QObject::connect(&e, &AutomationEngine::passFinished, [&](const QString &p, int) {
            if (p == QLatin1String("Bills"))
                ran << clock().now();
        });
        tickTimer1Until(c.until);
        EXPECT_EQ(ran, c.expected);
    }
}

// Entries without a send time go out by interval. Ten minutes hold five sends at 2 minutes (after
// 2, 4, 6, 8 and 10) and two at 5 minutes (after 5 and 10).
TEST_P(Automation, AutoSMSIntervalMode)
{
    addAutoSMS(QStringLiteral("Nurses"), QStringLiteral("n1;n2"),
               QStringLiteral("09170000001;09170000002"), QStringLiteral("every two"),
               QStringLiteral("2"), QVariant());
    addAutoSMS(QString(), QStringLiteral("x"), QStringLiteral("09170000003"),
               QStringLiteral("empty interval"), QStringLiteral(""), QVariant());
    addAutoSMS(QString(), QStringLiteral("y"), QStringLiteral("09170000004"),
               QStringLiteral("zero interval"), QStringLiteral("0"), QVariant());
    AutomationEngine &e = load();
    ASSERT_EQ(e.schedule().size(), 3);
    // An empty interval and a zero interval both become 5 minutes; a zero taken literally would be
    // due at each tick.
    EXPECT_EQ(e.schedule()[1].Interval, 5);
    EXPECT_EQ(e.schedule()[2].Interval, 5);
    for (int i = 0; i < 120; ++i) { // ten minutes of ticks
        clock().advance(5);
        e.tmrAutoSMSTick();
    }
    EXPECT_EQ(autoRows(QStringLiteral("every two")), 2 * 5); // two recipients, five sends
    EXPECT_EQ(autoRows(QStringLiteral("empty interval")), 2);
    EXPECT_EQ(autoRows(QStringLiteral("zero interval")), 2);
    // The log gets one line for a send, however many recipients it has: 9 lines here against 14
    // rows in SMSLog.
    EXPECT_EQ(log().count(QStringLiteral("Auto SMS")), 5 + 2 + 2);
    EXPECT_TRUE(log().containsPlain(QStringLiteral("Auto SMS")));

    RecordSet rs;
    ASSERT_TRUE(host().opentablesql(
        rs, QStringLiteral("SELECT * FROM Zarkel.SMSLog WHERE SMSText = ? ORDER BY ID"),
        {QStringLiteral("every two")}));
    // The first row pairs the first ID with the first number of the two lists.
    EXPECT_EQ(rs.field(QStringLiteral("ToUserID")), QStringLiteral("n1"));
    EXPECT_EQ(rs.field(QStringLiteral("ToNumber")), QStringLiteral("09170000001"));
    EXPECT_EQ(rs.field(QStringLiteral("FromUserID")), QStringLiteral("System"));
    EXPECT_EQ(rs.field(QStringLiteral("MessageSubTypeTPX")), QString());
    EXPECT_EQ(rs.field(QStringLiteral("RecordID1")), QString());
    EXPECT_TRUE(rs.isNull(QStringLiteral("Corrected")));

    // A double click runs one tick: nothing is due right after a send.
    const int before = autoRows(QStringLiteral("every two"));
    e.tmrAutoSMSTick();
    EXPECT_EQ(autoRows(QStringLiteral("every two")), before);
    // One whole interval after the last send the entry is due again, with one row for each of the
    // two recipients.
    clock().advance(120);
    e.tmrAutoSMSTick();
    EXPECT_EQ(autoRows(QStringLiteral("every two")), before + 2);
}

// With a send time the hour alone decides: 14:45 goes out at the first tick from 14:00 on, and the
// stored interval of 1 has no effect. The date part, 30 December 1899, is the zero date of a time
// without a day and does not matter either.
TEST_P(Automation, AutoSMSHourMode)
{
    addAutoSMS(QString(), QStringLiteral("a"), QStringLiteral("09170000001"),
               QStringLiteral("quarter to three"), QStringLiteral("1"),
               QDateTime(QDate(1899, 12, 30), QTime(14, 45)));
    clock().set(at(13, 50));
    AutomationEngine &e = load();
    QList<QDateTime> sent;
    auto run = [&](const QDateTime &until) {
        while (clock().now() < until) {
            // Steps of 5 minutes put twelve ticks into the hour, so a send repeated within it
            // would show up in the list.
            clock().advance(5 * 60);
            const int before = autoRows(QStringLiteral("quarter to three"));
            e.tmrAutoSMSTick();
            if (autoRows(QStringLiteral("quarter to three")) != before)
                sent << clock().now();
        }
    };
    run(at(16, 0, 0, 1));
    // The first tick of the hour, once a day.
    EXPECT_EQ(sent, (QList<QDateTime>{at(14, 0), at(14, 0, 0, 1)}));
    EXPECT_EQ(e.schedule()[0].LastDay, QStringLiteral("12/23/2026"));

    // Reopening the console within the hour does not send it again: the
    // day's send is recorded in the database for every console.
    clock().set(at(14, 30, 0, 1));
    // load() destroys the engine behind e, so e must not be used after this line. The count stays
    // at the 2 sends of the two days.
    load().tmrAutoSMSTick();
    EXPECT_EQ(autoRows(QStringLiteral("quarter to three")), 2);
}

// Two consoles on one hospital, opened at different times: each entry goes
// out once per interval and once a day, not once per console.
TEST_P(Automation, AutoSMSOnceHoweverManyConsolesRun)
{
    addAutoSMS(QString(), QStringLiteral("a"), QStringLiteral("09170000001"),
               QStringLiteral("every ten"), QStringLiteral("10"), QVariant());
    addAutoSMS(QString(), QStringLiteral("b"), QStringLiteral("09170000002"),
               QStringLiteral("at nine"), QStringLiteral("1"),
               QDateTime(QDate(1899, 12, 30), QTime(9, 0)));
    clock().set(at(8, 0));
    // Two engines of their own, since the fixture's load() holds one at a time and would replace
    // the first.
    AutomationEngine first;
    first.load();
    clock().advance(3 * 60);
    AutomationEngine second;
    second.load();
    // The second console opens at 8:03, so by its own start it would send at 8:13. After the first
    // one's send at 8:10 it has to count from that send instead; otherwise more than 12 rows would
    // appear.
    for (int i = 0; i < 12 * 120; ++i) { // two hours of ticks on both
        clock().advance(5);
        first.tmrAutoSMSTick();
        second.tmrAutoSMSTick();
    }
    // 8:10 (the first console's interval), then every ten minutes: 12 sends.
    EXPECT_EQ(autoRows(QStringLiteral("every ten")), 12);
    // Both consoles tick within the nine o'clock hour, and the one that comes second must find the
    // day's send already recorded.
    EXPECT_EQ(autoRows(QStringLiteral("at nine")), 1);
}

TEST_P(Automation, AutoSMSInvalidSendTimeNeverSends)
{
    if (isPostgres())
        GTEST_SKIP() << "a timestamp column cannot hold a text that is not a time";
    // SQLite accepts a text in this column, which makes an unreadable send time possible.
    addAutoSMS(QString(), QStringLiteral("a"), QStringLiteral("09170000001"),
               QStringLiteral("never"), QStringLiteral("1"), QStringLiteral("later"));
    AutomationEngine &e = load();
    ASSERT_EQ(e.schedule().size(), 1);
    // 288 steps of 5 minutes pass through all 24 hours, so a text mistaken for some hour would be
    // sent in the course of the run.
    for (int i = 0; i < 24 * 12; ++i) {
        clock().advance(5 * 60);
        e.tmrAutoSMSTick();
    }
    EXPECT_EQ(autoRows(QStringLiteral("never")), 0);
    EXPECT_FALSE(log().contains(QStringLiteral("Auto SMS")));
}

// Stores one row more than the schedule may hold. The load keeps the first 32767, logs an overflow
// and still finishes.
TEST_P(Automation, ScheduleHoldsAtMost32767Entries)
{
    // 32768 rows, written by the database itself.
    if (isPostgres())
        host().exec(QStringLiteral(
            "INSERT INTO Zarkel.AutoSMS (Name, ToUserID, ToUserNumber, Message, Interval) "
            "SELECT 'x', 'u', '0917', 'm' || g, '60' FROM generate_series(1, 32768) AS g"));
    else
        host().exec(QStringLiteral(
            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 32768) "
            "INSERT INTO Zarkel.AutoSMS (Name, ToUserID, ToUserNumber, Message, Interval) "
            "SELECT 'x', 'u', '0917', 'm' || x, '60' FROM c"));
    AutomationEngine &e = load();
    EXPECT_EQ(e.schedule().size(), AutomationEngine::kMaxScheduleEntries);
    EXPECT_TRUE(log().containsPlain(QStringLiteral("Overflow")));
    // The last entry is the 32767th row, which shows that the row dropped is the one at the end.
    EXPECT_EQ(e.schedule().last().Message, QStringLiteral("m32767"));
}

// In contrast to an unreadable box, a schedule that cannot be read does not throw: load() returns
// with an empty schedule and a line in the log.
TEST_P(Automation, MissingScheduleTableIsLoggedAndTheLoadEnds)
{
    host().exec(QStringLiteral("DROP TABLE Zarkel.AutoSMS"));
    AutomationEngine &e = load();
    EXPECT_TRUE(e.schedule().isEmpty());
    EXPECT_FALSE(log().lines().isEmpty());
}

TEST_P(Automation, TimersRunInTheEventLoop)
{
    h().admit(QStringLiteral("A1"), QStringLiteral("H1"), at(9, 0), QStringLiteral("D1"));
    userSetting("AutoCheck", QStringLiteral("1"));
    AutomationEngine &e = load();
    // Shortened after the load, when the timer is already running at 5 seconds. The wait below
    // then takes moments rather than a full period.
    e.Timer1().setInterval(10);
    QSignalSpy texts(&e, &AutomationEngine::textChanged);
    // The due time follows the host clock and the ticks follow real time. Moving the clock by the
    // whole interval makes the pass due at the next real tick.
    clock().advance(3 * 60);
    // Nothing in this test calls Timer1Tick, so the notice can come only through the running
    // timer.
    ZARKEL_WAIT_EQ(h().rows(QStringLiteral("Admission")).size(), 1, 10000);
    bool sawCountdown = false;
    // The first argument of textChanged is the name of the text; one signal for the countdown is
    // enough.
    for (const auto &args : texts)
        sawCountdown = sawCountdown || args[0].toString() == QLatin1String("txtLastCheckSecs");
    EXPECT_TRUE(sawCountdown);
}

// Running the passes by hand a minute after the load leaves the time of the last check at 10:00,
// so an automatic pass would still come when it was due.
TEST_P(Automation, ButtonsRunThePassesWithoutTouchingTheCountdown)
{
    h().admit(QStringLiteral("A1"), QStringLiteral("H1"), at(9, 0), QStringLiteral("D1"));
    AutomationEngine &e = load();
    clock().advance(60);
    e.runAdmissions();
    e.runBills();
    EXPECT_EQ(h().rows(QStringLiteral("Admission")).size(), 1);
    EXPECT_EQ(e.txtLastCheck(), QStringLiteral("12/22/2026 10:00:00 AM"));
    EXPECT_EQ(passes, (QStringList{QStringLiteral("Admissions"), QStringLiteral("Bills")}));
}

// Supplies the database backends as parameters; the TEST_P cases above have nothing to run on
// without it.
ZARKEL_INSTANTIATE_BACKENDS(Automation);
