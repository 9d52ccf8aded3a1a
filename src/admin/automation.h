#pragma once

// The administration console's automation engine: the console's timers, its
// check boxes and the texts its boxes show, without the window. The console
// window is a view over one engine; `zarkel console` runs one headless.
//
//   Timer1                   5000 ms  admissions countdown, daily bill pass
//   tmrAutoSMS               5000 ms  Auto-SMS schedule
//   tmrAutoPost              5000 ms  posting countdown (30 s), posting pass
//   TimerCheckSMSServerSent 60000 ms  read-back of the central server's sent state
//   TimerSMSServerState      8888 ms  no work
//
// Use: create the engine, call load() before control returns to the event
// loop, and save() (or just destroy it) when the console closes.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTime>
#include <QTimer>
#include <functional>

namespace zarkel {

// One entry of the Auto-SMS schedule, built from a row of Zarkel.AutoSMS.
struct AutoSMSEntry {
    QString ID; // the row's ID: the key of its send record shared by every console
    QString ToUserName;
    QString ToUserID;
    QString ToUserNumber;
    QString Message;
    double Interval = 5; // minutes (interval mode)
    QString SendTime;    // empty: interval mode; otherwise a time of day (hour mode)
    QDateTime Last;      // interval mode: the last send (the schedule's build at first)
    QString LastDay;     // hour mode: the day of the last send, "MM/dd/yyyy"; empty at first
};

// Queues one Auto-SMS message (type "Auto", system sender). Traps its errors:
// logs "Error in AutoSendSMS" and returns.
void AutoSendSMS(const QString &ToUserName, const QString &ToUserID, const QString &ToUserNumber,
                 const QString &Message);

// The time of day of a stored daily time ("8:00:00 AM", "20:00", a date and
// time); invalid when the text is not a time.
QTime timeOfDay(const QString &text);

class AutomationEngine : public QObject {
    Q_OBJECT
public:
    // The most entries the schedule holds (its count is a 16-bit number).
    static constexpr int kMaxScheduleEntries = 32767;

    explicit AutomationEngine(QObject *parent = nullptr);
    ~AutomationEngine() override;

    // The console's load: CheckIntervalMins and CheckBillTime, the check
    // boxes from their stores (each box's click action runs), the countdown
    // texts, the Auto-SMS schedule. Errors of the schedule are logged; the
    // others reach the caller.
    void load();
    // The console's close: the boxes go back to their stores, the timers stop.
    void save();
    void stop();

    // --- check boxes (setting one ticks or clears it and runs its click action) ---
    bool autoCheck() const { return m_autoCheck; }
    bool autoSMS() const { return m_autoSMS; }
    bool autoPost() const { return m_autoPost; }
    bool includeDiag() const { return m_includeDiag; }
    bool includeDischarge() const { return m_includeDischarge; }
    bool includeBill() const { return m_includeBill; }
    void setAutoCheck(bool ticked);
    void setAutoSMS(bool ticked);
    void setAutoPost(bool ticked);
    void setIncludeDiag(bool ticked);
    void setIncludeDischarge(bool ticked);
    void setIncludeBill(bool ticked);

    // The send window's "Auto-open this window", as the send window stored it.
    bool autoStartServerProcessWindow() const;

    // --- the console's text boxes ---
    QString txtCurrentDateTime() const { return m_currentDateTime; }
    QString txtLastCheck() const { return m_lastCheck; }
    QString txtLastCheckSecs() const { return m_lastCheckSecs; }
    QString txtLastAutoSMS() const { return m_lastAutoSMS; }
    QString txtLastAutoPost() const { return m_lastAutoPost; }
    QString txtLastAutoPostSecs() const { return m_lastAutoPostSecs; }

    // --- buttons and ticks (a view or a test calls them; the timers do too) ---
    void runAdmissions(); // "&Admissions": the admissions pass, countdown untouched
    void runBills();      // "&Patient Bill": the bill pass
    void Timer1Tick();
    void tmrAutoSMSTick(); // also the double click on txtLastAutoSMS
    void tmrAutoPostTick();
    void TimerCheckSMSServerSentTick();
    void TimerSMSServerStateTick() {}

    QTimer &Timer1() { return m_timer1; }
    QTimer &tmrAutoSMS() { return m_tmrAutoSMS; }
    QTimer &tmrAutoPost() { return m_tmrAutoPost; }
    QTimer &TimerCheckSMSServerSent() { return m_timerCheckSent; }
    QTimer &TimerSMSServerState() { return m_timerServerState; }

    const QList<AutoSMSEntry> &schedule() const { return m_schedule; }
    // When Timer1 next runs the bill pass (invalid: no valid bill time).
    QDateTime nextBillDue() const { return m_nextBillDue; }

    // The main window's ApplyURL, which posting calls to reconnect to the
    // central server; without one posting applies the stored address.
    void setApplyUrl(std::function<void()> applyUrl) { m_applyUrl = std::move(applyUrl); }

Q_SIGNALS:
    // A text box changed: control is its name ("txtLastCheckSecs").
    void textChanged(const QString &control, const QString &text);
    // A check box changed: control is its name ("chkAutoCheck").
    void checkChanged(const QString &control, bool ticked);
    // A pass started by a timer or a button has finished: "Admissions" and
    // "Bills" (count: messages queued), "AutoSMS" (entries sent), "Posting"
    // (rows posted to the central server), "ReadBack" (rows updated).
    void passFinished(const QString &pass, int count);
    // The hourglass: true while a pass runs.
    void busyChanged(bool busy);

private:
    QString nowText();
    QDateTime nowSeconds();
    QDateTime readBack(const QString &text) const;
    void setText(QString &field, const char *control, const QString &text);
    void setCheck(bool &field, const char *control, bool ticked);
    void restartCountdowns();
    void buildSchedule();
    bool claimAutoSMS(AutoSMSEntry &e, const QDateTime &now);
    void scheduleNextBill(const QDateTime &after);
    bool storedCheck(const QString &key) const;
    void runGuarded(const char *what, const std::function<void()> &tick);
    int runPass(const QString &name, const std::function<int()> &pass);
    int runNoticePass(const QString &name, QString (*pass)());

    QTimer m_timer1;
    QTimer m_tmrAutoSMS;
    QTimer m_tmrAutoPost;
    QTimer m_timerCheckSent;
    QTimer m_timerServerState;

    bool m_autoCheck = false;
    bool m_autoSMS = false;
    bool m_autoPost = false;
    bool m_includeDiag = false;
    bool m_includeDischarge = false;
    bool m_includeBill = false;

    QString m_currentDateTime;
    QString m_lastCheck;
    QString m_lastCheckSecs;
    QString m_lastAutoSMS;
    QString m_lastAutoPost;
    QString m_lastAutoPostSecs;

    QList<AutoSMSEntry> m_schedule;
    QTime m_billTime;
    QDateTime m_nextBillDue;
    bool m_inTimer1 = false;
    bool m_inAutoSMS = false;
    bool m_inAutoPost = false;
    int m_busy = 0;

    std::function<void()> m_applyUrl;
};

} // namespace zarkel
