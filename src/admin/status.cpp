#include "admin/status.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "core/program.h"
#include "core/recordset.h"
#include "modem/modemconnection.h"
#include "queue/dispatch.h"
#include "queue/replies.h"
#include "queue/smslog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QUuid>

namespace zarkel {
namespace {

// Rows waiting for dispatch: never sent, no outcome yet.
const QString kPending = QStringLiteral("SentDATE is null and (SendRemarks is null or SendRemarks "
                                        "= '')");

qint64 count(Program &p, const QString &where, const QVariantList &params = {})
{
    RecordSet rs;
    if (!p.db().opentablesql(
            rs, QStringLiteral("select count(*) as n from Zarkel.SMSLog where ") + where, params))
        throw Error(QStringLiteral("Cannot read Zarkel.SMSLog (is the database installed?)"));
    return rs.eof() ? 0 : rs.value(QStringLiteral("n")).toLongLong();
}

// A date column and a time column back into one moment.
QDateTime moment(const QVariant &date, const QVariant &time)
{
    const QDateTime d = date.toDateTime();
    if (!d.isValid())
        return {};
    const QDateTime t = time.toDateTime();
    return QDateTime(d.date(), t.isValid() ? t.time() : QTime(0, 0));
}

QString outcomeOf(const QString &remark)
{
    if (remark == smslog::remarkSent())
        return QStringLiteral("sent");
    if (remark == smslog::remarkFailed())
        return QStringLiteral("failed");
    if (remark == smslog::remarkRetried())
        return QStringLiteral("failed again");
    if (remark == smslog::remarkNotSupported())
        return QStringLiteral("not supported");
    return remark;
}

std::optional<StatusReport::Row> oneRow(Program &p, const QString &where, const QString &order)
{
    RecordSet rs;
    if (!p.db().opentablesql(
            rs, QStringLiteral("select ID, ToNumber, SendRemarks, SentDATE, SentTIME "
                               "from Zarkel.SMSLog where ") +
                    where + QStringLiteral(" order by ") + order + QStringLiteral(" limit 1")) ||
        rs.eof())
        return std::nullopt;
    StatusReport::Row r;
    r.id = rs.value(QStringLiteral("ID")).toLongLong();
    r.to = rs.field(QStringLiteral("ToNumber"));
    r.outcome = outcomeOf(rs.field(QStringLiteral("SendRemarks")));
    r.sentAt = moment(rs.value(QStringLiteral("SentDATE")), rs.value(QStringLiteral("SentTIME")));
    return r;
}

// Connects to the central server with the module's settings on a
// connection of its own, and closes it again.
void probeServer(clsThisClass &m, StatusReport &r)
{
    // As CheckServer: the address and the port together name the server.
    bool portOk = false;
    const int port = m.DBPort.trimmed().toInt(&portOk);
    if (m.DBPort.trimmed().isEmpty() || !portOk || port < 1 || port > 65535) {
        r.serverReachable = false;
        r.serverError = m.DBPort.trimmed().isEmpty()
                            ? QStringLiteral("the option DBPort is empty")
                            : QStringLiteral("the option DBPort \"%1\" is not a port number (1 "
                                             "to 65535)")
                                  .arg(m.DBPort);
        return;
    }
    const QString name = QStringLiteral("zarkel-status-") + QUuid::createUuid().toString();
    {
        QSqlDatabase con = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        con.setHostName(m.ServerURL);
        con.setPort(port);
        con.setDatabaseName(QStringLiteral("zarkel"));
        con.setUserName(m.ServerUser);
        con.setPassword(m.ServerPassword);
        con.setConnectOptions(QStringLiteral("connect_timeout=5;sslmode=prefer"));
        r.serverReachable = con.open();
        if (!*r.serverReachable) {
            r.serverError = con.lastError().text().trimmed();
            if (!m.ServerPassword.isEmpty())
                r.serverError.replace(m.ServerPassword, QStringLiteral("********"));
        }
        con.close();
    }
    QSqlDatabase::removeDatabase(name);
}

QString age(qint64 secs)
{
    if (secs < 120)
        return QStringLiteral("%1 s").arg(secs);
    if (secs < 2 * 3600)
        return QStringLiteral("%1 min").arg(secs / 60);
    if (secs < 2 * 86400)
        return QStringLiteral("%1 h").arg(secs / 3600);
    return QStringLiteral("%1 days").arg(secs / 86400);
}

QJsonValue rowJson(const std::optional<StatusReport::Row> &row)
{
    if (!row)
        return QJsonValue();
    QJsonObject o;
    o.insert(QStringLiteral("id"), row->id);
    o.insert(QStringLiteral("to"), row->to);
    o.insert(QStringLiteral("outcome"), row->outcome);
    o.insert(QStringLiteral("sent_at"),
             row->sentAt.isValid() ? QJsonValue(row->sentAt.toString(Qt::ISODate)) : QJsonValue());
    return o;
}

QString rowText(const StatusReport::Row &row)
{
    QString s = QStringLiteral("#%1 to %2: %3").arg(row.id).arg(row.to, row.outcome);
    if (row.sentAt.isValid())
        s += QStringLiteral(" at ") + row.sentAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return s;
}

} // namespace

StatusReport gatherStatus(clsThisClass &m, const StatusOptions &options)
{
    Program &p = m.Program_();
    StatusReport r;
    r.now = p.utils().now();
    const QDate today = r.now.date();
    const QVariantList todayRange = {QDateTime(today, QTime(0, 0)),
                                     QDateTime(today.addDays(1), QTime(0, 0))};

    // The queue.
    r.pending = count(p, kPending);
    r.failedToday = count(p,
                          QStringLiteral("SentDATE is null and SendRemarks like 'not able to "
                                         "send%' and CreateDATE >= ? and CreateDATE < ?"),
                          todayRange);
    r.notKnown = count(p, QStringLiteral("SentDATE is null and SendRemarks like 'outcome not "
                                         "known%'"));
    {
        RecordSet rs;
        if (p.db().opentablesql(rs, QStringLiteral("select CreateDATE, CreateTIME from "
                                                   "Zarkel.SMSLog where ") +
                                        kPending +
                                        QStringLiteral(" order by CreateDATE, CreateTIME, ID "
                                                       "limit 1")) &&
            !rs.eof()) {
            const QDateTime created = moment(rs.value(QStringLiteral("CreateDATE")),
                                             rs.value(QStringLiteral("CreateTIME")));
            if (created.isValid())
                r.oldestPendingSecs = qMax<qint64>(0, created.secsTo(r.now));
        }
    }
    r.lastAttempt = oneRow(p, QStringLiteral("SendRemarks is not null and SendRemarks <> ''"),
                           QStringLiteral("ID desc"));
    r.lastSent = oneRow(p, QStringLiteral("SentDATE is not null"),
                        QStringLiteral("SentDATE desc, SentTIME desc, ID desc"));

    // The senders, from the claims dispatch writes into the rows (a database
    // from before the claims has no such columns: not known).
    try {
        RecordSet rs;
        if (p.db().opentablesql(rs, QStringLiteral("select ClaimedBy, count(*) as n from "
                                                   "Zarkel.SMSLog where ClaimedBy is not null "
                                                   "and ClaimedBy <> '' "
                                                   "group by ClaimedBy order by ClaimedBy"))) {
            const QString me = SenderIdentity();
            QList<StatusReport::Sender> list;
            for (; !rs.eof(); rs.moveNext()) {
                StatusReport::Sender sender;
                sender.identity = rs.field(QStringLiteral("ClaimedBy"));
                sender.thisWorkstation = sender.identity == me;
                list.append(sender);
            }
            rs.close();
            for (StatusReport::Sender &sender : list) {
                sender.sent = count(p, QStringLiteral("ClaimedBy = ? and SentDATE is not null"),
                                    {sender.identity});
                sender.holding = count(p, QStringLiteral("ClaimedBy = ? and ClaimUntil >= ?"),
                                       {sender.identity, r.now});
                RecordSet last;
                if (p.db().opentablesql(last,
                                        QStringLiteral("select SentDATE, SentTIME from "
                                                       "Zarkel.SMSLog where ClaimedBy = ? and "
                                                       "SentDATE is not null order by SentDATE "
                                                       "desc, SentTIME desc limit 1"),
                                        {sender.identity}) &&
                    !last.eof())
                    sender.lastSent = moment(last.value(QStringLiteral("SentDATE")),
                                             last.value(QStringLiteral("SentTIME")));
            }
            r.senders = list;
        }
    } catch (const std::exception &) {
        r.senders.reset();
    }

    // Delivery reports of the rows sent today ("delivered …", "failed …",
    // "pending …" as the reader records them).
    try {
        RecordSet rs;
        if (p.db().opentablesql(rs,
                                QStringLiteral("select DeliveryStatus from Zarkel.SMSLog where "
                                               "SentDATE >= ? and SentDATE < ?"),
                                todayRange)) {
            StatusReport::Deliveries d;
            for (; !rs.eof(); rs.moveNext()) {
                const QString state = rs.field(QStringLiteral("DeliveryStatus"));
                if (state.startsWith(QLatin1String("delivered")))
                    ++d.delivered;
                else if (state.startsWith(QLatin1String("failed")))
                    ++d.failed;
                else if (state.startsWith(QLatin1String("pending")))
                    ++d.pending;
                else
                    ++d.noReport;
            }
            r.deliveries = d;
        }
    } catch (const std::exception &) {
        r.deliveries.reset();
    }

    // The central server.
    r.serverAddress = m.ServerURL;
    if (!m.ServerURL.isEmpty())
        probeServer(m, r);

    // The modem.
    if (options.checkModem) {
        ModemConnection &conn = m.modem();
        conn.loadSettings();
        const int timeout = conn.replyTimeout();
        conn.setReplyTimeout(options.modemTimeoutMs);
        r.modem = checkModemHealth(conn, r.now);
        conn.setReplyTimeout(timeout);
        r.modemSource = QStringLiteral("asked now");
    } else {
        r.modem = savedModemHealth(m);
        if (r.modem.known())
            r.modemSource = QStringLiteral("send window");
    }

    // What needs attention.
    if (r.failedToday > 0)
        r.attention
            << QStringLiteral("%1 message(s) created today could not be sent.").arg(r.failedToday);
    if (r.notKnown > 0)
        r.attention << QStringLiteral("%1 message(s) have an outcome that is not known: the "
                                      "phone took them but never answered. Ask the recipients "
                                      "or the network whether they arrived; `zarkel dispatch "
                                      "--resend-not-known` sends those of today and yesterday "
                                      "again.")
                           .arg(r.notKnown);
    try {
        if (const int overdue = replies::overdueCount(m.Program_()); overdue > 0)
            r.attention << QStringLiteral("%1 notice(s) have had no reply past the follow-up "
                                          "time: `zarkel replies --unanswered` lists them.")
                               .arg(overdue);
    } catch (const std::exception &) {
        // A database without the table of replies: nothing to say about them.
    }
    if (r.oldestPendingSecs && *r.oldestPendingSecs >= qint64(options.maxPendingAgeMins) * 60)
        r.attention << QStringLiteral("The oldest pending message has waited %1: is the send "
                                      "window running?")
                           .arg(age(*r.oldestPendingSecs));
    if (r.serverReachable && !*r.serverReachable)
        r.attention
            << QStringLiteral("The central server %1 cannot be reached.").arg(r.serverAddress);
    const QString problem = r.modem.problem();
    if (!problem.isEmpty())
        r.attention << problem;
    else if (r.modem.answered && r.modem.weakSignal())
        r.attention << QStringLiteral("The modem's signal is %1 (%2 of 31).")
                           .arg(r.modem.rssi == 99 ? QStringLiteral("gone")
                                                   : QStringLiteral("weak"))
                           .arg(r.modem.rssi);
    return r;
}

QJsonObject StatusReport::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("time"), now.toString(Qt::ISODate));
    QJsonObject q;
    q.insert(QStringLiteral("pending"), pending);
    q.insert(QStringLiteral("failed_today"), failedToday);
    q.insert(QStringLiteral("outcome_not_known"), notKnown);
    q.insert(QStringLiteral("oldest_pending_age_s"),
             oldestPendingSecs ? QJsonValue(*oldestPendingSecs) : QJsonValue());
    o.insert(QStringLiteral("queue"), q);
    o.insert(QStringLiteral("last_attempt"), rowJson(lastAttempt));
    o.insert(QStringLiteral("last_sent"), rowJson(lastSent));
    QJsonObject s;
    s.insert(QStringLiteral("configured"), !serverAddress.isEmpty());
    s.insert(QStringLiteral("address"),
             serverAddress.isEmpty() ? QJsonValue() : QJsonValue(serverAddress));
    s.insert(QStringLiteral("reachable"),
             serverReachable ? QJsonValue(*serverReachable) : QJsonValue());
    s.insert(QStringLiteral("error"),
             serverError.isEmpty() ? QJsonValue() : QJsonValue(serverError));
    o.insert(QStringLiteral("central_server"), s);
    QJsonObject modemJson = modem.toJson();
    modemJson.insert(QStringLiteral("source"),
                     modemSource.isEmpty() ? QJsonValue() : QJsonValue(modemSource));
    o.insert(QStringLiteral("modems"), QJsonArray{modemJson});
    if (senders) {
        QJsonArray list;
        for (const Sender &sender : *senders) {
            QJsonObject so;
            so.insert(QStringLiteral("identity"), sender.identity);
            so.insert(QStringLiteral("sent"), sender.sent);
            so.insert(QStringLiteral("holding"), sender.holding);
            so.insert(QStringLiteral("last_sent_at"),
                      sender.lastSent.isValid() ? QJsonValue(sender.lastSent.toString(Qt::ISODate))
                                                : QJsonValue());
            so.insert(QStringLiteral("this_workstation"), sender.thisWorkstation);
            list.append(so);
        }
        o.insert(QStringLiteral("senders"), list);
    } else {
        o.insert(QStringLiteral("senders"), QJsonValue());
    }
    if (deliveries) {
        QJsonObject d;
        d.insert(QStringLiteral("sent_today"), deliveries->delivered + deliveries->failed +
                                                   deliveries->pending + deliveries->noReport);
        d.insert(QStringLiteral("delivered"), deliveries->delivered);
        d.insert(QStringLiteral("failed"), deliveries->failed);
        d.insert(QStringLiteral("pending"), deliveries->pending);
        d.insert(QStringLiteral("no_report"), deliveries->noReport);
        o.insert(QStringLiteral("deliveries"), d);
    } else {
        o.insert(QStringLiteral("deliveries"), QJsonValue());
    }
    o.insert(QStringLiteral("attention"), QJsonArray::fromStringList(attention));
    o.insert(QStringLiteral("ok"), attention.isEmpty());
    return o;
}

QString StatusReport::text() const
{
    QString out;
    auto line = [&](const char *label, const QString &value) {
        out += QString::fromLatin1(label).leftJustified(12) + value + QLatin1Char('\n');
    };
    line("Time", now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    QString queue = QStringLiteral("%1 pending").arg(pending);
    if (oldestPendingSecs)
        queue += QStringLiteral(" (oldest %1)").arg(age(*oldestPendingSecs));
    queue += QStringLiteral(", %1 failed today").arg(failedToday);
    if (notKnown > 0)
        queue += QStringLiteral(", %1 of unknown outcome").arg(notKnown);
    line("Queue", queue);
    line("Last send", lastAttempt ? rowText(*lastAttempt) : QStringLiteral("none yet"));
    if (lastSent && (!lastAttempt || lastSent->id != lastAttempt->id))
        line("Last sent", rowText(*lastSent));
    if (serverAddress.isEmpty())
        line("Server", QStringLiteral("not configured"));
    else if (serverReachable.value_or(false))
        line("Server", serverAddress + QStringLiteral(": reachable"));
    else
        line("Server", serverAddress + QStringLiteral(": NOT reachable (%1)").arg(serverError));
    QString modemLine = modem.device.isEmpty() ? QString() : modem.device + QStringLiteral(": ");
    modemLine += modem.summary();
    if (modem.known())
        modemLine +=
            (modem.answered ? QStringLiteral("; last contact %1 (%2)")
                            : QStringLiteral("; checked %1 (%2)"))
                .arg(modem.checked.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), modemSource);
    else
        modemLine += QStringLiteral(" (no send window has reported it; --check-modem asks it)");
    line("Modem", modemLine);
    if (!senders) {
        line("Senders", QStringLiteral("not known (the queue has no claim columns yet: zarkel "
                                       "convert)"));
    } else if (senders->isEmpty()) {
        line("Senders", QStringLiteral("none has sent yet"));
    } else {
        const char *label = "Senders";
        for (const Sender &sender : *senders) {
            QString t = sender.identity;
            if (sender.thisWorkstation)
                t += QStringLiteral(" (this workstation)");
            t += QStringLiteral(": %1 sent").arg(sender.sent);
            if (sender.lastSent.isValid())
                t += QStringLiteral(", last contact ") +
                     sender.lastSent.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (sender.holding > 0)
                t += QStringLiteral(", holding %1 now").arg(sender.holding);
            line(label, t);
            label = "";
        }
    }
    if (!deliveries)
        line("Deliveries", QStringLiteral("not known (the queue has no delivery column yet: "
                                          "zarkel convert)"));
    else
        line("Deliveries",
             QStringLiteral("of today's sent: %1 delivered, %2 failed, %3 pending, %4 without a "
                            "report (RequestStatusReport asks for them)")
                 .arg(deliveries->delivered)
                 .arg(deliveries->failed)
                 .arg(deliveries->pending)
                 .arg(deliveries->noReport));
    if (attention.isEmpty()) {
        out += QStringLiteral("All is well.\n");
    } else {
        out += QStringLiteral("Needs attention:\n");
        for (const QString &a : attention)
            out += QStringLiteral("  - ") + a + QLatin1Char('\n');
    }
    return out;
}

} // namespace zarkel
