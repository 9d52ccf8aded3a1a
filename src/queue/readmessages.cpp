#include "queue/readmessages.h"

#include "modem/atreply.h"

#include <QDateTime>
#include <QRegularExpression>

namespace zarkel::readmessages {

namespace {

// The header line of a text-mode row: a listing's entry
// (1,"REC UNREAD","+639171230004",,"26/12/25,10:15:00+32") or a message the
// phone handed over (+CMT: "+639171230004",,"26/12/25,10:15:00+32").
const QRegularExpression &headerLine()
{
    static const QRegularExpression re(
        QStringLiteral("^(?:\\d+,\"[A-Z ]+\",)?\"([^\"]*)\",[^,]*,\"([^\"]*)\""));
    return re;
}

// The phone's time, shown "2026-12-25 10:15:00" (empty when it is not one).
QString phoneTime(const QString &text)
{
    const auto t = at::textTimestamp(text);
    return t ? t->toString().left(19) : QString();
}

// A moment as the reader names it (ISO, "2026-12-25T10:15:00"), or the
// phone's "26/12/25,10:15:00+32", shown "2026-12-25 10:15:00".
QString moment(const QString &text)
{
    const QDateTime iso = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    if (iso.isValid())
        return iso.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString phone = phoneTime(text);
    return phone.isEmpty() ? text.trimmed() : phone;
}

} // namespace

View viewOf(const QString &name, const QString &message)
{
    View v;
    QString text = message;
    const qsizetype nl = message.indexOf(QLatin1Char('\n'));
    const QString first = (nl < 0 ? message : message.left(nl)).trimmed();
    const auto h = headerLine().match(first);
    if (h.hasMatch() && !phoneTime(h.captured(2)).isEmpty()) {
        v.header = first;
        text = nl < 0 ? QString() : message.mid(nl + 1);
        v.from = h.captured(1);
        v.received = phoneTime(h.captured(2));
    }
    v.text = text.trimmed();
    const QString n = name.trimmed();
    if (!n.isEmpty()) {
        const qsizetype space = n.indexOf(QLatin1Char(' '));
        v.from = space < 0 ? n : n.left(space);
        if (space >= 0)
            v.received = moment(n.mid(space + 1));
    }
    return v;
}

} // namespace zarkel::readmessages
