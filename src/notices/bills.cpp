// Daily bill notices to the patients who asked for them.
//
// One SMSLog row per admission and bill day: MessageTypeTPX "System",
// MessageSubTypeTPX "Bill", RecordID1 = admission number, RecordID2 = the bill
// day "M/d/yy". The same bill day text is written and searched for; the
// check and the queueing hold the admission's bill lock, so bill passes in
// several processes queue each notice once.

#include "notices/noticepass.h"
#include "notices/noticetext.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "core/transaction.h"

namespace zarkel {

using namespace notices;

namespace {

const QString kSubType = QStringLiteral("Bill");

QString todayBillDay(Program &p)
{
    return billDay(p.utils().now().date());
}

} // namespace

QString CheckBill()
{
    detail::PassGuard guard(Pass::Bills);
    if (!guard.active() || !ModuleInstance || !ModuleInstance->program)
        return {};
    Program &p = *ModuleInstance->program;
    try {
        RecordSet rs;
        if (!p.db().opentablesql(
                rs, QStringLiteral("SELECT B.IdNum AS IDNum, SMSnotification"
                                   " FROM Patient_Data.tbPatient AS B INNER JOIN"
                                   " Patient_Data.tbMaster A ON B.HospNum = A.HospNum"
                                   " WHERE B.DcrDate IS NULL AND (telnum IS NOT NULL OR"
                                   " telnum <> '')")))
            return {};
        while (!rs.eof()) {
            const QString flags = rs.field(QStringLiteral("SMSnotification"));
            if (flags.size() >= 2 && flags.at(1) == QLatin1Char('1'))
                SendPatientBill(rs.field(QStringLiteral("IDNum")));
            rs.moveNext();
            detail::yieldToEvents();
        }
        rs.close();
    } catch (const std::exception &e) {
        detail::logPassError(p, QStringLiteral("Error CheckBill. ") + describe(e));
    }
    return {};
}

namespace {

void sendBill(const QString &IDNum)
{
    Program &p = module().Program_();
    if (FindBillNotice(kSubType, IDNum, todayBillDay(p)))
        return;
    RecordSet rs;
    if (!p.db().opentablesql(
            rs,
            QStringLiteral("SELECT A.Telnum AS Telnumber, B.IdNum AS IDNum, A.LastName,"
                           " A.FirstName, A.MiddleName"
                           " FROM Patient_Data.tbPatient AS B INNER JOIN"
                           " Patient_Data.tbMaster A ON B.HospNum = A.HospNum"
                           " WHERE B.IdNum = ?"),
            {IDNum}))
        return;
    if (rs.eof()) {
        p.addlog(QStringLiteral("SendPatientBill - Patient ") + IDNum +
                     QStringLiteral(" not found in build file or no cell num."),
                 true);
        rs.close();
        return;
    }
    const QString number = rs.field(QStringLiteral("Telnumber"));
    const QString name = p.utils().Full_Name(rs.field(QStringLiteral("LastName")),
                                             rs.field(QStringLiteral("FirstName")),
                                             rs.field(QStringLiteral("MiddleName")));
    rs.close();
    if (!isBillNumber(number))
        return;
    const QString amounts = ComputeBillSummary(IDNum);
    if (amounts.isEmpty())
        return;
    const QString text = QStringLiteral("fr. ") + p.CompanyName() + QStringLiteral(": ") + name +
                         QStringLiteral(". ") + trimBlanks(amounts) + QStringLiteral("   ");
    detail::queueSystemMessage(name, number, text, kSubType, IDNum, todayBillDay(p), QString());
}

} // namespace

void SendPatientBill(const QString &IDNum)
{
    Program &p = module().Program_();
    // A notice already queued today needs no lock.
    if (FindBillNotice(kSubType, IDNum, todayBillDay(p)))
        return;
    // Otherwise the once-a-day check and the queueing are one step in the
    // database: a bill pass of another process waits for it, then finds the
    // notice.
    HostTransaction tx(p.db(), QStringLiteral("Zarkel.notice.Bill:") + IDNum);
    sendBill(IDNum);
    tx.commit();
}

QString ComputeBillSummary(const QString &IDNum)
{
    HostDatabase &db = module().Program_().db();
    const std::optional<double> bill = db.ComputeHospitalBill(IDNum);
    const std::optional<double> fees = db.ComputeMedicalFee(IDNum);
    const std::optional<double> payments = db.ComputeTotalPayment(IDNum);
    return billSummaryText(bill, fees, payments);
}

bool FindBillNotice(const QString &SubType, const QString &IDNum, const QString &BillDay)
{
    Program &p = module().Program_();
    RecordSet rs;
    if (!p.db().opentablesql(
            rs,
            QStringLiteral("SELECT ID, MessageSubTypeTPX, RecordID1, RecordID2, SMSText, ToNumber,"
                           " Corrected FROM Zarkel.SMSLog WHERE MessageSubTypeTPX = ? AND"
                           " RecordID2 = ? AND RecordID1 = ?"),
            {SubType, BillDay, IDNum}))
        return false;
    const bool found = !rs.eof();
    rs.close();
    return found;
}

} // namespace zarkel
