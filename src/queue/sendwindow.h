#pragma once

// The send window's work: a one-second timer that counts down to the next
// dispatch (then reads the phone) and, at three times the interval, to the
// next resend of failed messages. The window (ui/frmSendSMSWindow) and the
// headless `zarkel send-window` are views over this class.

#include "modem/modemhealth.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <exception>

#include "queue/dispatch.h"

namespace zarkel {

class ModemConnection;

class SendWindowLogic : public QObject {
    Q_OBJECT
public:
    explicit SendWindowLogic(QObject *parent = nullptr);
    ~SendWindowLogic() override;

    // Load: the interval (0 or missing becomes 5 minutes, also for the
    // module), the check boxes, both restart times now; starts Timer1.
    void load();
    // Unload: stops the timer, lets the port go and saves both check boxes.
    void unload();

    // Reading on arrival (option "ReadOnArrival": 0 off; empty or another
    // number on, read at load). The window keeps the modem's port open
    // between passes, asks the phone to announce what it stores (AT+CNMI)
    // and reads as soon as "+CMTI" (or "+CDSI", a stored status report)
    // (or "+CDS"/"+CMT", a report or message handed over) comes: at once
    // when no pass runs, else right after the pass; a burst of them gives
    // one reading, and a phone that keeps announcing nothing new is read
    // at most once a minute. Asked on
    // the first tick and after each pass; a phone that refuses it, or a port
    // that does not open, is read at the interval, the port closed between
    // passes. While the window listens, no other program can open the port.
    bool readOnArrival() const { return m_readOnArrival; }
    // The window holds the port open and the phone announces arrivals.
    bool listening() const;

    // Shutting down: stops the timer, lets a running dispatch end after its
    // row in hand and skips the reading that would follow it.
    void stop();
    bool stopping() const { return m_stopping; }

    // One tick of Timer1. A tick that arrives while a pass of this window
    // runs (dispatch lets events run between text-mode parts) starts
    // nothing: it only moves the clock and the countdowns on (a countdown
    // whose pass is running shows 0).
    void tick();
    // "Read / &Send now" and "Resend Failed Today". Ignored while a pass runs.
    void sendNow();
    void resendFailedToday();

    // When a pass finds the database away, the window reconnects every
    // `every` (15 s) until it answers; after `giveUpAfter` without it (0:
    // never, the desktop's choice) it reports databaseUnreachable, so that a
    // service exits and its manager restarts it.
    void setReconnect(std::chrono::milliseconds every, std::chrono::milliseconds giveUpAfter);
    bool databaseDown() const { return m_downFor.isValid(); }

    bool allowAllProviders() const { return m_allowAllProviders; }
    void setAllowAllProviders(bool on);
    // "Auto-open this window": stored as "AutoStartServerProcessWindow".
    bool autoReadSend() const { return m_autoReadSend; }
    void setAutoReadSend(bool on);

    QDateTime currentDateTime() const { return m_current; }
    QDateTime lastSend() const { return m_lastSend; }
    QDateTime lastSendFailed() const { return m_lastSendFailed; }
    // Seconds left to the next regular dispatch and to the next resend.
    double secsLeft() const { return m_secsLeft; }
    double secsLeftFailed() const { return m_secsLeftFailed; }
    bool busy() const { return m_busy; }
    QTimer &timer() { return m_timer; }
    // What the window is doing, in words: "Sending the queued messages...",
    // "Sending part 2 of 3 of message 4 of 11..." (or "Sending message 4 of
    // 11..." for a message of one part), "Reading the phone's
    // messages...", and after a pass its outcome ("Last pass at 4:22:55 PM:
    // 3 sent, 1 failed."). Empty before the first pass.
    QString activity() const { return m_activity; }

    // The phone's health (SIM, registration, operator, signal), asked on the
    // first tick and then every healthInterval seconds (host clock, default
    // 60) while no pass runs, and again before a pass when the phone said
    // it could not send. A phone whose SIM needs its PIN or that is not on a
    // network is reported once in the log and gets no messages until it can
    // send; one that does not answer is tried as before. Each check is saved
    // for `zarkel status`.
    const ModemHealth &health() const { return m_health; }
    void setHealthInterval(int secs) { m_healthIntervalSecs = secs; }
    // True when the last check says the phone cannot take messages.
    bool sendingHeld() const;

    // Where the check boxes are kept: the per-user settings store,
    // application = the host's Name, section "Zarkel".
    static QString settingsSection() { return QStringLiteral("Zarkel"); }

Q_SIGNALS:
    void changed();
    void busyChanged(bool busy);
    // A pass ran: resendFailed tells which; read tells whether the reader ran.
    void passFinished(bool resendFailed, bool read);
    // An error that reached the window (from the reader); the text is logged too.
    void errorOccurred(const QString &description);
    // The database has not answered for longer than the give-up time.
    void databaseUnreachable(const QString &description);
    // The phone was asked; health() holds its answer.
    void healthChanged();
    // The phone's messages were read because it announced one.
    void arrivalsRead();
    // activity() changed.
    void activityChanged(const QString &text);

private:
    void runPass(bool resendFailed);
    void setActivity(const QString &text);
    void passOutcome(const DispatchResult &r, bool held);
    void moveClockOn();
    void dispatchPass(bool resendFailed, DispatchResult *out = nullptr);
    void note(const DispatchResult &r);
    void tryReconnect();
    void databaseBack();
    void runButton(bool resendFailed);
    void report(const std::exception &e);
    void setBusy(bool busy);
    QDateTime now() const;
    void checkHealth();
    void listen();
    void release();
    void onUnsolicited(const QString &line);
    void readArrivals();
    bool readAllowed() const;

    QTimer m_timer;
    QTimer m_reconnectTimer;
    // Readings on announcement are coalesced: one for a burst, and a phone
    // that announces what is not there is read less and less often (the
    // gap doubles after a reading that found nothing, up to a minute).
    QTimer m_arrivalTimer;
    QElapsedTimer m_lastArrivalRead;
    int m_arrivalGapMs = 1000;
    QElapsedTimer m_downFor; // valid while the database is away
    QString m_downWhy;
    std::chrono::milliseconds m_giveUpAfter{0};
    QDateTime m_current;
    QDateTime m_lastSend;
    QDateTime m_lastSendFailed;
    double m_secsLeft = 0;
    double m_secsLeftFailed = 0;
    bool m_allowAllProviders = false;
    bool m_autoReadSend = false;
    bool m_autoReadSendGiven = false;
    bool m_busy = false;
    bool m_stopping = false;
    ModemHealth m_health;
    int m_healthIntervalSecs = 60;
    QString m_reportedProblem; // what the log was told last ("" = all well)
    QString m_activity;
    bool m_readOnArrival = true;
    bool m_arrival = false;            // an announcement not yet read
    QPointer<ModemConnection> m_held;  // the connection held open while listening
    QMetaObject::Connection m_urcLink; // its unsolicited lines
};

} // namespace zarkel
