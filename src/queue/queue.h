#pragma once

#include "core/types.h"

#include <QString>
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

} // namespace zarkel
