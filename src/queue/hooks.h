#pragma once

// Commands run on what happens to messages: a message received ("HookOnReceive"),
// a row sent ("HookOnSent"), a row failed or its outcome not known
// ("HookOnFailed"). The option holds a program and its arguments as written
// (split like a command line, quotes kept together; no shell). The command
// runs as this program's user with the message's fields in environment
// variables (ZARKEL_EVENT, ZARKEL_ROW_ID, ZARKEL_SENDER, ZARKEL_TO,
// ZARKEL_TEXT, ZARKEL_NOTICE_ID, ZARKEL_ADMISSION, ZARKEL_DOCTOR,
// ZARKEL_CONFIRMED), is started and left to run on the event loop (nothing
// waits for it), and is ended when it runs past "HookTimeoutSecs" (30 by
// default). A run that cannot start, fails or is cut logs one line.

#include <QMap>
#include <QString>

namespace zarkel {

class RecordSet;

namespace hooks {

enum class Event { Received, Sent, Failed, NotKnown };

// Starts the event's command, if one is set, with these variables (names
// without the ZARKEL_ prefix). Never throws.
void run(Event event, const QMap<QString, QString> &fields);

// A dispatch outcome for the row (an SMSLog record set on the row): its
// hook with the row's fields.
void rowOutcome(Event event, const RecordSet &row, const QString &to);

// Hook runs still going or waiting their turn in this process. At most
// four run at once; up to 1,000 more wait, and runs beyond those are left out
// (logged once per burst).
int running();

// Waits for the runs still going and waiting, each up to its limit, then
// ends what is left (logged), and forgets what it knew of this module's
// options. Called when the module ends, while its host is still there.
void finish();

} // namespace hooks
} // namespace zarkel
