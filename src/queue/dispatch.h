#pragma once

// Dispatch: the pending SMSLog rows of this workstation go to the phone.

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <chrono>

namespace zarkel {

class PDU;

// How one pass ended, for callers that report it (the command line).
struct DispatchResult {
    int sent = 0;
    int failed = 0;
    int notSupported = 0;
    bool error = false;   // the pass ended on an error ("Error on send messages.")
    bool skipped = false; // another pass was running, so this one did not start
};

// One pass over the selected rows: new ones, or with ResendFailed those
// that failed on the day they were created or the day before.
// AllowAllProviders lifts the network check. Traps its errors.
DispatchResult SendQueuedMessages(bool AllowAllProviders, bool ResendFailed);

// Asks a running pass to end after the row in hand (for a shutdown).
void StopDispatch();

// True while a dispatch pass runs (it lets window events run between parts).
bool DispatchRunning();

// Hands one part to the modem connection; true when the phone accepted it.
bool SendPart(const QString &number, const QString &part);

// A whole number from low to high, from a generator seeded once.
int RandomInRange(int low, int high);

// Asks the host database object to connect again, ignoring any error.
void ReconnectDatabase();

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

// Sets msgRef and msgRef2 (after TotalMsgs): two values from 1 to 10; a long
// message never gets the pair of the long message before it, so a phone
// cannot join the parts of two consecutive messages.
void DrawReference(PDU &pdu);

// The selection of one pass (regular or resend of failed rows) and its bound
// values for today.
QString SelectionQuery(bool resendFailed);
QVariantList SelectionParams(const QDate &today);

// The pause between text-mode parts (3 seconds); the wait runs in the event loop.
void setTextModePartPause(std::chrono::milliseconds pause);
std::chrono::milliseconds textModePartPause();

} // namespace dispatch
} // namespace zarkel
