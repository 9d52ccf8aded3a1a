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

// The central server address ("host" or "host:port") is kept per
// workstation: the option "ServerURL" (section "ZarkelOptions"), the same for
// every staff member who logs in there. While that is empty, the address an
// older set-up kept in the per-user settings store ("ZarkelServerURL",
// application = the host's Name, section "Zarkel") is used.
QString StoredServerURL(Program &p);
// Keeps the address for the workstation (and clears the per-user one, so
// that an emptied address stays empty).
void SaveServerURL(Program &p, const QString &address);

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
    int replies = 0;  // links to notices copied from the server (replies::ReadBackLinks)
    bool connected = false;
    bool error = false;        // the sent state could not be read back
    bool repliesError = false; // the replies could not (the sent state still was)
    bool skipped = false;
};

// The local rows read-back looks at: posted, unsent, not given up.
QString ReadBackSelectionQuery();

// One read-back tick (TimerCheckSMSServerSent). Traps its errors.
ReadBackResult ReadBackSentState();
} // namespace zarkel
