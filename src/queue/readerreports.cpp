/*
 * Keeps one MessageReports row for each sent part that got a reference and derives the
 * DeliveryStatus of the whole message from them. partSent adds the part's row as pending; later
 * record finds that row by reference and number and writes the outcome into it. Both lead to
 * updateRow, which reads the message's parts again and lets deliveryStatus turn them into one
 * text. DeliveryStatus is rebuilt from the parts rather than adjusted, so a part's row has to be
 * written before updateRow runs.
 */
#include "queue/readerreports.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "queue/modemlink.h"
#include "queue/numbercheck.h"

namespace zarkel::reports {

namespace {

const QString kDelivered = QStringLiteral("delivered");
const QString kPending = QStringLiteral("pending");
const QString kFailed = QStringLiteral("failed");

// Turns a failed statement into an exception, so that an absent table is not taken for a message
// without parts.
void mustQuery(Program &p, RecordSet &rs, const QString &sql, const QVariantList &params = {})
{
    if (!p.db().opentablesql(rs, sql, params))
        throw Error(QStringLiteral("Cannot use the table Zarkel.MessageReports; is the database "
                                   "upgraded (zarkel convert)?"));
}

// No time stamp gives an invalid QDateTime, which updateRow skips when it looks for the latest
// time.
QDateTime toDateTime(const std::optional<sms::Timestamp> &t)
{
    if (!t)
        return {};
    return QDateTime(QDate(t->year, t->month, t->day), QTime(t->hour, t->minute, t->second));
}

QString outcomeWord(quint8 status)
{
    // The switch has no default: Failed, and a value outside the three cases, fall through to the
    // return below it.
    switch (sms::deliveryOutcome(status)) {
    case sms::DeliveryOutcome::Delivered:
        return kDelivered;
    case sms::DeliveryOutcome::Pending:
        return kPending;
    case sms::DeliveryOutcome::Failed:
        break;
    }
    return kFailed;
}

void updateRow(Program &p, const QVariant &smsLogId)
{
    RecordSet parts;
    mustQuery(p, parts,
              QStringLiteral("select Status, StatusCode, StatusAt from Zarkel.MessageReports "
                             "where SMSLogID = ? order by PartNo, ID"),
              {smsLogId});
    QStringList statuses;
    QList<int> codes;
    QDateTime last;
    // The two lists grow together: deliveryStatus pairs statuses[i] with codes[i]. A part still
    // without a report adds code 0 and no time.
    for (; !parts.eof(); parts.moveNext()) {
        statuses << parts.field(QStringLiteral("Status"));
        codes << parts.value(QStringLiteral("StatusCode")).toInt();
        const QDateTime at = parts.value(QStringLiteral("StatusAt")).toDateTime();
        if (at.isValid() && (!last.isValid() || at > last))
            last = at;
    }
    parts.close();
    // One column, so that nothing else of the row (a sender's claim) is
    // written back.
    RecordSet row;
    mustQuery(p, row, QStringLiteral("update Zarkel.SMSLog set DeliveryStatus = ? where ID = ?"),
              {deliveryStatus(statuses, codes, last), smsLogId});
    row.close();
}

} // namespace

// Failure outranks everything, and delivered needs every part. The statuses delivered, failed,
// pending with the codes 0, 70, 0 give "failed (status 70)" followed by last, which is the latest
// time of all parts, not necessarily that of the failed one.
QString deliveryStatus(const QStringList &statuses, const QList<int> &codes, const QDateTime &last)
{
    const QString when =
        last.isValid() ? QLatin1Char(' ') + last.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                       : QString();
    // With several failed parts the first in list order gives the code; updateRow lists them by
    // part number.
    for (qsizetype i = 0; i < statuses.size(); ++i)
        if (statuses[i] == kFailed)
            return QStringLiteral("failed (status %1)%2").arg(codes.value(i)).arg(when);
    // The test for an empty list matters: without it 0 delivered of 0 parts would count as
    // delivered.
    if (!statuses.isEmpty() && statuses.count(kDelivered) == statuses.size())
        return kDelivered + when;
    return kPending;
}

void partSent(const QVariant &smsLogId, const QString &number, int partNo, int partsTotal)
{
    // The part is with the phone already: a failure here must not end the
    // pass (the row would look unsent and go again), so it is only logged.
    Program *host = ModuleInstance ? ModuleInstance->program : nullptr;
    try {
        clsThisClass &m = module();
        if (!ModemConnection::statusReportsRequested())
            return;
        // Has to be read before the next part is sent, because the connection holds only the last
        // reference. A negative value means there is none to match a report by.
        const int mr = modemLink().lastMessageReference();
        if (mr < 0)
            return;
        Program &p = m.Program_();
        RecordSet rs;
        p.db().opentable(rs, QStringLiteral("Zarkel.MessageReports"));
        rs.addnew();
        rs.setField(QStringLiteral("SMSLogID"), smsLogId);
        rs.setField(QStringLiteral("PartNo"), partNo);
        rs.setField(QStringLiteral("PartsTotal"), partsTotal);
        rs.setField(QStringLiteral("ToNumber"), number);
        rs.setField(QStringLiteral("MessageRef"), mr);
        rs.setField(QStringLiteral("SentAt"), p.utils().now());
        rs.setField(QStringLiteral("Status"), kPending);
        rs.update();
        rs.close();
        // The first part puts the message's DeliveryStatus in place; from then on record rebuilds
        // it.
        if (partNo == 1)
            updateRow(p, smsLogId);
    } catch (const std::exception &e) {
        if (host)
            host->addlog(QStringLiteral("Cannot keep the message reference of row %1, part %2: "
                                        "its status report will not be matched (%3).")
                             .arg(smsLogId.toString())
                             .arg(partNo)
                             .arg(describe(e)),
                         true);
    }
}

bool record(const sms::DecodedPdu &report)
{
    Program &p = module().Program_();
    const QString status = outcomeWord(report.status);
    // The discharge time is when the outcome came about; the service centre's own stamp stands in
    // when the report has none.
    const QDateTime at = report.dischargeTime ? toDateTime(report.dischargeTime)
                                              : toDateTime(report.serviceCentreTime);
    // References repeat every 256 messages: the newest part with this one.
    RecordSet rs;
    // Rows without an SMSLogID are earlier reports that matched nothing; they must not be taken
    // for sent parts.
    mustQuery(p, rs,
              QStringLiteral("select * from Zarkel.MessageReports where MessageRef = ? and "
                             "SMSLogID is not null order by ID desc"),
              {int(report.messageReference)});
    QVariant smsLogId;
    // The walk goes from the newest part down and stops at the first whose number agrees, so an
    // older part with a reused reference keeps its outcome. A second report for the same part
    // overwrites the first, as when pending is followed by delivered.
    for (; !rs.eof(); rs.moveNext()) {
        if (numbercheck::phoneKey(rs.field(QStringLiteral("ToNumber"))) !=
            numbercheck::phoneKey(report.address.number))
            continue;
        smsLogId = rs.value(QStringLiteral("SMSLogID"));
        rs.setField(QStringLiteral("Status"), status);
        rs.setField(QStringLiteral("StatusCode"), int(report.status));
        rs.setField(QStringLiteral("StatusAt"), at);
        rs.update();
        break;
    }
    rs.close();
    // Still invalid when the loop found no part; only then is the report kept as a row of its own.
    if (smsLogId.isValid()) {
        updateRow(p, smsLogId);
        p.addlog(QStringLiteral("Status report for row %1 (reference %2): %3.")
                     .arg(smsLogId.toString())
                     .arg(report.messageReference)
                     .arg(status));
        return true;
    }
    RecordSet kept;
    p.db().opentable(kept, QStringLiteral("Zarkel.MessageReports"));
    kept.addnew();
    kept.setField(QStringLiteral("ToNumber"), report.address.number);
    kept.setField(QStringLiteral("MessageRef"), int(report.messageReference));
    kept.setField(QStringLiteral("Status"), status);
    kept.setField(QStringLiteral("StatusCode"), int(report.status));
    kept.setField(QStringLiteral("StatusAt"), at);
    kept.update();
    kept.close();
    p.addlog(QStringLiteral("A status report (reference %1, %2, %3) matches no sent message: "
                            "kept in MessageReports.")
                 .arg(report.messageReference)
                 .arg(report.address.number, status),
             true);
    return false;
}

} // namespace zarkel::reports
