#include "queue/queue.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "queue/central.h"
#include "queue/smslog.h"

#include <optional>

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

} // namespace

QueuedRows QueueMessageRows(const MessageRecipients &Recipients, const SenderInfo &Sender,
                            const QString &SMSText, const QString &MessageTypeTPX,
                            const QString &MessageSubTypeTPX, const QString &RecordID1,
                            const QString &RecordID2, const QString &Corrected)
{
    clsThisClass &m = module();
    Program &p = m.Program_();
    QueuedRows result;
    QString userIds = Recipients.UserIDs;
    QString numbers = Recipients.Numbers;
    // Once the server's table is open in this call, errors are the caller's.
    bool serverTableOpen = false;
    std::optional<central::ServerSMSLog> serverLog;

    while (!userIds.isEmpty()) {
        try {
            const QString toUserId = p.utils().getword(userIds, QStringLiteral(";")).trimmed();
            const QString toNumber = p.utils().getword(numbers, QStringLiteral(";")).trimmed();
            qint32 serverNumber = 0;
            const QDateTime now = p.utils().now();
            if (m.SMSServerConnected && !m.ServerURL.isEmpty()) {
                QSqlDatabase con = m.ConSMSServer();
                serverNumber = central::NextMessageNumber(con);
                if (!serverLog)
                    serverLog.emplace(con);
                serverTableOpen = true;
                serverLog->add(rowValues(p, toUserId, toNumber, Sender, SMSText, MessageTypeTPX,
                                         MessageSubTypeTPX, RecordID1, RecordID2, serverNumber,
                                         Corrected, now));
            }
            RecordSet rs;
            p.db().opentable(rs, smslog::table());
            rs.addnew();
            for (const auto &[name, value] :
                 rowValues(p, toUserId, toNumber, Sender, SMSText, MessageTypeTPX,
                           MessageSubTypeTPX, RecordID1, RecordID2, serverNumber, Corrected, now))
                rs.setField(name, value);
            rs.update();
            result.localIds.append(rs.lastInsertId());
            result.serverNumbers.append(serverNumber);
            rs.close();
            if (!AutoSendMode)
                p.addlog(QStringLiteral("SMS Queued: To: ") + Recipients.UserIDs +
                             QStringLiteral(" ") + Recipients.Names + QStringLiteral(" Fr: ") +
                             Sender.UserID + QStringLiteral(" ") + Sender.Name +
                             QStringLiteral(" ToNumber: ") + Recipients.Numbers +
                             QStringLiteral(" Messagae: ") + SMSText,
                         true);
        } catch (const std::exception &e) {
            if (serverTableOpen)
                throw;
            serverLog.reset();
            p.addlog(QStringLiteral("Can not send to remote SMS server - ") + describe(e), true);
            m.CheckServer();
            result.ok = false;
            return result;
        }
    }
    return result;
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
    p.newbrowse(b);
}

} // namespace zarkel
