#pragma once

// The hospital notices: each attending doctor is told of a new admission of
// theirs (and, when switched on, of the discharge with their professional-fee
// summary); patients who asked for it get a daily summary of their bill. The
// passes read the host's Patient_Data, Build_File and Billing catalogs, use
// Zarkel.SMSLog as their only memory and queue through QueueMessage.
//
// Everything runs on the host's user-interface thread. The passes let pending
// events run after every row; a pass of a kind that is already running does
// nothing (a timer tick or a button during the yield).

#include "core/types.h"

#include <QObject>
#include <QString>

namespace zarkel {

// Which notice SendSMSAdmission sends: the admission notice (text ending in
// the slot marker, duplicate check with correction of changed doctors) or the
// discharge notice (no marker, once per doctor and admission).
enum class NoticeKind { Admission, Discharge };

// --- admission and discharge notices ---

// The admissions pass over today's admissions still in the hospital; then
// the discharge pass when IncludeDischarge is set. Traps its errors; returns
// an empty text.
QString CheckNewAdmissions();
// The discharge pass over today's discharges. Traps its errors; returns an
// empty text.
QString CheckDischarges();
// Queues one notice to the doctor unless it is a duplicate. On return SMSText
// holds the salutation in front whenever the doctor was found. Errors reach
// the caller.
void SendSMSAdmission(const QString &DoctorID, QString &SMSText, const QString &IDNum, qint16 Slot,
                      NoticeKind Kind = NoticeKind::Admission);
// True when the admission notice for this doctor, admission and slot must not
// be queued. Queues a "DISREGARD:" message for each live notice of the slot
// that went to another doctor, and marks it corrected.
bool FindAdmissionNotice(const QString &SubType, const QString &DoctorID, const QString &IDNum,
                         qint16 Slot);
// True when this doctor already has a discharge notice for this admission.
bool FindDischargeNotice(const QString &DoctorID, const QString &IDNum);
// The doctor's professional fees for one admission ("SU:3000 MD:1500"), or
// empty when IncludeBill is clear.
QString ProfessionalFeeSummary(const QString &DoctorID, const QString &IDNum);

// --- bill notices ---

// The bill pass over the patients still in the hospital. Traps its errors;
// returns an empty text.
QString CheckBill();
// The bill notice of one admission, at most one per bill day. Errors reach
// the caller.
void SendPatientBill(const QString &IDNum);
// "Current Bill 12,345.50; MedFee 1,000.00; Payments 500.00", or empty when
// the hospital bill is zero or missing.
QString ComputeBillSummary(const QString &IDNum);
// True when SMSLog already holds a notice of this sub-type, admission and day.
bool FindBillNotice(const QString &SubType, const QString &IDNum, const QString &BillDay);

// --- doctor lookup ---

// Logs "Doctor <id> not found." (flagged) when the subscriber's linked doctor
// is not an active doctor. Errors reach the caller.
void CheckSubscriberDoctor(const SenderInfo &Subscriber);
// The host's browse window on the doctor table: mode 1 maintenance, any
// other mode picks a doctor id into the parent's lblDoctorID.
void ShowDoctorBrowse(QObject *ParentWindow, qint16 Mode);

namespace notices {

// The kinds of pass that never overlap with themselves.
enum class Pass { Admissions, Discharges, Bills };

// True while a pass of that kind runs.
bool passRunning(Pass pass);

// Running totals since the module was loaded, for callers that report what a
// pass did (the command line, the console's view).
struct Counters {
    quint64 queued = 0;  // notices and "DISREGARD:" messages handed to the queue and written
    quint64 errors = 0;  // passes ended by an error
    quint64 skipped = 0; // starts refused because a pass of the kind was running
};
const Counters &counters();

} // namespace notices

} // namespace zarkel
