// Admission and discharge notices to the attending doctors.
//
// What has been sent is known only from Zarkel.SMSLog. Every row these
// routines write has MessageTypeTPX "System" and MessageSubTypeTPX
// "Admission":
//
//   admission notice   RecordID1 = doctor id, RecordID2 = admission number,
//                      text ending in the slot marker "(AtgDr1)"/"(AtgDr2)"
//   "DISREGARD:"       RecordID1 empty, RecordID2 = admission number,
//                      Corrected "y", text containing the replaced marker
//   discharge notice   RecordID1 = doctor id, RecordID2 = admission number,
//                      text without a slot marker at its end
//
// Corrected "y" on an admission notice means its "DISREGARD:" has been queued:
// the mark is written only after that row (in one transaction where the host
// has them). Each notice's check and queueing hold the admission's lock, so
// passes in several processes never queue the same notice twice.

#include "notices/noticepass.h"
#include "notices/noticetext.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "core/transaction.h"
#include "queue/replies.h"

namespace zarkel {

using namespace notices;

namespace {

const QString kSubType = QStringLiteral("Admission");
const QString kMarker1 = QStringLiteral("(AtgDr1)");
const QString kMarker2 = QStringLiteral("(AtgDr2)");

QString slotMarker(qint16 slot)
{
    if (slot == 1)
        return kMarker1;
    if (slot == 2)
        return kMarker2;
    return {};
}

// The columns both passes select: the admission, the patient's name parts
// (formatted by the host's Full_Name), the room and the doctors.
const QString kPatientColumns = QStringLiteral(
    "SELECT A.HospNum, B.IdNum AS IDNum, A.LastName, A.FirstName, A.MiddleName,"
    " B.AdmDate AS AdmissionDate, RoomID, AttendingDr1, AttendingDr2, AdmittingDr, ReferringDr");
const QString kPatientJoin =
    QStringLiteral(" FROM Patient_Data.tbPatient AS B INNER JOIN Patient_Data.tbMaster A"
                   " ON B.HospNum = A.HospNum");
const QString kHistoryJoin =
    QStringLiteral(" LEFT OUTER JOIN Patient_Data.tbpatienthistory AS PH ON B.IdNum = PH.IDNum");

QString patientName(Program &p, const RecordSet &rs)
{
    return p.utils().Full_Name(rs.field(QStringLiteral("LastName")),
                               rs.field(QStringLiteral("FirstName")),
                               rs.field(QStringLiteral("MiddleName")));
}

// A date column as the notices write it: the host's regional date and time.
QString dateText(Program &p, const RecordSet &rs, const QString &column)
{
    const QDateTime dt = dateTimeValue(rs.value(column));
    if (!dt.isValid())
        return rs.field(column);
    return p.utils().Formatdate(dt) + QLatin1Char(' ') + p.utils().formattime(dt);
}

// What a pass looks at: the half-open range [from, tomorrow 00:00) of the
// host clock, from today 00:00 or, on the first pass of a day, from the start
// of the last complete pass of the day before.
QVariantList passRange(Program &p, Pass pass, const QDateTime &now)
{
    return {detail::coverageStart(p, pass, now), QDateTime(now.date().addDays(1), QTime(0, 0))};
}

// The lock of one admission's notices: every check and write for it runs
// under this key, in every process.
QString noticeLock(const QString &idNum)
{
    return QStringLiteral("Zarkel.notice.Admission:") + idNum;
}

// The query of a pass: the patient columns with the pass's diagnosis
// columns, the history joined only when those are selected.
QString patientQuery(bool withDiagnosis, const QString &diagnosisColumns, const QString &where)
{
    QString sql = kPatientColumns;
    if (withDiagnosis)
        sql += diagnosisColumns;
    sql += kPatientJoin;
    if (withDiagnosis)
        sql += kHistoryJoin;
    return sql + where;
}

} // namespace

QString CheckNewAdmissions()
{
    detail::PassGuard guard(Pass::Admissions);
    if (!guard.active() || !ModuleInstance || !ModuleInstance->program)
        return {};
    Program &p = *ModuleInstance->program;
    try {
        // The diagnosis columns are in the rows only when the query selected
        // them, so the rows follow the setting the query was built with.
        const bool withDiagnosis = module().IncludeAdmDaig;
        const QString sql = patientQuery(
            withDiagnosis, QStringLiteral(", AdmDiagnosis, ChiefComplaint, AdmImpression"),
            QStringLiteral(" WHERE B.DcrDate IS NULL AND B.AdmDate >= ? AND B.AdmDate < ?"));
        const QDateTime started = p.utils().now();
        RecordSet rs;
        if (p.db().opentablesql(rs, sql, passRange(p, Pass::Admissions, started))) {
            while (!rs.eof()) {
                QString base = QStringLiteral("patient ") + patientName(p, rs) +
                               QStringLiteral(" at rm.") + rs.field(QStringLiteral("RoomID")) +
                               QLatin1Char(' ') + dateText(p, rs, QStringLiteral("AdmissionDate")) +
                               QLatin1Char(' ');
                if (withDiagnosis)
                    base +=
                        trimBlanks(rs.field(QStringLiteral("AdmDiagnosis")) + QLatin1Char(' ') +
                                   rs.field(QStringLiteral("ChiefComplaint")) + QLatin1Char(' ') +
                                   rs.field(QStringLiteral("AdmImpression")));
                const QString idNum = rs.field(QStringLiteral("IDNum"));
                const QString dr1 = rs.field(QStringLiteral("AttendingDr1"));
                const QString dr2 = rs.field(QStringLiteral("AttendingDr2"));
                if (!dr1.isEmpty()) {
                    QString text = base + kMarker1;
                    SendSMSAdmission(dr1, text, idNum, 1);
                }
                if (!dr2.isEmpty()) {
                    QString text = base + kMarker2;
                    SendSMSAdmission(dr2, text, idNum, 2);
                }
                rs.moveNext();
                detail::yieldToEvents();
            }
            rs.close();
            detail::recordPass(p, Pass::Admissions, started);
        }
    } catch (const std::exception &e) {
        detail::logPassError(p, QStringLiteral("Error CheckNewAdmissions") + describe(e));
        return {};
    }
    if (ModuleInstance && ModuleInstance->IncludeDischarge)
        CheckDischarges();
    return {};
}

QString CheckDischarges()
{
    detail::PassGuard guard(Pass::Discharges);
    if (!guard.active() || !ModuleInstance || !ModuleInstance->program)
        return {};
    Program &p = *ModuleInstance->program;
    try {
        const bool withDiagnosis = module().IncludeAdmDaig;
        const QString sql =
            patientQuery(withDiagnosis, QStringLiteral(", FinalDiagnosis AS AdmDiag"),
                         QStringLiteral(" WHERE B.DcrDate >= ? AND B.DcrDate < ?"));
        const QDateTime started = p.utils().now();
        RecordSet rs;
        if (!p.db().opentablesql(rs, sql, passRange(p, Pass::Discharges, started)))
            return {};
        while (!rs.eof()) {
            // One running text per patient: the second doctor's notice
            // carries the first doctor's summary in front of its own.
            QString running =
                QStringLiteral("discharge patient ") + patientName(p, rs) + QLatin1Char(' ');
            if (withDiagnosis)
                running += QLatin1Char(' ') + rs.field(QStringLiteral("AdmDiag"));
            const QString idNum = rs.field(QStringLiteral("IDNum"));
            const QString dr1 = rs.field(QStringLiteral("AttendingDr1"));
            const QString dr2 = rs.field(QStringLiteral("AttendingDr2"));
            if (!dr1.isEmpty()) {
                running += trimBlanks(ProfessionalFeeSummary(dr1, idNum));
                QString text = running;
                SendSMSAdmission(dr1, text, idNum, 1, NoticeKind::Discharge);
            }
            if (!dr2.isEmpty()) {
                running += trimBlanks(ProfessionalFeeSummary(dr2, idNum));
                QString text = running;
                SendSMSAdmission(dr2, text, idNum, 2, NoticeKind::Discharge);
            }
            rs.moveNext();
            detail::yieldToEvents();
        }
        rs.close();
        detail::recordPass(p, Pass::Discharges, started);
    } catch (const std::exception &) {
        detail::logPassError(p, QStringLiteral("Error CheckNewAdmissions"));
    }
    return {};
}

namespace {

void sendNotice(const QString &DoctorID, QString &SMSText, const QString &IDNum, qint16 Slot,
                NoticeKind Kind)
{
    const bool duplicate = Kind == NoticeKind::Discharge
                               ? FindDischargeNotice(DoctorID, IDNum)
                               : FindAdmissionNotice(kSubType, DoctorID, IDNum, Slot);
    if (duplicate)
        return;
    Program &p = module().Program_();
    RecordSet rs;
    if (!p.db().opentablesql(
            rs,
            QStringLiteral("SELECT FirstName, LastName, CellPhone FROM Build_File.tbCoDoctor"
                           " WHERE DoctorID = ?"),
            {DoctorID}))
        return;
    if (rs.eof()) {
        p.addlog(QStringLiteral("SendSMSAdmission - DoctorID ") + DoctorID +
                     QStringLiteral(" not found in build file."),
                 true);
        rs.close();
        return;
    }
    const QString cellPhone = rs.field(QStringLiteral("CellPhone"));
    const QString doctorName = rs.field(QStringLiteral("FirstName")) + QLatin1Char(' ') +
                               rs.field(QStringLiteral("LastName"));
    rs.close();
    SMSText = QStringLiteral("Dr. ") + doctorName + QStringLiteral(", ") + SMSText;
    if (cellPhone.isEmpty()) {
        p.addlog(QStringLiteral("SendSMSAdmission - Doctor ") + doctorName +
                     QStringLiteral(" has no mobile/cell number."),
                 true);
        return;
    }
    // With "NoticeAskReply" 1 the notice ends with a request for an answer
    // and its reference, in front of the slot marker.
    const QString text = replies::withRequest(
        p, QStringLiteral("fr. ") + p.CompanyName() + QLatin1Char(' ') + SMSText, cellPhone,
        Kind == NoticeKind::Discharge ? QString() : slotMarker(Slot));
    detail::queueSystemMessage(doctorName, cellPhone, text, kSubType, DoctorID, IDNum, QString());
}

// True when the admission notice needs nothing: a live notice of the slot
// went to this doctor and none to another one. Reads only, so that the
// passes that find everything done take no lock.
bool admissionNoticeSettled(Program &p, const QString &DoctorID, const QString &IDNum, qint16 Slot)
{
    const QString marker = slotMarker(Slot);
    if (marker.isEmpty())
        return false; // no notice of such a slot is ever found
    RecordSet rs;
    if (!p.db().opentablesql(
            rs,
            QStringLiteral("SELECT RecordID1, SMSText, Corrected FROM Zarkel.SMSLog"
                           " WHERE MessageSubTypeTPX = ? AND RecordID2 = ?"),
            {kSubType, IDNum}))
        return false;
    bool told = false, replaced = false;
    for (; !rs.eof(); rs.moveNext()) {
        if (!rs.field(QStringLiteral("SMSText")).contains(marker) ||
            rs.field(QStringLiteral("Corrected")) == QLatin1String("y"))
            continue;
        if (!rs.isNull(QStringLiteral("RecordID1")) &&
            rs.field(QStringLiteral("RecordID1")) == DoctorID)
            told = true;
        else
            replaced = true;
    }
    rs.close();
    return told && !replaced;
}

} // namespace

void SendSMSAdmission(const QString &DoctorID, QString &SMSText, const QString &IDNum, qint16 Slot,
                      NoticeKind Kind)
{
    Program &p = module().Program_();
    // Most checks find the notice done: that needs no lock.
    if (Kind == NoticeKind::Discharge ? FindDischargeNotice(DoctorID, IDNum)
                                      : admissionNoticeSettled(p, DoctorID, IDNum, Slot))
        return;
    // Otherwise the check and the queueing are one step in the database:
    // another process deciding about the same admission waits for this one,
    // then finds what it queued.
    HostTransaction tx(p.db(), noticeLock(IDNum));
    sendNotice(DoctorID, SMSText, IDNum, Slot, Kind);
    tx.commit();
}

bool FindAdmissionNotice(const QString &SubType, const QString &DoctorID, const QString &IDNum,
                         qint16 Slot)
{
    Program &p = module().Program_();
    RecordSet rs;
    if (!p.db().opentablesql(
            rs,
            QStringLiteral("SELECT ID, MessageSubTypeTPX, RecordID1, RecordID2, SMSText, ToNumber,"
                           " Corrected FROM Zarkel.SMSLog"
                           " WHERE MessageSubTypeTPX = ? AND RecordID2 = ? ORDER BY ID"),
            {SubType, IDNum}))
        return false;
    const QString marker = slotMarker(Slot);
    // Only live notices of the slot take part: rows already corrected and
    // the "DISREGARD:" rows (corrected from the start) are history. A live
    // notice to this doctor means the doctor has been told; every live
    // notice to another doctor is replaced. The outcome does not depend on
    // the order of the rows.
    bool told = false;
    while (!marker.isEmpty() && !rs.eof()) {
        const QString text = rs.field(QStringLiteral("SMSText"));
        if (text.contains(marker) && rs.field(QStringLiteral("Corrected")) != QLatin1String("y")) {
            if (!rs.isNull(QStringLiteral("RecordID1")) &&
                rs.field(QStringLiteral("RecordID1")) == DoctorID) {
                told = true;
            } else {
                p.addlog(QStringLiteral("New doctor detected. "));
                // The notice counts as replaced only once its "DISREGARD:"
                // row exists, written together with the mark where the host
                // has transactions. When the queue gives up, the notice stays
                // live and the next pass tries again.
                HostTransaction tx(p.db(), noticeLock(IDNum));
                if (detail::queueSystemMessage(
                        QStringLiteral("doc"), rs.field(QStringLiteral("ToNumber")),
                        QStringLiteral("DISREGARD:") + text + p.CompanyName(), kSubType, QString(),
                        rs.field(QStringLiteral("RecordID2")), QStringLiteral("y"))) {
                    rs.setField(QStringLiteral("Corrected"), QStringLiteral("y"));
                    rs.update();
                }
                tx.commit();
            }
        }
        rs.moveNext();
    }
    rs.close();
    return told;
}

bool FindDischargeNotice(const QString &DoctorID, const QString &IDNum)
{
    Program &p = module().Program_();
    RecordSet rs;
    if (!p.db().opentablesql(rs,
                             QStringLiteral("SELECT ID, SMSText FROM Zarkel.SMSLog WHERE "
                                            "MessageSubTypeTPX = ? AND RecordID2 = ? AND "
                                            "RecordID1 = ?"),
                             {kSubType, IDNum, DoctorID}))
        return false;
    bool found = false;
    for (; !rs.eof() && !found; rs.moveNext()) {
        const QString text = rs.field(QStringLiteral("SMSText"));
        found = !text.endsWith(kMarker1) && !text.endsWith(kMarker2);
    }
    rs.close();
    return found;
}

QString ProfessionalFeeSummary(const QString &DoctorID, const QString &IDNum)
{
    clsThisClass &m = module();
    if (!m.IncludeBill)
        return {};
    Program &p = m.Program_();
    RecordSet rs;
    if (!p.db().opentablesql(rs,
                             QStringLiteral("SELECT ID, RevenueID, Amount FROM "
                                            "Billing.tbBillDailyBill WHERE DRCR = 'P' AND "
                                            "idnum = ? AND itemid = ? ORDER BY ID"),
                             {IDNum, DoctorID}))
        return {};
    qint32 md = 0, su = 0, pd = 0, ob = 0;
    QString s;
    for (; !rs.eof(); rs.moveNext()) {
        const QString code = rs.field(QStringLiteral("RevenueID"));
        const double amount = rs.value(QStringLiteral("Amount")).toDouble();
        if (code == QLatin1String("MD"))
            md = roundHalfEven32(double(md) + amount);
        else if (code == QLatin1String("SU"))
            su = roundHalfEven32(double(su) + amount);
        else if (code == QLatin1String("PD"))
            pd = roundHalfEven32(double(pd) + amount);
        else if (code == QLatin1String("OB"))
            ob = roundHalfEven32(double(ob) + amount);
        else
            s += QLatin1Char(' ') + code + QLatin1Char(':') +
                 (rs.isNull(QStringLiteral("Amount")) ? QString() : plainNumber(amount)) +
                 QLatin1Char(',');
    }
    rs.close();
    // Each total goes in front, so the text reads OB, PD, SU, MD, others.
    const std::pair<const char *, qint32> totals[] = {
        {"MD:", md}, {"SU:", su}, {"PD:", pd}, {"OB:", ob}};
    for (const auto &[label, total] : totals)
        if (total != 0)
            s = QLatin1String(label) + QString::number(total) + QLatin1Char(' ') + s;
    return trimBlanks(s);
}

} // namespace zarkel
