/*
 * Collects the state of the message queue, the senders, the modem and the central server into a
 * StatusReport, and renders it as JSON or plain text. gatherStatus takes the time once into r.now,
 * so that the day's range and the ages agree with one another, and fills the report step by step;
 * its last step turns the findings into the attention list. toJson and text run no queries of
 * their own and both take an empty attention list to mean that all is well. Several optional
 * members keep "not known" apart from zero or false, and the attention tests depend on that
 * difference.
 */
#include "admin/status.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "core/program.h"
#include "core/recordset.h"
#include "modem/modemconnection.h"
#include "queue/dispatch.h"
#include "queue/replies.h"
#include "queue/smslog.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QTimeZone>
#include <QUuid>
#include <sys/stat.h>
#include <unistd.h>

namespace zarkel {
namespace {

// Rows waiting for dispatch: never sent, no outcome yet.
const QString kPending = QStringLiteral("SentDATE is null and (SendRemarks is null or SendRemarks "
                                        "= '')");

// The where text becomes part of the SQL, so it has to be fixed text with "?" for the values,
// which travel in params. A query that does not open throws: the plain queue counts in
// gatherStatus let that end the whole report, while the sender block catches it and reports its
// part as not known.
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
    // The day comes from the first column and the clock time from the second, whose own date part
    // is ignored: the 3rd at 00:00 together with some day at 14:05 gives the 3rd at 14:05. Without
    // a valid date the result is invalid, and callers test for that; without a valid time it is
    // midnight.
    const QDateTime d = date.toDateTime();
    if (!d.isValid())
        return {};
    const QDateTime t = time.toDateTime();
    return QDateTime(d.date(), t.isValid() ? t.time() : QTime(0, 0));
}

// Translates the remarks by exact match. Any other remark is passed on as stored, so an unfamiliar
// one still shows up in the report in its own words.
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

// Returns the first row under the given order, so the order has to put the wanted row first.
// Nothing is returned both when no row matches and when the query does not open; the caller cannot
// tell these apart, but unlike count() this function raises no Error for it.
std::optional<StatusReport::Row> oneRow(Program &p, const QString &where, const QString &order,
                                        const QVariantList &params = {})
{
    RecordSet rs;
    if (!p.db().opentablesql(rs,
                             QStringLiteral("select ID, ToNumber, SendRemarks, SentDATE, SentTIME "
                                            "from Zarkel.SMSLog where ") +
                                 where + QStringLiteral(" order by ") + order +
                                 QStringLiteral(" limit 1"),
                             params) ||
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
    // The TLS mode is reported whether or not the address reads.
    r.serverSslMode = m.serverSslMode();
    r.serverVerified = m.serverVerified();
    // Qt keeps connections in a registry by name, and adding one under a name in use replaces the
    // earlier one. The random part keeps this probe away from the program's other connections.
    const QString name = QStringLiteral("zarkel-status-") + QUuid::createUuid().toString();
    {
        // The block ends con's life before removeDatabase() below. Qt expects no QSqlDatabase
        // object for a connection to be left when it is removed, and warns that the connection is
        // still in use otherwise.
        QSqlDatabase con = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        QString problem;
        QString library;
        r.serverReachable = m.openServerConnection(con, {}, &problem, &library);
        if (!*r.serverReachable) {
            // The module's own wording comes first and the client library's text is only added
            // when there is one, so the message never ends in empty brackets.
            r.serverError = problem;
            if (!library.isEmpty())
                r.serverError +=
                    QStringLiteral(" (the database client said: ") + library + QLatin1Char(')');
        }
        con.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// Each unit is kept until two of the next are full, which avoids a coarse "1 h" or a wrong plural
// "1 days": 119 gives "119 s", 120 gives "2 min", 7199 gives "119 min" and 7200 gives "2 h". The
// division drops the remainder, so 7100 seconds read "118 min".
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

// No row becomes a JSON null. A row that was tried but never sent keeps its object, with null only
// for sent_at.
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
    // The number and the outcome go in with a single arg() call, which fills both places at once,
    // so a "%3" inside the number would not be taken for a placeholder.
    QString s = QStringLiteral("#%1 to %2: %3").arg(row.id).arg(row.to, row.outcome);
    if (row.sentAt.isValid())
        s += QStringLiteral(" at ") + row.sentAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return s;
}

} // namespace

// The steps build on each other: matching the senders needs the host device name, sendsHere needs
// the senders, the lock is looked up by devicePath, and the attention list reads all of them and
// so stays last. An Error from the first counts leaves the function; the sender, delivery and
// reply queries have their own catch blocks and cost only their part of the report.
StatusReport gatherStatus(clsThisClass &m, const StatusOptions &options)
{
    Program &p = m.Program_();
    StatusReport r;
    r.now = p.utils().now();
    const QDate today = r.now.date();
    // A half-open range, from today's midnight up to but not including tomorrow's, so a value at
    // midnight belongs to exactly one day. Comparing the bare column with two bounds also lets an
    // index on it be used.
    const QVariantList todayRange = {QDateTime(today, QTime(0, 0)),
                                     QDateTime(today.addDays(1), QTime(0, 0))};

    // The queue.
    r.pending = count(p, kPending);
    // Goes by the day of creation, because these rows have no sent date to go by. A message
    // created yesterday that failed today is therefore not in this count.
    r.failedToday = count(p,
                          QStringLiteral("SentDATE is null and SendRemarks like 'not able to "
                                         "send%' and CreateDATE >= ? and CreateDATE < ?"),
                          todayRange);
    r.notKnown = count(p, QStringLiteral("SentDATE is null and SendRemarks like 'outcome not "
                                         "known%'"));
    // The condition and its parameters come from dispatch itself, so the number agrees with what
    // the resend command would pick. notKnown above has no limit on age and can be larger; only
    // this narrower count raises an attention line.
    r.notKnownResendable = count(p, dispatch::SelectionCondition(dispatch::Resend::NotKnown),
                                 dispatch::SelectionParams(today));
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
            // A creation time ahead of this host's clock gives 0 instead of a negative age:
            // created 10:00:30, now 10:00:10, counts as 0 seconds. If the time cannot be read the
            // age stays unset, and the waiting-time warnings below stay silent.
            if (created.isValid())
                r.oldestPendingSecs = qMax<qint64>(0, created.secsTo(r.now));
        }
    }
    // This is the highest ID with an outcome, so the newest message that was tried, which need not
    // be the one tried last when an older message is sent again.
    r.lastAttempt = oneRow(p, QStringLiteral("SendRemarks is not null and SendRemarks <> ''"),
                           QStringLiteral("ID desc"));
    // The last day anything was sent (the index's end), then that day's last.
    {
        RecordSet rs;
        // max() returns one row even when nothing was ever sent, with a null in it, so testing
        // eof() alone would not be enough.
        if (p.db().opentablesql(rs,
                                QStringLiteral("select max(SentDATE) as d from Zarkel.SMSLog")) &&
            !rs.eof() && !rs.value(QStringLiteral("d")).isNull()) {
            const QDateTime day = rs.value(QStringLiteral("d")).toDateTime();
            if (day.isValid())
                r.lastSent = oneRow(p, QStringLiteral("SentDATE >= ? and SentDATE < ?"),
                                    QStringLiteral("SentDATE desc, SentTIME desc, ID desc"),
                                    {smslog::dateColumn(day), smslog::dateColumn(day.addDays(1))});
        }
    }

    // This workstation's modem, as its options name it (without opening it).
    ModemConnection &conn = m.modem();
    // The options are loaded before devicePath() and SenderHostDevice() are asked, since both
    // answer from this connection.
    conn.loadSettings();
    try {
        r.devicePath = conn.devicePath();
    } catch (const std::exception &e) {
        // devicePath stays empty in this case, which also keeps the stat() checks and the lock
        // query below from running, so this text survives as the reported problem.
        r.deviceProblem = describe(e);
    }
    // As the senders name it in the rows they claim.
    const QString hostDevice = SenderHostDevice(conn, m.ModemPort);

    // The senders, from the claims dispatch writes into the rows (a database
    // from before the claims has no such columns: not known). Each query is
    // an index range: the senders' names one by one (SMSLog_bySender), each
    // one's rows sent today and its last, and the rows claimed now
    // (SMSLog_byClaim).
    try {
        RecordSet rs;
        // The recursion hops from name to name instead of reading every row. With rows claimed by
        // a, a and b it yields a, then b (the smallest name above a), then null, where it stops;
        // the outer select drops the null. If the query does not open, r.senders stays unset,
        // which means not known, while an empty list means that nobody has claimed a row.
        if (p.db().opentablesql(
                rs, QStringLiteral("with recursive s(id) as (select min(ClaimedBy) from "
                                   "Zarkel.SMSLog where ClaimedBy > '' union all select (select "
                                   "min(ClaimedBy) from Zarkel.SMSLog where ClaimedBy > s.id) "
                                   "from s where s.id is not null) select id from s where id is "
                                   "not null"))) {
            QList<StatusReport::Sender> list;
            for (; !rs.eof(); rs.moveNext()) {
                StatusReport::Sender sender;
                // With hostDevice H, the identities "H@1", "H@2" and plain "H" all belong to this
                // workstation. The cut is made at the last "@", so one that is part of H itself
                // does no harm.
                sender.identity = rs.field(QStringLiteral("id"));
                // Any instance of this machine's modem (the service's, or one
                // run by hand, each keeps its own instance id).
                sender.thisWorkstation =
                    sender.identity.left(sender.identity.lastIndexOf(QLatin1Char('@'))) ==
                        hostDevice ||
                    sender.identity == hostDevice;
                list.append(sender);
            }
            // All names are in the list by now, so this query is finished before the queries for
            // each sender start.
            rs.close();
            for (StatusReport::Sender &sender : list) {
                // This relies on ClaimedBy staying in the row after the message was sent; clearing
                // it together with the lease would bring the count to zero.
                sender.sentToday = count(p,
                                         QStringLiteral("ClaimedBy = ? and SentDATE >= ? and "
                                                        "SentDATE < ?"),
                                         {sender.identity, todayRange[0], todayRange[1]});
                RecordSet last;
                // ClaimedBy is the same in every matching row, so ordering by it changes nothing
                // in the result. It lines the order up with an index that begins with that column,
                // which can then deliver the last row directly.
                if (p.db().opentablesql(last,
                                        QStringLiteral("select SentDATE, SentTIME from "
                                                       "Zarkel.SMSLog where ClaimedBy = ? and "
                                                       "SentDATE is not null order by ClaimedBy "
                                                       "desc, SentDATE desc, SentTIME desc limit "
                                                       "1"),
                                        {sender.identity}) &&
                    !last.eof())
                    sender.lastSent = moment(last.value(QStringLiteral("SentDATE")),
                                             last.value(QStringLiteral("SentTIME")));
            }
            // A claim's lease is cleared when its outcome is written: the rows
            // with one are those in flight (or left by a sender that stopped).
            // Leases are in UTC, judged as the senders judge them: on the
            // server's clock with PostgreSQL, on this host's with SQLite.
            const bool pg = p.db().sqlDialect() == QLatin1String("postgresql");
            // Parameters are bound in the order of their "?" in the SQL text. With SQLite the one
            // in the select list (the current UTC time) stands before the one in the where clause;
            // with PostgreSQL the server's now() takes its place and only the where value is left.
            QVariantList params;
            if (!pg)
                params << r.now.toUTC();
            // A floor far below any lease in use. The comparison is there to leave out rows whose
            // ClaimUntil is null, in the form of a range that the index can serve.
            params << QDateTime(QDate(1900, 1, 1), QTime(0, 0));
            RecordSet claims;
            if (p.db().opentablesql(
                    claims,
                    QStringLiteral("select ClaimedBy, ClaimUntil, case when ClaimUntil >= %1 then "
                                   "1 else 0 end as live from Zarkel.SMSLog where ClaimUntil >= ?")
                        .arg(pg ? QStringLiteral("(now() at time zone 'UTC')")
                                : QStringLiteral("?")),
                    params)) {
                for (; !claims.eof(); claims.moveNext()) {
                    const QString who = claims.field(QStringLiteral("ClaimedBy"));
                    const QDateTime stored =
                        claims.value(QStringLiteral("ClaimUntil")).toDateTime();
                    // The stored value is UTC but may not be marked as such, so its date and time
                    // are read again as UTC and then turned into local time for display. In a zone
                    // eight hours ahead, a stored 04:00 becomes 12:00.
                    const QDateTime until =
                        QDateTime(stored.date(), stored.time(), QTimeZone::utc()).toLocalTime();
                    // Whether the lease still runs is taken from the query and not worked out from
                    // until and r.now, so that with PostgreSQL a difference between this host's
                    // clock and the server's cannot change the verdict.
                    const bool live = claims.value(QStringLiteral("live")).toInt() == 1;
                    // A sender that made its first claim after the list of names was read matches
                    // none of them, and its rows are left out of this report.
                    for (StatusReport::Sender &sender : list) {
                        if (sender.identity != who)
                            continue;
                        if (live)
                            ++sender.holding;
                        else
                            ++sender.pastLease;
                        // Keeps the latest end among all of the sender's leases, running or past:
                        // 12:01 and 12:05 give 12:05.
                        if (!sender.holdingUntil.isValid() || until > sender.holdingUntil)
                            sender.holdingUntil = until;
                    }
                }
            }
            // The list is handed over only once every query on it has come through, so a report
            // does not show senders with half of their numbers.
            r.senders = list;
        }
    } catch (const std::exception &) {
        r.senders.reset();
    }

    // Delivery reports of the rows sent today ("delivered …", "failed …",
    // "pending …" as the reader records them), counted in the index
    // SMSLog_bySent.
    try {
        RecordSet rs;
        // Only the first word of the status counts, so the lengths 9, 6 and 7 have to match the
        // words they are compared with. A null status equals none of them and falls to 'n'. "group
        // by 1" groups by the first selected column, the letter.
        if (p.db().opentablesql(
                rs,
                QStringLiteral("select case when substr(DeliveryStatus, 1, 9) = 'delivered' then "
                               "'d' when substr(DeliveryStatus, 1, 6) = 'failed' then 'f' when "
                               "substr(DeliveryStatus, 1, 7) = 'pending' then 'p' else 'n' end "
                               "as k, count(*) as n from Zarkel.SMSLog where SentDATE >= ? and "
                               "SentDATE < ? group by 1"),
                todayRange)) {
            StatusReport::Deliveries d;
            for (; !rs.eof(); rs.moveNext()) {
                const QString k = rs.field(QStringLiteral("k"));
                // The conditional expression picks the counter itself, not a copy of its value,
                // and the addition goes to that counter. Any letter other than d, f and p lands in
                // noReport.
                const qint64 n = rs.value(QStringLiteral("n")).toLongLong();
                (k == QLatin1String("d")   ? d.delivered
                 : k == QLatin1String("f") ? d.failed
                 : k == QLatin1String("p") ? d.pending
                                           : d.noReport) += n;
            }
            r.deliveries = d;
        }
    } catch (const std::exception &) {
        r.deliveries.reset();
    }

    // The central server.
    r.serverAddress = m.ServerURL;
    // Without an address no probe is made and serverReachable stays unset. The attention list,
    // toJson and text all treat that as not configured and not as a failure.
    if (!m.ServerURL.isEmpty())
        probeServer(m, r);

    // The modem: asked now, or the send window's record with its age; and
    // what can be told without the port (the device is there, is a serial
    // device, this account may open it).
    r.sendsHere = !conn.modemDevice().trimmed().isEmpty();
    // A workstation with a blank modem option still counts as sending if one of the known senders
    // carries its name.
    if (r.senders)
        for (const StatusReport::Sender &sender : *r.senders)
            r.sendsHere = r.sendsHere || sender.thisWorkstation;
    if (options.checkModem) {
        // The connection belongs to the module and is used by others too, so the status check's
        // own reply timeout applies to this one question and the former value is put back.
        const int timeout = conn.replyTimeout();
        conn.setReplyTimeout(options.modemTimeoutMs);
        r.modem = checkModemHealth(conn, r.now);
        conn.setReplyTimeout(timeout);
        r.modemSource = QStringLiteral("asked now");
    } else {
        r.modem = savedModemHealth(m);
        if (r.modem.known()) {
            r.modemSource = QStringLiteral("send window");
            // A record is stale once it is older than two reporting intervals, so a single late
            // report raises no alarm. An interval of 60 makes it stale after 120 seconds; a record
            // without an interval is given 300 and so 600 seconds.
            const qint64 interval = r.modem.intervalSecs > 0 ? r.modem.intervalSecs : 300;
            r.modemStale = r.modem.checked.secsTo(r.now) > 2 * interval;
        }
    }
    bool deviceUnopenable = false; // there and a serial device, but not for this account
    if (!r.devicePath.isEmpty()) {
        // The tests go from the basic to the specific and the first that fails names the problem:
        // the path exists, it is a character device, this account may read and write it. stat()
        // follows symbolic links, so a link to the port is judged by its target.
        struct stat st = {};
        const QByteArray path = QFile::encodeName(r.devicePath);
        if (::stat(path.constData(), &st) != 0)
            r.deviceProblem = QStringLiteral("The modem's device %1 is not there (is the modem "
                                             "plugged in, and is ModemDevice right?).")
                                  .arg(r.devicePath);
        else if (!S_ISCHR(st.st_mode))
            r.deviceProblem =
                QStringLiteral("The modem's device %1 is not a serial device (not a character "
                               "device).")
                    .arg(r.devicePath);
        else if (::access(path.constData(), R_OK | W_OK) != 0) {
            // Kept apart from the other two problems because a running sender makes this one
            // harmless: the device works, only this account cannot use it.
            deviceUnopenable = true;
            // The mask leaves the permission bits, printed as four octal digits: a mode of 020660
            // shows as 0660.
            r.deviceProblem = QStringLiteral("This account cannot open the modem's device %1 "
                                             "(mode %2, group %3): the service account must be "
                                             "in the device's group.")
                                  .arg(r.devicePath)
                                  .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))
                                  .arg(QFileInfo(r.devicePath).group());
        }
    }
    // The modem lock: held (1), not held (0), not known (-1).
    int lockHeld = -1;
    // An empty optional from SenderRunning(), like an empty path, leaves -1, so "could not find
    // out" is never mistaken for "nobody holds it".
    if (!r.devicePath.isEmpty())
        if (const std::optional<bool> held = SenderRunning(r.devicePath))
            lockHeld = *held ? 1 : 0;
    // Either sign is enough for running: the lock is held, or the send window reported recently. A
    // recent report thus outweighs a lock found free. When the modem was asked directly there is
    // no such report, and the lock alone decides. With neither a sign nor a free lock,
    // senderRunning stays unset.
    const bool healthFresh = r.modemSource == QLatin1String("send window") && !r.modemStale;
    if (lockHeld == 1 || healthFresh)
        r.senderRunning = true;
    else if (lockHeld == 0)
        r.senderRunning = false;

    // What needs attention.
    if (r.failedToday > 0)
        r.attention
            << QStringLiteral("%1 message(s) created today could not be sent.").arg(r.failedToday);
    // Older ones no command can send again any more: the Queue line counts
    // them, and they keep no check red for ever.
    if (r.notKnownResendable > 0)
        r.attention << QStringLiteral("%1 message(s) have an outcome that is not known "
                                      "(created today or yesterday): the phone took them but "
                                      "never answered. Ask the recipients or the network "
                                      "whether they arrived; `zarkel dispatch "
                                      "--resend-not-known` sends them again.")
                           .arg(r.notKnownResendable);
    try {
        if (const int overdue = replies::overdueCount(m.Program_()); overdue > 0)
            r.attention << QStringLiteral("%1 notice(s) have had no reply past the follow-up "
                                          "time: `zarkel replies --unanswered` lists them.")
                               .arg(overdue);
    } catch (const std::exception &) {
        // A database without the table of replies: nothing to say about them.
    }
    // Only one of the two warnings appears, the one for the overall limit first: with 30 minutes
    // allowed it comes from 1800 seconds on. The shorter grace period applies only when
    // senderRunning is known to be false, since an unset optional does not equal false; without
    // that knowledge nothing is claimed about the sender.
    if (r.oldestPendingSecs && *r.oldestPendingSecs >= qint64(options.maxPendingAgeMins) * 60)
        r.attention << QStringLiteral("The oldest pending message has waited %1: is the send "
                                      "window running?")
                           .arg(age(*r.oldestPendingSecs));
    else if (r.sendsHere && r.pending > 0 && r.senderRunning == false && r.oldestPendingSecs &&
             *r.oldestPendingSecs >= options.noSenderGraceSecs)
        r.attention << QStringLiteral("%1 message(s) wait and no sender runs on this "
                                      "workstation's modem: is the send window running?")
                           .arg(r.pending);
    if (r.senders)
        for (const StatusReport::Sender &sender : *r.senders) {
            // A lease that has run out is reported for a sender on any workstation. One still
            // running is only reported for this workstation, because only here can the free lock
            // show that nobody is behind it. The test uses lockHeld and not senderRunning, which a
            // recent report can set to true even though the lock is free.
            if (sender.pastLease > 0)
                r.attention << QStringLiteral("The sender %1 stopped while sending: the lease of "
                                              "%2 message(s) it holds ran out at %3 (another "
                                              "sender, or this one started again, takes them "
                                              "over).")
                                   .arg(sender.identity)
                                   .arg(sender.pastLease)
                                   .arg(sender.holdingUntil.toString(
                                       QStringLiteral("yyyy-MM-dd HH:mm:ss")));
            else if (sender.thisWorkstation && sender.holding > 0 && lockHeld == 0)
                r.attention << QStringLiteral("The sender %1 of this workstation does not run "
                                              "but holds %2 message(s) until %3: it stopped "
                                              "while sending.")
                                   .arg(sender.identity)
                                   .arg(sender.holding)
                                   .arg(sender.holdingUntil.toString(
                                       QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        }
    if (r.serverReachable && !*r.serverReachable)
        r.attention
            << QStringLiteral("The central server %1 cannot be reached.").arg(r.serverAddress);
    // This follows from the settings read before the connection attempt, so it is raised whether
    // or not the server answered. Without an address those members were never filled in, hence the
    // first test.
    if (!r.serverAddress.isEmpty() && !r.serverVerified)
        r.attention << QStringLiteral("The central server's certificate is not checked "
                                      "(ServerSslMode %1): the login could go to a server "
                                      "posing as it. Set ServerSslMode to verify-full.")
                           .arg(r.serverSslMode);
    // A device that is not there or not a serial port needs attention; one
    // this account cannot open only when no sender runs (a monitoring
    // account need not open it).
    const bool deviceMissing = !r.deviceProblem.isEmpty() && !deviceUnopenable;
    // An unset senderRunning is not equal to true, so here doubt counts as not running, the
    // opposite of the test on waiting messages above. A workstation that does not send gets no
    // attention line for its device, though the problem still appears in the modem part of the
    // report.
    if (r.sendsHere && !r.deviceProblem.isEmpty() && (deviceMissing || r.senderRunning != true))
        r.attention << r.deviceProblem;
    // A stale record is not judged by its content: an old fault or weak signal may be long gone,
    // so only its age is reported. A held lock silences even that, as it shows that a sender is
    // alive.
    if (r.modemStale) {
        if (r.sendsHere && lockHeld != 1)
            r.attention << QStringLiteral("The send window has not reported the modem since %1 "
                                          "(%2 ago): is it running?")
                               .arg(r.modem.checked.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                    age(r.modem.checked.secsTo(r.now)));
    } else {
        // When the device is missing and the modem gave no answer, the device's own line already
        // covers the cause and a second one is left out. The signal is looked at only when there
        // is no such problem.
        const QString problem = r.modem.problem();
        if (!problem.isEmpty() && !(deviceMissing && !r.modem.answered))
            r.attention << problem;
        else if (r.modem.answered && r.modem.weakSignal())
            r.attention << QStringLiteral("The modem's signal is %1 (%2 of 31).")
                               .arg(r.modem.rssi == 99 ? QStringLiteral("gone")
                                                       : QStringLiteral("weak"))
                               .arg(r.modem.rssi);
    }
    return r;
}

// What is not known is written as null and not left out, so a reader finds the same top-level keys
// in every report.
QJsonObject StatusReport::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("time"), now.toString(Qt::ISODate));
    QJsonObject q;
    q.insert(QStringLiteral("pending"), pending);
    q.insert(QStringLiteral("failed_today"), failedToday);
    q.insert(QStringLiteral("outcome_not_known"), notKnown);
    q.insert(QStringLiteral("outcome_not_known_resendable"), notKnownResendable);
    q.insert(QStringLiteral("oldest_pending_age_s"),
             oldestPendingSecs ? QJsonValue(*oldestPendingSecs) : QJsonValue());
    o.insert(QStringLiteral("queue"), q);
    o.insert(QStringLiteral("last_attempt"), rowJson(lastAttempt));
    o.insert(QStringLiteral("last_sent"), rowJson(lastSent));
    QJsonObject s;
    // Tells "no server set up" apart from "set up but not reached". Without an address the tls and
    // verified values are null, because the probe that fills them did not run.
    s.insert(QStringLiteral("configured"), !serverAddress.isEmpty());
    s.insert(QStringLiteral("address"),
             serverAddress.isEmpty() ? QJsonValue() : QJsonValue(serverAddress));
    s.insert(QStringLiteral("reachable"),
             serverReachable ? QJsonValue(*serverReachable) : QJsonValue());
    s.insert(QStringLiteral("tls"),
             serverAddress.isEmpty() ? QJsonValue() : QJsonValue(serverSslMode));
    s.insert(QStringLiteral("verified"),
             serverAddress.isEmpty() ? QJsonValue() : QJsonValue(serverVerified));
    s.insert(QStringLiteral("error"),
             serverError.isEmpty() ? QJsonValue() : QJsonValue(serverError));
    o.insert(QStringLiteral("central_server"), s);
    // The modem's own JSON is the base, and insert() replaces a key that is already there, so the
    // keys added below win over any of the same name.
    QJsonObject modemJson = modem.toJson();
    modemJson.insert(QStringLiteral("source"),
                     modemSource.isEmpty() ? QJsonValue() : QJsonValue(modemSource));
    // A stale record is shown for what it was, marked as no longer known.
    modemJson.insert(QStringLiteral("stale"), modemStale);
    modemJson.insert(QStringLiteral("age_s"),
                     modem.known() ? QJsonValue(qMax<qint64>(0, modem.checked.secsTo(now)))
                                   : QJsonValue());
    // A missing key reads as an empty string here, so both a blank and an absent device name fall
    // back on the path from the settings.
    if (modemJson.value(QStringLiteral("device")).toString().isEmpty())
        modemJson.insert(QStringLiteral("device"), devicePath);
    modemJson.insert(QStringLiteral("device_problem"),
                     deviceProblem.isEmpty() ? QJsonValue() : QJsonValue(deviceProblem));
    modemJson.insert(QStringLiteral("sender_running"),
                     senderRunning ? QJsonValue(*senderRunning) : QJsonValue());
    modemJson.insert(QStringLiteral("sends_here"), sendsHere);
    o.insert(QStringLiteral("modems"), QJsonArray{modemJson});
    // Null stands for claims that could not be read, an empty array for a queue that no sender has
    // claimed from yet.
    if (senders) {
        QJsonArray list;
        for (const Sender &sender : *senders) {
            QJsonObject so;
            so.insert(QStringLiteral("identity"), sender.identity);
            so.insert(QStringLiteral("sent_today"), sender.sentToday);
            so.insert(QStringLiteral("holding"), sender.holding);
            so.insert(QStringLiteral("past_lease"), sender.pastLease);
            so.insert(QStringLiteral("holding_until"),
                      sender.holdingUntil.isValid()
                          ? QJsonValue(sender.holdingUntil.toString(Qt::ISODate))
                          : QJsonValue());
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
        // Each row sent today falls into exactly one of the four kinds, so their sum is the day's
        // total: 5, 1, 2 and 3 make 11.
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
    // Any line that gatherStatus adds to attention also turns this to false, so a mere remark does
    // not belong in that list.
    o.insert(QStringLiteral("ok"), attention.isEmpty());
    return o;
}

QString StatusReport::text() const
{
    QString out;
    // Labels are padded to 12 characters so that the values line up; a longer label would push its
    // value to the right. The lambda appends to out, so the order of the calls is the order of the
    // lines.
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
    // When the last attempt was also the last success, the second line would only repeat the first
    // and is left out.
    if (lastSent && (!lastAttempt || lastSent->id != lastAttempt->id))
        line("Last sent", rowText(*lastSent));
    // With an address set, gatherStatus has always probed the server, so value_or(false) only
    // matters for a report filled in some other way, which then reads as not reachable.
    if (serverAddress.isEmpty())
        line("Server", QStringLiteral("not configured"));
    else if (serverReachable.value_or(false))
        line("Server", serverAddress + QStringLiteral(": reachable") +
                           (serverVerified ? QString()
                                           : QStringLiteral(", certificate NOT checked "
                                                            "(ServerSslMode %1)")
                                                 .arg(serverSslMode)));
    else
        line("Server", serverAddress + QStringLiteral(": NOT reachable (%1)").arg(serverError));
    // The name in the modem record comes first, as it says which device the reading belongs to;
    // the path from the settings fills in when there is none.
    const QString device = modem.device.isEmpty() ? devicePath : modem.device;
    QString modemLine = device.isEmpty() ? QString() : device + QStringLiteral(": ");
    if (modemStale) {
        modemLine += QStringLiteral("not known (last seen %1: %2, by the send window)")
                         .arg(modem.checked.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                              modem.summary());
    } else {
        modemLine += modem.summary();
        // The time is called a contact only if the modem answered; otherwise it is merely when it
        // was checked. Without a record the text points to the option that asks the modem
        // directly.
        if (modem.known())
            modemLine += (modem.answered ? QStringLiteral("; last contact %1 (%2)")
                                         : QStringLiteral("; checked %1 (%2)"))
                             .arg(modem.checked.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                  modemSource);
        else
            modemLine += QStringLiteral(" (no send window has reported it; --check-modem asks it)");
    }
    // A modem that did not answer while nothing is wrong with its device gets the extra remark,
    // which separates a silent modem from an unplugged one.
    if (!deviceProblem.isEmpty())
        modemLine += QStringLiteral("; ") + deviceProblem;
    else if (!devicePath.isEmpty() && !modem.answered)
        modemLine += QStringLiteral("; the device is there");
    line("Modem", modemLine);
    if (!senders) {
        line("Senders", QStringLiteral("not known (the queue has no claim columns yet: zarkel "
                                       "convert)"));
    } else if (senders->isEmpty()) {
        line("Senders", QStringLiteral("none has sent yet"));
    } else {
        // The label is emptied after the first sender, so the others stand beneath it in the same
        // column.
        const char *label = "Senders";
        for (const Sender &sender : *senders) {
            QString t = sender.identity;
            if (sender.thisWorkstation)
                t += QStringLiteral(" (this workstation)");
            t += QStringLiteral(": %1 sent today").arg(sender.sentToday);
            if (sender.lastSent.isValid())
                t += QStringLiteral(", last contact ") +
                     sender.lastSent.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (sender.holding > 0)
                t += QStringLiteral(", holding %1 now").arg(sender.holding);
            if (sender.pastLease > 0)
                t += QStringLiteral(", holding %1 past its lease").arg(sender.pastLease);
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
    // The same test as "ok" in toJson(), so the two forms cannot disagree about the verdict.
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
