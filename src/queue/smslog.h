#pragma once

// The SMSLog queue table: its name, the remarks dispatch writes, and how its
// split date columns hold a moment.

#include <QDateTime>
#include <QString>
#include <QVariant>

namespace zarkel::smslog {

// The local queue, through the host.
inline QString table()
{
    return QStringLiteral("Zarkel.SMSLog");
}

// SendRemarks values.
inline QString remarkSent()
{
    return QStringLiteral("sent");
}
inline QString remarkFailed()
{
    return QStringLiteral("not able to send");
}
inline QString remarkRetried()
{
    return QStringLiteral("not able to send,retried.");
}
// The phone took the text but gave no final answer (a time-out, the port
// lost), or the sender stopped while the phone had the part: it may have
// gone. Not sent again by a pass, nor by a resend of failed rows; a person
// decides (`zarkel dispatch --resend-not-known`).
inline QString remarkNotKnown()
{
    return QStringLiteral("outcome not known");
}
inline QString remarkNotSupported()
{
    return QStringLiteral("Subscriber not supported.");
}
inline QString remarkNotOnServer()
{
    return QStringLiteral("Rec not found in SMS Server");
}

// The zero day of the date columns: a time of day is stored on it.
inline QDate zeroDay()
{
    return QDate(1899, 12, 30);
}

// CreateDATE / SentDATE: the moment's date at midnight.
inline QDateTime dateColumn(const QDateTime &moment)
{
    return QDateTime(moment.date(), QTime(0, 0));
}

// CreateTIME / SentTIME: the moment's time of day (whole seconds) on the zero day.
inline QDateTime timeColumn(const QDateTime &moment)
{
    const QTime t = moment.time();
    return QDateTime(zeroDay(), QTime(t.hour(), t.minute(), t.second()));
}

// A date column and a time column (as read) back into one moment: invalid
// without a date, at 00:00 without a time.
inline QDateTime momentOf(const QVariant &dateValue, const QVariant &timeValue)
{
    const QDateTime d = dateValue.toDateTime();
    if (!d.isValid())
        return {};
    const QDateTime t = timeValue.toDateTime();
    return QDateTime(d.date(), t.isValid() ? t.time() : QTime(0, 0));
}

} // namespace zarkel::smslog
