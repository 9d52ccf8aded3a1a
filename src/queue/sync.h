#pragma once

// Keeping the workstation's SMSLog and the central server's copy in step:
// posting (local rows that never reached the server are copied there and
// numbered) and read-back (the server's sent state copied into posted rows).

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <functional>

namespace zarkel {

class Program;

// The central server address kept in the per-user settings store
// ("ZarkelServerURL", application = the host's Name, section "Zarkel").
QString StoredServerURL(Program &p);

// The main window's ApplyURL without the window: the address into
// ServerURL, then CheckServer.
void ApplyServerURL(const QString &address);

struct PostResult {
    int selected = 0; // unposted local rows found
    int posted = 0;
    int failed = 0; // rows left unposted for a later pass
    bool connected = false;
    bool error = false;   // the pass ended early (the local selection or a local save failed)
    bool skipped = false; // a pass was already running
};

// The posting pass. applyUrl reconnects to the server before the rows are
// copied (the main window's ApplyURL); by default the stored address is
// applied. A row is marked posted only once its server copy is saved.
PostResult PostUnpostedMessages(const std::function<void()> &applyUrl = {});

struct ReadBackResult {
    int selected = 0; // posted, unsent local rows
    int sent = 0;     // rows that got the server's sent date
    int updated = 0;  // rows whose remarks were copied (sent or not)
    int notFound = 0; // "Rec not found in SMS Server"
    bool connected = false;
    bool error = false;
    bool skipped = false;
};

// The local rows read-back looks at: posted, unsent, not given up.
QString ReadBackSelectionQuery();

// One read-back tick (TimerCheckSMSServerSent). Traps its errors.
ReadBackResult ReadBackSentState();

// The administration console's synchronisation timers, ready for the
// console: tmrAutoPost (5 s, on while "Auto-Post SMS" is ticked: posting
// every 30 seconds), TimerCheckSMSServerSent (60 s, on from start:
// read-back) and TimerSMSServerState (8888 ms, on from start: no work).
class ServerSyncTimers : public QObject {
    Q_OBJECT
public:
    explicit ServerSyncTimers(QObject *parent = nullptr);

    // Starts the always-on timers and sets the posting restart time to now.
    void start();
    void stop();

    // "Auto-Post SMS": switches tmrAutoPost and restarts its countdown.
    void setAutoPost(bool on);
    bool autoPost() const { return m_autoPost.isActive(); }
    // The main window's ApplyURL, called by posting (default: the stored address).
    void setApplyUrl(std::function<void()> applyUrl) { m_applyUrl = std::move(applyUrl); }

    // One tick of each timer.
    void autoPostTick();
    void checkSentTick();

    QDateTime currentDateTime() const { return m_current; }
    QDateTime lastAutoPost() const { return m_lastAutoPost; }
    void setLastAutoPost(const QDateTime &moment) { m_lastAutoPost = moment; }
    double autoPostSecsLeft() const { return m_secsLeft; }

    QTimer &tmrAutoPost() { return m_autoPost; }
    QTimer &TimerCheckSMSServerSent() { return m_checkSent; }
    QTimer &TimerSMSServerState() { return m_state; }

Q_SIGNALS:
    void changed();
    // The hourglass: true while a pass runs.
    void busyChanged(bool busy);
    void posted(const zarkel::PostResult &result);
    void readBack(const zarkel::ReadBackResult &result);

private:
    QTimer m_autoPost;
    QTimer m_checkSent;
    QTimer m_state;
    std::function<void()> m_applyUrl;
    QDateTime m_current;
    QDateTime m_lastAutoPost;
    double m_secsLeft = 30;
};

} // namespace zarkel
