#include "queue/queue.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "core/transaction.h"
#include "queue/central.h"
#include "queue/dispatch.h"
#include "queue/numbercheck.h"
#include "queue/replies.h"
#include "queue/smslog.h"

#include <QSqlError>
#include <QSqlQuery>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace zarkel {

namespace {

// The fields of one queued row, in the order they are written.
FieldValues rowValues(Program &p, const QString &toUserId, const QString &toNumber,
                      const SenderInfo &sender, const QString &text, const QString &type,
                      const QString &subType, const QString &recordId1, const QString &recordId2,
                      qint32 serverNumber, const QString &corrected, const QDateTime &now)
{
    FieldValues v;
    v.append({QStringLiteral("CompanyTPX"), p.CompanyName()});
    v.append({QStringLiteral("ToUserID"), toUserId});
    v.append({QStringLiteral("FromUserID"), sender.UserID});
    v.append({QStringLiteral("From_SubscriberIDX"), QString::number(sender.SubscriberIDX)});
    v.append({QStringLiteral("FromSubscriberNum"), sender.MobileNumber});
    v.append({QStringLiteral("ToNumber"), toNumber});
    v.append({QStringLiteral("SMSText"), text});
    v.append({QStringLiteral("MessageTypeTPX"), type});
    v.append({QStringLiteral("CreateDATE"), smslog::dateColumn(now)});
    v.append({QStringLiteral("CreateTIME"), smslog::timeColumn(now)});
    v.append({QStringLiteral("MessageSubTypeTPX"), subType});
    v.append({QStringLiteral("RecordID1"), recordId1});
    v.append({QStringLiteral("RecordID2"), recordId2});
    v.append({QStringLiteral("SMSServerRecID"), serverNumber});
    if (!corrected.isEmpty())
        v.append({QStringLiteral("Corrected"), corrected});
    return v;
}

// The server copies written while a host transaction is open: one server
// transaction holds them until the outermost host transaction has been
// committed, so the server never keeps a copy of a row the workstation
// undid. Queue calls inside the same host transaction add to it.
struct ServerCopies {
    struct Batch {
        QVariantList localIds;
        qint32 firstNumber = 0;
        std::shared_ptr<bool> unposted = std::make_shared<bool>(false);
    };
    bool open = false;
    QSqlDatabase con;
    QList<Batch> batches;
};

// By server connection (one for each module object).
std::map<QString, ServerCopies> &allServerCopies()
{
    static std::map<QString, ServerCopies> copies;
    return copies;
}

// The local rows are saved but the server refused to commit their copies:
// unless the server holds them after all (the commit's answer was what got
// lost), the rows are marked unposted again, so posting copies them later.
void keepUnposted(clsThisClass &m, Program &p, const QList<ServerCopies::Batch> &batches,
                  const QString &error)
{
    p.addlog(QStringLiteral("Can not send to remote SMS server - ") + error, true);
    m.CheckServer();
    for (const ServerCopies::Batch &b : batches) {
        try {
            if (m.SMSServerConnected && central::FindByServerRecID(m.ConSMSServer(), b.firstNumber))
                continue;
        } catch (const std::exception &) {
        }
        HostTransaction tx(p.db());
        for (const QVariant &id : b.localIds) {
            RecordSet rs;
            if (!p.db().opentablesql(
                    rs, QStringLiteral("update Zarkel.SMSLog set SMSServerRecID = 0 where ID = ?"),
                    {id}))
                throw Error(QStringLiteral("The queued rows could not be marked unposted."));
        }
        tx.commit();
        *b.unposted = true;
    }
}

// The host's outermost transaction has ended: the copies go with it.
void finishServerCopies(clsThisClass &m, const QString &connection, bool committed)
{
    ServerCopies &copies = allServerCopies()[connection];
    const QList<ServerCopies::Batch> batches = std::exchange(copies.batches, {});
    copies.open = false;
    // Held no longer than the copies, so the module can drop its connection.
    QSqlDatabase con = std::exchange(copies.con, QSqlDatabase());
    if (!committed) {
        con.rollback();
        return;
    }
    // A connection opened again meanwhile (a server check) has lost the
    // transaction, and a COMMIT outside one would pass for a success.
    QSqlQuery alive(con);
    const bool inTransaction =
        con.isOpen() && alive.exec(QStringLiteral("SAVEPOINT copies_in_transaction"));
    alive = QSqlQuery();
    if (inTransaction && con.commit())
        return;
    const QString error =
        inTransaction ? con.lastError().text().trimmed()
                      : QStringLiteral("the connection to the SMS server was opened again before "
                                       "the copies were saved");
    con.rollback();
    try {
        keepUnposted(m, m.Program_(), batches, error);
    } catch (const std::exception &e) {
        try {
            m.Program_().addlog(
                QStringLiteral("Can not send to remote SMS server - ") + describe(e), true);
        } catch (const std::exception &) {
        }
    }
}

} // namespace

QueuedRows QueueMessageRows(const MessageRecipients &Recipients, const SenderInfo &Sender,
                            const QString &SMSText, const QString &MessageTypeTPX,
                            const QString &MessageSubTypeTPX, const QString &RecordID1,
                            const QString &RecordID2, const QString &Corrected)
{
    clsThisClass &m = module();
    Program &p = m.Program_();
    QueuedRows result;

    // The recipients, paired as the lists are walked: the n-th user id with
    // the n-th number (a missing number is empty, extra numbers are ignored).
    QList<QPair<QString, QString>> recipients;
    QStringList names; // the n-th name with them: the log line, the row's Name
    {
        QString userIds = Recipients.UserIDs;
        QString numbers = Recipients.Numbers;
        QString nameList = Recipients.Names;
        while (!userIds.isEmpty()) {
            const QString id = p.utils().getword(userIds, QStringLiteral(";")).trimmed();
            const QString number = p.utils().getword(numbers, QStringLiteral(";")).trimmed();
            recipients.append({id, number});
            names.append(p.utils().getword(nameList, QStringLiteral(";")).trimmed());
        }
    }
    if (recipients.isEmpty())
        return result;

    // Bad input changes nothing: every number, and the length of the text
    // as dispatch will send it (with its sender line or signature), is
    // checked before anything is written. A missing number stays empty, as
    // before; dispatch never sends such a row.
    for (const auto &[id, number] : recipients)
        if (!number.isEmpty())
            if (const QString why = numbercheck::numberProblem(number); !why.isEmpty())
                throw Error(why + QStringLiteral("; nothing was queued."));
    if (const QString why = numbercheck::lengthProblem(
            dispatch::BuildText(SMSText, MessageTypeTPX, Sender.UserID, Sender.MobileNumber,
                                p.CompanyName(), QStringLiteral("+639170000000")));
        !why.isEmpty())
        throw Error(why + QStringLiteral("; nothing was queued."));

    // One call is one transaction on each side: every recipient is queued or
    // none is, so a retry after a failure never queues anyone twice. The
    // server copies are written first, so that the local database is held
    // only for the local rows, and committed only once those are saved
    // (inside a caller's transaction: once that one is), so a failing local
    // database leaves no copy on the server to be sent.
    const bool toServer = m.SMSServerConnected && !m.ServerURL.isEmpty();
    const QDateTime now = p.utils().now();
    ServerCopies *copies = nullptr; // this module's copies, when the server is connected
    QString connection;
    // Once the server's table is open in this call, errors are the caller's.
    bool serverTableOpen = false;
    bool joined = false;     // this call's copies went into copies already open
    bool settleHere = false; // this call began the copies and ends them itself
    ServerCopies::Batch batch;
    try {
        qint32 firstNumber = 0;
        if (toServer) {
            QSqlDatabase con = m.ConSMSServer();
            connection = con.connectionName();
            copies = &allServerCopies()[connection];
            if (copies->open && con.isOpen()) {
                QSqlQuery sp(con);
                if (!sp.exec(QStringLiteral("SAVEPOINT queue_call")))
                    throw Error(sp.lastError().text().trimmed());
                joined = true;
                firstNumber = central::NextMessageNumbersInTransaction(con, int(recipients.size()));
            } else {
                firstNumber = central::NextMessageNumbers(con, int(recipients.size()));
            }
            central::ServerSMSLog serverLog(con);
            serverTableOpen = true;
            if (!joined) {
                if (!con.transaction())
                    throw Error(con.lastError().text().trimmed());
                copies->open = true;
                copies->con = con;
                copies->batches.clear();
                settleHere = true;
            }
            for (qsizetype i = 0; i < recipients.size(); ++i)
                serverLog.add(rowValues(p, recipients[i].first, recipients[i].second, Sender,
                                        SMSText, MessageTypeTPX, MessageSubTypeTPX, RecordID1,
                                        RecordID2, firstNumber + qint32(i), Corrected, now));
        }
        HostTransaction local(p.db());
        if (settleHere && local.active()) {
            // The copies now go with the host's outermost transaction.
            HostTransaction::onOutcome(p.db(), [&m, connection](bool committed) {
                finishServerCopies(m, connection, committed);
            });
            settleHere = false;
        }
        RecordSet rs;
        p.db().opentable(rs, smslog::table());
        for (qsizetype i = 0; i < recipients.size(); ++i) {
            const qint32 serverNumber = toServer ? firstNumber + qint32(i) : 0;
            rs.addnew();
            for (const auto &[name, value] : rowValues(
                     p, recipients[i].first, recipients[i].second, Sender, SMSText, MessageTypeTPX,
                     MessageSubTypeTPX, RecordID1, RecordID2, serverNumber, Corrected, now))
                rs.setField(name, value);
            // The recipient's name, so that a find in the log finds it.
            if (!names[i].isEmpty())
                rs.setField(QStringLiteral("Name"), names[i]);
            rs.update();
            result.localIds.append(rs.lastInsertId());
            result.serverNumbers.append(serverNumber);
        }
        rs.close();
        if (toServer) {
            batch.localIds = result.localIds;
            batch.firstNumber = firstNumber;
            copies->batches.append(batch);
        }
        // Outermost: the copies are committed (or marked for posting) here.
        local.commit();
    } catch (const std::exception &e) {
        if (settleHere)
            finishServerCopies(m, connection, false);
        if (joined && copies->open) {
            // Only this call's part of the copies is undone.
            QSqlQuery sp(copies->con);
            sp.exec(QStringLiteral("ROLLBACK TO SAVEPOINT queue_call"));
            if (!copies->batches.isEmpty() && copies->batches.last().unposted == batch.unposted)
                copies->batches.removeLast();
        }
        result.localIds.clear();
        result.serverNumbers.clear();
        if (serverTableOpen)
            throw;
        p.addlog(QStringLiteral("Can not send to remote SMS server - ") + describe(e), true);
        m.CheckServer();
        result.ok = false;
        return result;
    }
    if (joined && copies->open) {
        QSqlQuery sp(copies->con);
        sp.exec(QStringLiteral("RELEASE SAVEPOINT queue_call"));
    }
    if (settleHere) // a host without transactions
        finishServerCopies(m, connection, true);
    if (*batch.unposted)
        for (qint32 &n : result.serverNumbers)
            n = 0;

    if (!AutoSendMode) {
        // One line per queued row, naming that row's recipient only: the
        // log grows with the recipients, not with their square.
        for (qsizetype i = 0; i < recipients.size(); ++i)
            p.addlog(QStringLiteral("SMS Queued: To: ") + recipients[i].first +
                         QStringLiteral(" ") + names[i] + QStringLiteral(" Fr: ") + Sender.UserID +
                         QStringLiteral(" ") + Sender.Name + QStringLiteral(" ToNumber: ") +
                         recipients[i].second + QStringLiteral(" Messagae: ") + SMSText,
                     true);
    }
    return result;
}

bool ServerCopiesPending()
{
    for (const auto &[connection, copies] : allServerCopies())
        if (copies.open)
            return true;
    return false;
}

bool QueueMessage(const MessageRecipients &Recipients, const SenderInfo &Sender,
                  const QString &SMSText, const QString &MessageTypeTPX,
                  const QString &MessageSubTypeTPX, const QString &RecordID1,
                  const QString &RecordID2, const QString &Corrected)
{
    return QueueMessageRows(Recipients, Sender, SMSText, MessageTypeTPX, MessageSubTypeTPX,
                            RecordID1, RecordID2, Corrected)
        .ok;
}

void ShowMessageLog(const QString &Filter, const QVariantList &FilterParams,
                    const QString &Operation, const QString &WindowTitle)
{
    Program &p = module().Program_();
    BrowseRequest b = p.Browse();
    b.Init();
    b.PropTable = QStringLiteral("SMSLog");
    b.PropDatabaseName = QStringLiteral("Zarkel");
    b.PropWindowTitle = WindowTitle;
    b.PropDateFilterField = QStringLiteral("CreateDATE");
    b.propfilter = Filter;
    b.propfilterParams = FilterParams;
    b.PropOperation = Operation;
    b.propviewtoload = QStringLiteral("Main");
    b.PropExtraColumns << replies::logColumn(p);
    p.newbrowse(b);
}

} // namespace zarkel
