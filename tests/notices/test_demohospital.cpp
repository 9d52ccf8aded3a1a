// The passes over the demo hospital, checked against counts taken from the
// host's tables by other means.

#include "host/demodata.h"
#include "notices/hospital.h"
#include "notices/notices.h"
#include "notices/noticetext.h"
#include "support/testhost.h"

#include <QSet>

using namespace zarkel;
using namespace zarkel::test;

namespace {

// Fills a hospital with generated patients at 16:00 on a fixed day and works out from plain table
// reads which notices are due. admissions() and reachableDoctors() supply the facts, each test
// applies the selection rules to them itself, and only then runs CheckNewAdmissions() or
// CheckBill() and compares the queued rows. The passes are repeated to show that a second run on
// the same day adds nothing.
class DemoHospital : public HospitalTest {
protected:
    void SetUp() override
    {
        // The hour matters: one test moves the clock an hour on and must still be on the same
        // date.
        if (!openHospital(QDateTime(QDate(2026, 12, 22), QTime(16, 0))))
            return;
        host::DemoOptions o;
        // With the seed fixed, the tests can rely on some notices being due. After changing these
        // numbers, check that the ASSERT_GT guards still hold.
        o.seed = 7;
        o.doctors = 20;
        o.admissions = 80;
        summary = host::fillDemoData(host(), o);
        log().clear();
    }

    struct Admission {
        QString idNum, dr1, dr2, telnum, flags;
        // An invalid discharged value stands for a NULL DcrDate, meaning the patient is still in
        // the hospital.
        QDateTime admitted, discharged;
    };
    QList<Admission> admissions()
    {
        RecordSet rs;
        EXPECT_TRUE(host().opentablesql(
            rs, QStringLiteral("SELECT B.IdNum, B.AttendingDr1, B.AttendingDr2, B.AdmDate, "
                               "B.DcrDate, B.SMSnotification, A.Telnum FROM "
                               "Patient_Data.tbPatient B JOIN Patient_Data.tbMaster A ON "
                               "A.HospNum = B.HospNum")));
        QList<Admission> out;
        // The values fill Admission by position, so they must follow its member order, which
        // differs from the column order in the SELECT. Dates go through dateTimeValue() because a
        // backend may return them as text.
        for (; !rs.eof(); rs.moveNext())
            out.append({rs.field(QStringLiteral("IdNum")), rs.field(QStringLiteral("AttendingDr1")),
                        rs.field(QStringLiteral("AttendingDr2")),
                        rs.field(QStringLiteral("Telnum")),
                        rs.field(QStringLiteral("SMSnotification")),
                        notices::dateTimeValue(rs.value(QStringLiteral("AdmDate"))),
                        notices::dateTimeValue(rs.value(QStringLiteral("DcrDate")))});
        return out;
    }
    // Doctors that can be told: known, with a mobile number.
    QSet<QString> reachableDoctors()
    {
        RecordSet rs;
        EXPECT_TRUE(host().opentablesql(
            rs, QStringLiteral("SELECT DoctorID, CellPhone FROM Build_File.tbCoDoctor")));
        QSet<QString> out;
        for (; !rs.eof(); rs.moveNext())
            if (!rs.field(QStringLiteral("CellPhone")).isEmpty())
                out.insert(rs.field(QStringLiteral("DoctorID")));
        return out;
    }

    // The generator's own counts, kept by SetUp() as a second check on the table reads.
    host::DemoSummary summary;
};

} // namespace

TEST_P(DemoHospital, AdmissionAndDischargeNoticesMatchTheTables)
{
    const QDate today = clock().now().date();
    const QSet<QString> reachable = reachableDoctors();
    int admissionNotices = 0, dischargeNotices = 0, admittedToday = 0, dischargedToday = 0;
    for (const Admission &a : admissions()) {
        if (!a.discharged.isValid() && a.admitted.date() == today) {
            ++admittedToday;
            // Each slot counts by itself: one reachable doctor in both slots gives two admission
            // notices.
            admissionNotices += reachable.contains(a.dr1) + reachable.contains(a.dr2);
        }
        if (a.discharged.isValid() && a.discharged.date() == today) {
            ++dischargedToday;
            // Discharge notices go by doctor instead of slot, so the set counts a doctor in both
            // slots once.
            QSet<QString> told;
            for (const QString &d : {a.dr1, a.dr2})
                if (reachable.contains(d))
                    told.insert(d);
            dischargeNotices += int(told.size());
        }
    }
    // With nothing due, the comparisons below would hold even if the pass did nothing.
    ASSERT_GT(admissionNotices, 0);
    ASSERT_GT(dischargeNotices, 0);
    EXPECT_EQ(admittedToday, summary.admittedToday);

    h().module().IncludeDischarge = true;
    h().module().IncludeBill = true;
    CheckNewAdmissions();
    int admissionRows = 0, dischargeRows = 0;
    for (const LogRow &r : h().rows(QStringLiteral("Admission"))) {
        EXPECT_EQ(r.MessageTypeTPX, QStringLiteral("System"));
        // Both kinds are stored under "Admission", so only the text tells them apart. A discharge
        // text does not match the first test, because "discharge" stands between the comma and
        // "patient".
        if (r.SMSText.contains(QStringLiteral(", patient ")))
            ++admissionRows;
        else if (r.SMSText.contains(QStringLiteral(", discharge patient ")))
            ++dischargeRows;
        else
            ADD_FAILURE() << r.SMSText.toStdString();
    }
    EXPECT_EQ(admissionRows, admissionNotices);
    EXPECT_EQ(dischargeRows, dischargeNotices);

    // Again later the same day: nothing new.
    clock().advance(3600);
    CheckNewAdmissions();
    EXPECT_EQ(h().rows(QStringLiteral("Admission")).size(), admissionNotices + dischargeNotices);
}

TEST_P(DemoHospital, BillNoticesMatchTheTables)
{
    int expected = 0;
    for (const Admission &a : admissions()) {
        // The length is tested first because at(1) must not be called on a shorter string.
        if (a.discharged.isValid() || a.flags.size() < 2 || a.flags.at(1) != QLatin1Char('1'))
            continue;
        if (!notices::isBillNumber(a.telnum))
            continue;
        const std::optional<double> bill = host().ComputeHospitalBill(a.idNum);
        // The bill is rounded to cents before the zero test: 0.004 becomes "0.00" and earns no
        // notice.
        if (bill && notices::amountValue(notices::amountText(*bill)) != 0)
            ++expected;
    }
    ASSERT_GT(expected, 0);
    // The generator's figure is used only as an upper limit; the exact number comes from the loop
    // above.
    EXPECT_LE(expected, summary.billNotices);
    CheckBill();
    CheckBill();
    const QList<LogRow> rows = h().rows(QStringLiteral("Bill"));
    EXPECT_EQ(rows.size(), expected);
    QSet<QString> ids;
    for (const LogRow &r : rows) {
        ids.insert(r.RecordID1);
        EXPECT_EQ(r.RecordID2, QStringLiteral("12/22/26"));
        EXPECT_TRUE(r.SMSText.startsWith(QStringLiteral("fr. Test Hospital: ")));
        EXPECT_TRUE(r.SMSText.contains(QStringLiteral(". Current Bill ")));
        EXPECT_TRUE(r.SMSText.endsWith(QStringLiteral("   ")));
    }
    // As many different ids as rows means no patient was notified twice.
    EXPECT_EQ(ids.size(), rows.size());
}

ZARKEL_INSTANTIATE_BACKENDS(DemoHospital);
