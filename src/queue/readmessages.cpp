#include "queue/readmessages.h"

#include <QDateTime>
#include <QRegularExpression>

namespace zarkel::readmessages {

namespace {

// 1,"REC UNREAD","+639171230004",,"26/12/25,10:15:00+32"
const QRegularExpression &headerLine()
{
    static const QRegularExpression re(
        QStringLiteral("^\\d+,\"[A-Z ]+\",\"([^\"]*)\",[^,]*,\"(\\d\\d)/(\\d\\d)/(\\d\\d),"
                       "(\\d\\d:\\d\\d:\\d\\d)[^\"]*\""));
    return re;
}

// A moment as the reader names it (ISO, "2026-12-25T10:15:00"), or the
// phone's "26/12/25,10:15:00+32", shown "2026-12-25 10:15:00".
QString moment(const QString &text)
{
    const QDateTime iso = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    if (iso.isValid())
        return iso.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    static const QRegularExpression phone(
        QStringLiteral("^(\\d\\d)/(\\d\\d)/(\\d\\d),(\\d\\d:\\d\\d:\\d\\d)"));
    const auto m = phone.match(text.trimmed());
    if (m.hasMatch())
        return QStringLiteral("20%1-%2-%3 %4")
            .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4));
    return text.trimmed();
}

} // namespace

View viewOf(const QString &name, const QString &message)
{
    View v;
    QString text = message;
    const qsizetype nl = message.indexOf(QLatin1Char('\n'));
    const QString first = (nl < 0 ? message : message.left(nl)).trimmed();
    const auto h = headerLine().match(first);
    if (h.hasMatch()) {
        v.header = first;
        text = nl < 0 ? QString() : message.mid(nl + 1);
        v.from = h.captured(1);
        v.received = QStringLiteral("20%1-%2-%3 %4")
                         .arg(h.captured(2), h.captured(3), h.captured(4), h.captured(5));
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
