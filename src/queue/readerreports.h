#pragma once

// Delivery reports: the message reference of every part sent with a status
// report asked for (option "RequestStatusReport"), and the status reports
// the phone hands back, matched to their part by reference and number and
// recorded in MessageReports and in the row's DeliveryStatus.

#include "modem/smsdecode.h"

#include <QString>
#include <QVariant>

namespace zarkel::reports {

// Keeps part partNo of partsTotal of SMSLog row smsLogId, sent to number,
// under the message reference the phone gave it (the connection's last
// one). Does nothing unless status reports are asked for and the part got a
// reference. Traps its errors (a flagged log line): the part has gone.
void partSent(const QVariant &smsLogId, const QString &number, int partNo, int partsTotal);

// Records a decoded SMS-STATUS-REPORT: the newest part with its reference
// and number gets the outcome, and its row's DeliveryStatus is brought up to
// date. A report that matches no part is kept as a row of its own, with a
// flagged log line. True when it matched.
bool record(const sms::DecodedPdu &report);

// The words of a row's delivery state from its parts' outcomes:
// "delivered 2026-12-24 10:15:00" (all parts), "failed (status 41) ..."
// (any part), else "pending".
QString deliveryStatus(const QStringList &statuses, const QList<int> &codes, const QDateTime &last);

} // namespace zarkel::reports
