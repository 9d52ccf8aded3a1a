#pragma once

#include <optional>

// Dispatch: the pending SMSLog rows of this workstation go to the phone.

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <chrono>
#include <functional>

namespace zarkel {

class ModemConnection;

class PDU;

// How one pass ended, for callers that report it (the command line, the
// send window).
struct DispatchResult {
    int sent = 0;
    int failed = 0;
    int notSupported = 0;
    int pending = 0;            // selected but left for a later pass (stop, silent modem)
    int notKnown = 0;           // the phone took a part but its answer never came
    bool portTrouble = false;   // the port could not be used (in use, lost, silent):
                                // the pass ended early, the rows not tried wait
    bool error = false;         // the pass ended on an error ("Error on send messages.")
    bool databaseError = false; // ... and that error came from the database
    bool modemSilent = false;   // the modem stopped answering: the pass ended early
    bool skipped = false;       // another pass (of this process or of another
                                // sender on this modem) was running: none started
    QString reason;             // one line: why something was not sent ("" when all was)
    // True when every selected row went out (or was refused by the network rules).
    bool allSent() const
    {
        return !error && !skipped && !modemSilent && !portTrouble && failed == 0 && pending == 0 &&
               notKnown == 0;
    }
};

// One pass over the selected rows: new ones, or with ResendFailed those
// that failed on the day they were created or the day before.
// AllowAllProviders lifts the network check. Traps its errors.
DispatchResult SendQueuedMessages(bool AllowAllProviders, bool ResendFailed);

namespace dispatch {
// Which rows a pass takes: new ones, those that failed, or those whose
// outcome is not known (sent again only when a person asks for it).
enum class Resend { None, Failed, NotKnown };
} // namespace dispatch
DispatchResult SendQueuedMessages(bool AllowAllProviders, dispatch::Resend what);

// Asks a running pass to end after the part in hand (for a shutdown): the
// row keeps how many parts went out, and the next pass goes on from there.
void StopDispatch();

// True while a dispatch pass runs (it lets window events run between parts).
bool DispatchRunning();

// Hands one part to the modem connection; true when the phone accepted it.
bool SendPart(const QString &number, const QString &part);

// A whole number from low to high, from a generator seeded once.
int RandomInRange(int low, int high);

// Asks the host database object to connect again, ignoring any error.
void ReconnectDatabase();

// True when the queue table answers a query (after a reconnect, say).
bool DatabaseReachable();

// Who sends: this workstation, its modem and the instance id of the
// sender's runtime directory ("host:/dev/ttyUSB0@3f2a9c1d"), written into
// the rows it claims and sends. Two machines made from one disk image
// differ in the instance; a restart on one machine keeps it. A pass that
// does not hold its sender lock names itself with its run's id instead
// (claim::runInstance).
QString SenderIdentity();
// Its part before the "@": this workstation and the modem as modem's
// settings name it ("host:/dev/ttyUSB0", "host:port 3" when the device does
// not resolve); the first form is of the module's modem.
QString SenderHostDevice();
QString SenderHostDevice(const ModemConnection &modem, const QString &modemPort);

// Whether a sender process of this machine holds the lock of the modem on
// device now (claim::SenderLock::heldOnThisMachine).
std::optional<bool> SenderRunning(const QString &device);

namespace dispatch {

// The number in the international form: a leading "0" dropped, then "+"
// before "63", or "+63" before anything longer than 4 characters.
QString NormaliseNumber(const QString &number);

// The three characters after "+63" (shorter or empty for short numbers).
QString NetworkPrefix(const QString &normalised);

// Text search as the checks use it: needle occurs in haystack; an empty
// needle occurs in any non-empty haystack. Case-sensitive.
bool occursIn(const QString &needle, const QString &haystack);

// May the normalised number be sent to (the network check)?
bool MayBeSent(const QString &normalised, const QString &companyTPX, bool allowAllProviders,
               const QString &useOnlyNumbersStartWith, const QString &companyAllowAllNumbers);

// The text the phone gets: the sender line for composed messages, the
// signature for the others, the bare text to the service numbers; never empty.
QString BuildText(const QString &smsText, const QString &messageType, const QString &fromUserId,
                  const QString &fromSubscriberNum, const QString &companyName,
                  const QString &normalised);

// Number of parts of a multipart PDU-mode message (0: sent whole or in text
// mode). A PDU-mode text is multipart when it takes more than 160 septets.
int TotalParts(const QString &text, qint16 usePdu, bool ucs2 = true);

// The parts the text is cut into (cutMessage of the modem link): whole up to
// 160 septets, else parts of 152 septets in PDU mode and 158 in text mode; a
// text the GSM alphabet cannot carry (with ucs2) whole up to 70 UTF-16
// units, else in parts of 67 (PDU mode) or 70.
QStringList CutParts(const QString &text, qint16 usePdu, bool ucs2 = true);

// Sets msgRef and msgRef2 (after TotalMsgs) from the row's ID: each from 1
// to 255, the pair differing for any two rows less than 65025 apart, so
// that consecutive long messages (from any process) never share it, and a
// message resumed after a stop keeps the reference of its first parts.
// A UCS-2 message (MsgUCS2 set before) carries an 8-bit reference: the row
// ID mod 256, so two such messages share one only 256 rows apart.
void SetReference(PDU &pdu, qint64 rowId);

// The where clause of a pass's selection (new rows, failed ones, or those
// whose outcome is not known) and its two bound values for today.
QString SelectionCondition(Resend what);
QVariantList SelectionParams(const QDate &today);

// Where a pass is: before each part goes to the phone, the listener (one,
// set by the send window) hears which part of which message; messages is
// how many waited when the pass began.
struct Progress {
    qint64 id = 0;
    int part = 0;
    int parts = 0;
    int message = 0;
    int messages = 0;
};
void setProgressListener(std::function<void(const Progress &)> listener);

// How long a claim holds without being renewed (2 minutes; renewed before
// every part). A sender that died loses its rows to others when it runs out.
void setClaimLease(std::chrono::seconds lease);
std::chrono::seconds claimLease();

// When the outcome of a message the phone got cannot be written, the pass
// reconnects and tries again every interval until budget has passed (30 s,
// each 1 s), then ends; the outcome is kept and written first by the next
// pass of this process.
void setRecordRetry(std::chrono::milliseconds budget, std::chrono::milliseconds interval);
std::chrono::milliseconds recordRetryBudget();
std::chrono::milliseconds recordRetryInterval();
// Outcomes kept that way, waiting for the database (in this process; a copy
// stays in the workstation's settings store for the sender's next process).
int unrecordedOutcomes();
// What the end of the process loses: the outcomes held in memory. The copy
// in the settings store stays for the next pass.
void forgetUnrecordedOutcomes();

// The pause between text-mode parts (3 seconds); the wait runs in the event loop.
void setTextModePartPause(std::chrono::milliseconds pause);
std::chrono::milliseconds textModePartPause();

} // namespace dispatch
} // namespace zarkel
