#pragma once

#include "core/types.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>

namespace zarkel {

// Writes one SMSLog row per recipient (the server copy first when the central
// server is connected, both numbered from its counter). True when every
// recipient was queued; false when it gave up on a server error.
bool QueueMessage(const MessageRecipients &Recipients, const SenderInfo &Sender,
                  const QString &SMSText, const QString &MessageTypeTPX,
                  const QString &MessageSubTypeTPX, const QString &RecordID1,
                  const QString &RecordID2, const QString &Corrected);

// Opens the host's browse window on SMSLog; Filter is an SQL condition with
// ? placeholders whose values are FilterParams.
void ShowMessageLog(const QString &Filter, const QVariantList &FilterParams,
                    const QString &Operation, const QString &WindowTitle);

// What one queue call wrote, for callers that report it (the command line).
struct QueuedRows {
    bool ok = true;              // QueueMessage's result
    QVariantList localIds;       // the local rows' IDs, in recipient order
    QList<qint32> serverNumbers; // their SMSServerRecID (0: not on the server)
};

// QueueMessage, also telling which rows it wrote.
QueuedRows QueueMessageRows(const MessageRecipients &Recipients, const SenderInfo &Sender,
                            const QString &SMSText, const QString &MessageTypeTPX,
                            const QString &MessageSubTypeTPX, const QString &RecordID1,
                            const QString &RecordID2, const QString &Corrected);

// True while copies on the central server wait for the host transaction
// they belong to (a queue call inside a caller's transaction): the server
// connection is in a transaction of its own until then.
bool ServerCopiesPending();

} // namespace zarkel
