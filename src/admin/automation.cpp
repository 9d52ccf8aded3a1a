/*
 * Runs the console's periodic work from timers on the event loop: admission and bill notices,
 * scheduled messages, posting of unposted rows and the read-back of their sent state. load() must
 * come first, as it fills the settings kept in module(), switches the timers to match the stored
 * boxes and builds the schedule that later ticks work through. The countdowns live in the text
 * fields themselves: a tick parses the start text, shows the seconds left and runs its pass once
 * they reach zero. Passes report through signals, and an error inside a tick ends in the log
 * instead of the event loop.
 */
#include "admin/automation.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "core/settings.h"
#include "core/transaction.h"
#include "notices/notices.h"
#include "notices/noticetext.h"
#include "queue/numbercheck.h"
#include "queue/queue.h"
#include "queue/replies.h"
#include "queue/sync.h"

#include <cmath>

namespace zarkel {

namespace {

// The per-user settings store of the console: application = the host's Name.
const QString kUserSection = QStringLiteral("Zarkel");

// While AutoPost is ticked, unposted rows go to the central server every
// this many seconds (the countdown the console shows).
constexpr int kAutoPostSecs = 30;

// The stored form of a box. load() takes a value of 1 as ticked, so both sides must keep to the
// same digits.
QString boxText(bool ticked)
{
    return ticked ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

void AutoSendSMS(const QString &ToUserName, const QString &ToUserID, const QString &ToUserNumber,
                 const QString &Message)
{
    try {
        // Every number is checked before anything is queued, so one bad number in the list drops
        // the message for all its recipients. Blank pieces, as in "a;;b" or after a closing
        // semicolon, are passed over. The pieces serve the check alone; the list is queued as it
        // came.
        for (const QString &number : ToUserNumber.split(QLatin1Char(';'))) {
            const QString why = numbercheck::numberProblem(number.trimmed());
            if (!number.trimmed().isEmpty() && !why.isEmpty()) {
                module().Program_().addlog(
                    QStringLiteral("Error in AutoSendSMS: ") + why + QLatin1Char('.'), true);
                return;
            }
        }
        MessageRecipients to;
        to.UserIDs = ToUserID;
        to.Names = ToUserName;
        to.Numbers = ToUserNumber;
        QueueMessage(to, SenderInfo::system(), Message, QStringLiteral("Auto"), QString(),
                     QString(), QString(), QString());
    } catch (const std::exception &) {
        // Logging can throw as well. The second trap keeps the promise that no standard exception
        // reaches the caller, which may be in the middle of the schedule.
        try {
            module().Program_().addlog(QStringLiteral("Error in AutoSendSMS"));
        } catch (const std::exception &) {
        }
    }
}

// Tries the readings in turn and takes the first valid one: a stored date and time, a normalised
// 12-hour text, then the program's own parser. Blank text gives an invalid QTime, which callers
// must test with isValid(), since midnight is a valid time.
QTime timeOfDay(const QString &text)
{
    if (text.trimmed().isEmpty())
        return {};
    const QDateTime stored = notices::dateTimeValue(text);
    if (stored.isValid())
        return stored.time();
    const QTime t =
        QTime::fromString(settings::normaliseTimeOfDay(text), QStringLiteral("h:mm:ss AP"));
    if (t.isValid())
        return t;
    // The first two readings need no program, so the function also works before the module is set
    // up; just this last one is skipped then.
    if (ModuleInstance && ModuleInstance->program) {
        const QDateTime dt = ModuleInstance->program->utils().parseDateTime(text);
        if (dt.isValid())
            return dt.time();
    }
    return {};
}

AutomationEngine::AutomationEngine(QObject *parent) : QObject(parent)
{
    const struct {
        QTimer *timer;
        const char *name;
        int interval;
        void (AutomationEngine::*tick)();
    } timers[] = {
        {&m_timer1, "Timer1", 5000, &AutomationEngine::Timer1Tick},
        {&m_tmrAutoSMS, "tmrAutoSMS", 5000, &AutomationEngine::tmrAutoSMSTick},
        {&m_tmrAutoPost, "tmrAutoPost", 5000, &AutomationEngine::tmrAutoPostTick},
        {&m_timerCheckSent, "TimerCheckSMSServerSent", 60000,
         &AutomationEngine::TimerCheckSMSServerSentTick},
        {&m_timerServerState, "TimerSMSServerState", 8888,
         &AutomationEngine::TimerSMSServerStateTick},
    };
    // The timers are members and also children of the engine. Members are destroyed before the
    // QObject base and leave its child list as they go, so the base does not delete them again.
    // Setting the interval starts nothing; load() and the box setters do that.
    for (const auto &t : timers) {
        t.timer->setParent(this);
        t.timer->setObjectName(QLatin1String(t.name));
        t.timer->setInterval(t.interval);
        connect(t.timer, &QTimer::timeout, this, t.tick);
    }
}

// Destroying the engine without save() leaves the stored boxes as they were.
AutomationEngine::~AutomationEngine()
{
    stop();
}

// --- time texts ------------------------------------------------------------------

QDateTime AutomationEngine::nowSeconds()
{
    // Milliseconds are cut off, so 10:00:00.900 counts as 10:00:00. The countdown starts are kept
    // as texts and parsed again, and both ends of a difference should be whole seconds.
    QDateTime now = module().Program_().utils().now();
    const QTime t = now.time();
    now.setTime(QTime(t.hour(), t.minute(), t.second()));
    return now;
}

QString AutomationEngine::nowText()
{
    Program &p = module().Program_();
    const QDateTime now = nowSeconds();
    return p.utils().Formatdate(now) + QLatin1Char(' ') + p.utils().formattime(now);
}

// The inverse of nowText(): the program's date and time formats must give a text its parser can
// read. If they do not, the countdown ticks throw here and log the error instead of running their
// pass.
QDateTime AutomationEngine::readBack(const QString &text) const
{
    const QDateTime dt = module().Program_().utils().parseDateTime(text);
    if (!dt.isValid())
        throw Error(QStringLiteral("Type mismatch: \"%1\" is not a date and time").arg(text));
    return dt;
}

// The field is set before the signal goes out, so a slot that reads the engine sees the new text.
// An unchanged text sends no signal, which keeps views quiet between real changes.
void AutomationEngine::setText(QString &field, const char *control, const QString &text)
{
    if (field == text)
        return;
    field = text;
    Q_EMIT textChanged(QLatin1String(control), text);
}

// Only a real change is signalled, but the setters run the rest of their click action either way.
// load() relies on this: a box stored as clear equals its initial value, yet its timer must still
// be stopped.
void AutomationEngine::setCheck(bool &field, const char *control, bool ticked)
{
    const bool changed = field != ticked;
    field = ticked;
    if (changed)
        Q_EMIT checkChanged(QLatin1String(control), ticked);
}

// Restarts all three countdowns together, so a click on any of the three timer boxes also starts
// the other two counts afresh.
void AutomationEngine::restartCountdowns()
{
    const QString now = nowText();
    setText(m_lastCheck, "txtLastCheck", now);
    setText(m_lastAutoSMS, "txtLastAutoSMS", now);
    setText(m_lastAutoPost, "txtLastAutoPost", now);
}

// --- load and save ---------------------------------------------------------------

bool AutomationEngine::storedCheck(const QString &key) const
{
    // A missing setting reads as "0", hence clear. A whole number other than 1 is clear too, while
    // text that is no whole number throws with the key named, so the bad entry can be found.
    Program &p = module().Program_();
    const QString stored = p.utils().GetSetting(p.Name(), kUserSection, key, QStringLiteral("0"));
    try {
        return settings::wholeNumber(stored) == 1;
    } catch (const Error &) {
        throw Error(QStringLiteral("The stored setting %1 (\"%2\") is not a whole number.")
                        .arg(key, stored));
    }
}

bool AutomationEngine::autoStartServerProcessWindow() const
{
    return storedCheck(QStringLiteral("AutoStartServerProcessWindow"));
}

void AutomationEngine::load()
{
    clsThisClass &m = module();
    Program &p = m.Program_();
    setText(m_currentDateTime, "txtCurrentDateTime", nowText());

    double interval = settings::fixedPoint4(settings::leadingNumericValue(
        p.db().loadvalue(clsThisClass::OptionsSection(), QStringLiteral("CheckIntervalMins"))));
    // Zero stands for no usable interval and becomes 3 minutes, a countdown of 180 seconds. This
    // must be settled before setAutoCheck() below, which shows the countdown from it.
    if (interval == 0)
        interval = 3;
    m.CheckIntervalMins = interval;
    QString billTime =
        p.db().loadvalue(clsThisClass::OptionsSection(), QStringLiteral("CheckBillTime"));
    const QTime bt = timeOfDay(billTime);
    // A readable time is rewritten in the program's time format; the date only carries it through
    // formattime(). An unreadable text stays in CheckBillTime as stored, while the invalid
    // m_billTime turns the daily bill pass off.
    if (bt.isValid())
        billTime = p.utils().formattime(QDateTime(QDate(1899, 12, 30), bt));
    m.CheckBillTime = billTime;
    m_billTime = bt;

    // The timers that are on when the console is created; the boxes then
    // switch theirs.
    m_timer1.start();
    m_timerCheckSent.start();
    m_timerServerState.start();

    setIncludeDiag(storedCheck(QStringLiteral("IncludeDiag")));
    setIncludeDischarge(storedCheck(QStringLiteral("IncludeDischarge")));
    setIncludeBill(storedCheck(QStringLiteral("IncludeBill")));
    setAutoCheck(storedCheck(QStringLiteral("AutoCheck")));
    const QString section = clsThisClass::ModuleName();
    setAutoPost(settings::leadingNumericValue(
                    p.db().winloadsetting(section, QStringLiteral("AutoPost"))) == 1);
    setAutoSMS(settings::leadingNumericValue(
                   p.db().winloadsetting(section, QStringLiteral("AutoSMS"))) == 1);

    restartCountdowns();
    const QDateTime now = nowSeconds();
    // Today's bill time is used even when it has passed. With a bill time of 08:00 and a load at
    // 14:00, the first Timer1 tick runs the bill pass at once.
    m_nextBillDue = m_billTime.isValid() ? QDateTime(now.date(), m_billTime) : QDateTime();

    // A schedule that fails to build does not stop the load. The entries read before the error
    // stay in m_schedule and are served.
    try {
        buildSchedule();
    } catch (const std::exception &e) {
        p.addlog(describe(e));
    }
}

void AutomationEngine::buildSchedule()
{
    m_schedule.clear();
    Program &p = module().Program_();
    RecordSet rs;
    p.db().opentable(rs, QStringLiteral("Zarkel.AutoSMS"));
    const QDateTime now = nowSeconds();
    for (; !rs.eof(); rs.moveNext()) {
        // Tested before the append, so 32767 rows fit and the next one throws.
        if (m_schedule.size() >= kMaxScheduleEntries)
            throw Error(QStringLiteral("Overflow"));
        AutoSMSEntry e;
        e.ID = rs.field(QStringLiteral("ID"));
        e.ToUserName = rs.field(QStringLiteral("ToUserName"));
        e.ToUserID = rs.field(QStringLiteral("ToUserID"));
        e.ToUserNumber = rs.field(QStringLiteral("ToUserNumber"));
        e.Message = rs.field(QStringLiteral("Message"));
        e.Interval = settings::leadingNumericValue(rs.field(QStringLiteral("Interval")));
        if (e.Interval == 0)
            e.Interval = 5;
        e.SendTime = rs.field(QStringLiteral("SendTime"));
        // In interval mode the count starts at the build, so the first message goes out one full
        // interval after loading, not at once. Hour mode leaves Last unset and goes by LastDay.
        if (e.SendTime.isEmpty())
            e.Last = now;
        m_schedule.append(e);
    }
    rs.close();
}

// The first four boxes go to the per-user store and the last two to the database's window
// settings, the same places and keys load() reads.
void AutomationEngine::save()
{
    Program &p = module().Program_();
    const QString app = p.Name();
    p.utils().SaveSetting(app, kUserSection, QStringLiteral("AutoCheck"), boxText(m_autoCheck));
    p.utils().SaveSetting(app, kUserSection, QStringLiteral("IncludeDiag"), boxText(m_includeDiag));
    p.utils().SaveSetting(app, kUserSection, QStringLiteral("IncludeDischarge"),
                          boxText(m_includeDischarge));
    p.utils().SaveSetting(app, kUserSection, QStringLiteral("IncludeBill"), boxText(m_includeBill));
    const QString section = clsThisClass::ModuleName();
    p.db().winsavesetting(section, QStringLiteral("AutoPost"), boxText(m_autoPost));
    p.db().winsavesetting(section, QStringLiteral("AutoSMS"), boxText(m_autoSMS));
    stop();
}

void AutomationEngine::stop()
{
    for (QTimer *t :
         {&m_timer1, &m_tmrAutoSMS, &m_tmrAutoPost, &m_timerCheckSent, &m_timerServerState})
        t->stop();
}

// --- check boxes -----------------------------------------------------------------

void AutomationEngine::setIncludeDiag(bool ticked)
{
    setCheck(m_includeDiag, "chkIncludeDiag", ticked);
    module().IncludeAdmDaig = ticked;
}

void AutomationEngine::setIncludeDischarge(bool ticked)
{
    setCheck(m_includeDischarge, "chkIncludeDischarge", ticked);
    module().IncludeDischarge = ticked;
}

void AutomationEngine::setIncludeBill(bool ticked)
{
    setCheck(m_includeBill, "chkIncludeBill", ticked);
    module().IncludeBill = ticked;
}

// Timer1 carries the daily bill pass as well as the admissions countdown, so clearing this box
// stops both.
void AutomationEngine::setAutoCheck(bool ticked)
{
    setCheck(m_autoCheck, "chkAutoCheck", ticked);
    if (ticked)
        m_timer1.start();
    else
        m_timer1.stop();
    restartCountdowns();
    // The countdown shows at once from its start, not at the timer's first
    // round; a stopped one shows nothing.
    setText(m_lastCheckSecs, "txtLastCheckSecs",
            ticked ? notices::plainNumber(module().CheckIntervalMins * 60) : QString());
}

void AutomationEngine::setAutoSMS(bool ticked)
{
    setCheck(m_autoSMS, "chkAutoSMS", ticked);
    if (ticked)
        m_tmrAutoSMS.start();
    else
        m_tmrAutoSMS.stop();
    restartCountdowns();
}

void AutomationEngine::setAutoPost(bool ticked)
{
    setCheck(m_autoPost, "chkAutoPost", ticked);
    if (ticked)
        m_tmrAutoPost.start();
    else
        m_tmrAutoPost.stop();
    restartCountdowns();
    setText(m_lastAutoPostSecs, "txtLastAutoPostSecs",
            ticked ? notices::plainNumber(kAutoPostSecs) : QString());
}

// --- passes and ticks ------------------------------------------------------------

void AutomationEngine::runGuarded(const char *what, const std::function<void()> &tick)
{
    try {
        tick();
    } catch (const std::exception &e) {
        // A tick that traps nothing ends here; the host keeps running.
        try {
            module().Program_().addlog(QLatin1String(what) + QStringLiteral(": ") + describe(e));
        } catch (const std::exception &) {
        }
    }
}

// m_busy counts nested passes, so busyChanged fires only when the first begins and the last ends.
// The guard object lowers the count even when the pass throws; passFinished is then not sent. On
// success passFinished goes out while the engine is still busy.
int AutomationEngine::runPass(const QString &name, const std::function<int()> &pass)
{
    if (m_busy++ == 0)
        Q_EMIT busyChanged(true);
    struct Done {
        AutomationEngine *e;
        ~Done()
        {
            if (--e->m_busy == 0)
                Q_EMIT e->busyChanged(false);
        }
    } done{this};
    const int count = pass();
    Q_EMIT passFinished(name, count);
    return count;
}

// The pass itself returns no count, so the growth of the shared queue counter is taken: 40 before
// and 43 after gives 3.
int AutomationEngine::runNoticePass(const QString &name, QString (*pass)())
{
    return runPass(name, [pass] {
        const quint64 before = notices::counters().queued;
        pass();
        return int(notices::counters().queued - before);
    });
}

void AutomationEngine::runAdmissions()
{
    runGuarded("Admissions",
               [this] { runNoticePass(QStringLiteral("Admissions"), CheckNewAdmissions); });
}

// Leaves m_nextBillDue alone, so a bill pass run by hand does not replace the daily one.
void AutomationEngine::runBills()
{
    runGuarded("Patient Bill", [this] { runNoticePass(QStringLiteral("Bills"), CheckBill); });
}

void AutomationEngine::scheduleNextBill(const QDateTime &after)
{
    // The next bill time strictly after the tick that ran the pass.
    QDateTime next(after.date(), m_billTime);
    // With a bill time of 08:00, a tick at 08:00:03 moves the next pass to 08:00 tomorrow. A pass
    // due at 23:59:58 but run at 00:00:02 gets 23:59:58 of the new day, so that day is not
    // skipped. m_billTime must be valid.
    if (next <= after)
        next = QDateTime(after.date().addDays(1), m_billTime);
    m_nextBillDue = next;
}

void AutomationEngine::Timer1Tick()
{
    // A pass may let the event loop run, or a view may call the tick directly; a second entry
    // returns at once. The flag is cleared below because runGuarded() swallows standard
    // exceptions.
    if (m_inTimer1)
        return;
    m_inTimer1 = true;
    runGuarded("Timer1", [this] {
        clsThisClass &m = module();
        const QDateTime now = nowSeconds();
        setText(m_currentDateTime, "txtCurrentDateTime", nowText());
        // With 3 minutes, a start of 10:00:00 and a tick at 10:01:05, this gives 180 - 65 = 115
        // seconds left.
        const double left = m.CheckIntervalMins * 60 - double(readBack(m_lastCheck).secsTo(now));
        setText(m_lastCheckSecs, "txtLastCheckSecs", notices::plainNumber(left));
        if (settings::leadingNumericValue(m_lastCheckSecs) <= 0) {
            runNoticePass(QStringLiteral("Admissions"), CheckNewAdmissions);
            // Notices left unanswered past "ReplyFollowUpMins" (traps its errors).
            replies::FollowUpUnanswered();
            // The count restarts from the end of the pass, not its start. If the pass throws, this
            // line is not reached and the next tick tries again.
            setText(m_lastCheck, "txtLastCheck", nowText());
        }
        // The bill pass: the first tick at or after the bill time of each day.
        if (m_billTime.isValid() && m_nextBillDue.isValid() && now >= m_nextBillDue) {
            // The next time is set before the pass runs, so a bill pass that throws is not
            // repeated at every tick for the rest of the day.
            scheduleNextBill(now);
            runNoticePass(QStringLiteral("Bills"), CheckBill);
        }
    });
    m_inTimer1 = false;
}

// The last send of an Auto-SMS entry by any console or process on the
// database: the host's option store, section "ZarkelAutoSMS", the entry's ID
// as key, the moment as an ISO text.
namespace {
const QString kAutoSMSSection = QStringLiteral("ZarkelAutoSMS");
}

// Sends the entry when it is still due once the record every console shares
// has been read under the entry's lock: another console's send counts as
// this one's. True when it was sent here.
bool AutomationEngine::claimAutoSMS(AutoSMSEntry &e, const QDateTime &now)
{
    Program &p = module().Program_();
    HostTransaction tx(p.db(), QStringLiteral("Zarkel.AutoSMS:") + e.ID);
    const QDateTime shared =
        QDateTime::fromString(p.db().loadvalue(kAutoSMSSection, e.ID), Qt::ISODate);
    bool due;
    if (e.SendTime.isEmpty()) {
        // Only a later send moves Last forward. With 5 minutes, Last at 10:00 and a shared send at
        // 10:04, a claim at 10:05 finds 240 seconds left and backs off.
        if (shared.isValid() && shared > e.Last)
            e.Last = shared;
        due = std::nearbyint(e.Interval * 60 - double(e.Last.secsTo(now))) < 1;
    } else {
        const QString today = notices::dayMarker(now.date());
        // Another console's send today marks the day here too, so later ticks do not take the lock
        // for this entry again until tomorrow.
        if (shared.isValid() && notices::dayMarker(shared.date()) == today)
            e.LastDay = today;
        due = e.LastDay != today;
    }
    if (!due) {
        tx.commit();
        return false;
    }
    p.addlog(QStringLiteral("Auto SMS"));
    AutoSendSMS(e.ToUserName, e.ToUserID, e.ToUserNumber, e.Message);
    const QDateTime sent = nowSeconds();
    // Without an ID there is no key for a shared record, so such an entry is tracked in this
    // console's memory alone.
    if (!e.ID.isEmpty())
        p.db().SaveValue(kAutoSMSSection, e.ID, sent.toString(Qt::ISODate));
    tx.commit();
    // Counted as sent only once the send and its record are saved: a
    // commit that fails leaves the entry due.
    if (e.SendTime.isEmpty())
        e.Last = sent;
    else
        e.LastDay = notices::dayMarker(now.date());
    return true;
}

void AutomationEngine::tmrAutoSMSTick()
{
    if (m_inAutoSMS)
        return;
    m_inAutoSMS = true;
    runGuarded("tmrAutoSMS", [this] {
        Program &p = module().Program_();
        setText(m_currentDateTime, "txtCurrentDateTime", nowText());
        int sent = 0;
        // An error ends the round for this tick; the entries after it wait for the next one. Those
        // already sent are still reported below.
        try {
            for (AutoSMSEntry &e : m_schedule) {
                // Read anew for each entry, since the sends before it take time. The entry is held
                // by reference so that claimAutoSMS() updates the schedule itself.
                const QDateTime now = nowSeconds();
                // Due by this console's own reckoning; claimAutoSMS then
                // checks with the record every console shares.
                bool due;
                if (e.SendTime.isEmpty()) {
                    const double remaining =
                        std::nearbyint(e.Interval * 60 - double(e.Last.secsTo(now)));
                    due = remaining < 1;
                } else {
                    const QTime at = timeOfDay(e.SendTime);
                    // Only the hour is compared: "8:30 AM" is due at the first tick from 8:00:00
                    // to 8:59:59 on a day not yet marked.
                    due = at.isValid() && at.hour() == now.time().hour() &&
                          e.LastDay != notices::dayMarker(now.date());
                }
                if (due && claimAutoSMS(e, now))
                    ++sent;
            }
        } catch (const std::exception &e) {
            p.addlog(QStringLiteral("Error in AutoSendSMS.") + describe(e), true);
        }
        if (sent > 0)
            Q_EMIT passFinished(QStringLiteral("AutoSMS"), sent);
    });
    m_inAutoSMS = false;
}

void AutomationEngine::tmrAutoPostTick()
{
    if (m_inAutoPost)
        return;
    m_inAutoPost = true;
    runGuarded("tmrAutoPost", [this] {
        const QDateTime now = nowSeconds();
        setText(m_currentDateTime, "txtCurrentDateTime", nowText());
        // Counts down from 30: 25 seconds after the start it shows 5, and from 30 seconds on the
        // posting pass runs. As with Timer1, the start moves only after a pass that did not throw.
        const double left = kAutoPostSecs - double(readBack(m_lastAutoPost).secsTo(now));
        setText(m_lastAutoPostSecs, "txtLastAutoPostSecs", notices::plainNumber(left));
        if (settings::leadingNumericValue(m_lastAutoPostSecs) <= 0) {
            runPass(QStringLiteral("Posting"),
                    [this] { return PostUnpostedMessages(m_applyUrl).posted; });
            setText(m_lastAutoPost, "txtLastAutoPost", nowText());
        }
    });
    m_inAutoPost = false;
}

// Has no countdown and no box: load() starts its timer, and each tick runs the read-back.
void AutomationEngine::TimerCheckSMSServerSentTick()
{
    runGuarded("TimerCheckSMSServerSent", [this] {
        runPass(QStringLiteral("ReadBack"), [] { return ReadBackSentState().updated; });
    });
}

} // namespace zarkel
