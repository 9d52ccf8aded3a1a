// The demo hospital: deterministic, covering the cases the notices need,
// refusing to write over existing rows.

#include "core/clsthisclass.h"
#include "core/error.h"
#include "host/demodata.h"
#include "support/testhost.h"

using namespace zarkel;
using namespace zarkel::host;
using namespace zarkel::test;

namespace {

// Fills a host with demo hospital rows and reads them back with plain SQL. One test fixes the
// clock and compares the returned summary with counts taken from the tables; the other fills
// repeatedly and compares whole table dumps to show that a seed decides the rows. Both go through
// the host of the test fixture, so a fill in one step is what the next step finds.
class DemoData : public HostTest {};

// Turns each row into one text with its fields joined by a bar, so two fills compare as plain
// lists. The comparison goes by position, so a query passed here needs a fixed order.
QStringList dump(ReferenceHost &h, const QString &query)
{
    RecordSet rs;
    EXPECT_TRUE(h.opentablesql(rs, query));
    QStringList rows;
    for (; !rs.eof(); rs.moveNext()) {
        QStringList row;
        for (int i = 0; i < rs.fieldNames().size(); ++i)
            row << rs.field(i);
        rows << row.join(QLatin1Char('|'));
    }
    return rows;
}

// Reads the first field of the first row without an end check, which suits count(*) queries
// because they return a row even when nothing matches.
int count(ReferenceHost &h, const QString &query, const QVariantList &params = {})
{
    RecordSet rs;
    EXPECT_TRUE(h.opentablesql(rs, query, params));
    return rs.field(0).toInt();
}

const QString kDoctors = QStringLiteral(
    "select DoctorID, LastName, FirstName, MiddleName, Status, CellPhone, CellNum from "
    "Build_File.tbCoDoctor order by DoctorID");
const QString kAdmissions =
    QStringLiteral("select IdNum, HospNum, AdmDate, DcrDate, RoomID, AttendingDr1, AttendingDr2, "
                   "SMSnotification from Patient_Data.tbPatient order by IdNum");
// ID gives the order but is not selected, so bill lines that receive new IDs on a refill still
// compare equal.
const QString kBills = QStringLiteral(
    "select idnum, BillDate, RevenueID, itemid, DRCR, Amount from Billing.tbBillDailyBill order "
    "by ID");

} // namespace

TEST_P(DemoData, CoversTheNoticeCases)
{
    // The clock is set before the fill because the rows are dated relative to it. At 18:10:19
    // there is room since midnight for admissions and discharges of the same day.
    clock().set(QDateTime(QDate(2026, 12, 22), QTime(18, 10, 19)));
    const DemoSummary sum = fillDemoData(host(), {});
    EXPECT_EQ(sum.doctors, 12);
    EXPECT_EQ(sum.admissions, 24);
    EXPECT_EQ(sum.subscribers, 0); // module not installed
    EXPECT_GT(sum.admittedToday, 0);
    EXPECT_GT(sum.dischargedToday, 0);

    // Takes everything after "from", so a call can add an alias and a where clause to the table
    // name.
    auto n = [&](const char *where, const QVariantList &params = {}) {
        return count(host(), QStringLiteral("select count(*) from ") + QLatin1String(where),
                     params);
    };
    EXPECT_GT(n("Build_File.tbCoDoctor where LastName = ?", {QStringLiteral("O'Brien")}), 0);
    EXPECT_GT(n("Build_File.tbCoDoctor where CellPhone like '09%'"), 0);
    EXPECT_GT(n("Build_File.tbCoDoctor where CellPhone like '+639%'"), 0);
    // The summary is compared with the rows themselves, and the next check makes sure that the
    // count is not merely zero on both sides.
    EXPECT_EQ(n("Build_File.tbCoDoctor where CellPhone is null"), sum.doctorsWithoutMobile);
    EXPECT_GT(sum.doctorsWithoutMobile, 0);

    const QDateTime today(QDate(2026, 12, 22), QTime(0, 0));
    const QDateTime now = clock().now();
    // Admitted today means from midnight up to the set time and not yet discharged; a patient who
    // came and left today is left out of this count.
    EXPECT_EQ(n("Patient_Data.tbPatient where AdmDate >= ? and AdmDate <= ? and DcrDate is null",
                {today, now}),
              sum.admittedToday);
    EXPECT_EQ(n("Patient_Data.tbPatient where AdmDate > ?", {now}), 0); // nothing in the future
    EXPECT_EQ(n("Patient_Data.tbPatient where DcrDate >= ? and DcrDate <= ?", {today, now}),
              sum.dischargedToday);
    EXPECT_GT(n("Patient_Data.tbPatient where SMSnotification = '01' and DcrDate is null"), 0);
    EXPECT_GT(n("Patient_Data.tbPatient where SMSnotification = '00'"), 0);
    EXPECT_EQ(n("Patient_Data.tbMaster"), sum.patients);
    EXPECT_EQ(n("Patient_Data.tbpatienthistory"), sum.admissions);
    EXPECT_EQ(n("Billing.tbBillDailyBill"), sum.billLines);
    EXPECT_GT(n("Billing.tbBillDailyBill where DRCR = 'P' and RevenueID in ('MD','SU','PD','OB')"),
              0);
    EXPECT_GT(n("Billing.tbBillDailyBill where DRCR = 'P' and RevenueID not in "
                "('MD','SU','PD','OB')"),
              0);
    // professional fees name an existing doctor
    EXPECT_EQ(n("Billing.tbBillDailyBill b where DRCR = 'P' and not exists (select 1 from "
                "Build_File.tbCoDoctor d where d.DoctorID = b.itemid)"),
              0);
}

TEST_P(DemoData, SameSeedSameRowsAndNoOverwrite)
{
    // The module's tables must exist before the fill. With them in place subscribers are written,
    // whereas the test above, without MakeDB, expects 0.
    clsThisClass module;
    module.program = &host();
    module.MakeDB();
    // The values are the seed, the number of doctors, the number of admissions and whether to
    // replace existing rows; the sizes 5 and 30 are asserted below.
    const DemoSummary sum = fillDemoData(host(), {7, 5, 30, false});
    EXPECT_GT(sum.subscribers, 0);
    EXPECT_GT(count(host(), QStringLiteral("select count(*) from Zarkel.SubscriberGroup")), 0);
    // Every list the module's windows show has rows.
    for (const char *table : {"MsgTemplate", "MobileProvider", "AutoSMS", "ReadMessages"})
        EXPECT_GT(count(host(),
                        QStringLiteral("select count(*) from Zarkel.%1").arg(QLatin1String(table))),
                  0)
            << table;
    EXPECT_EQ(sum.templates, 4);
    EXPECT_EQ(sum.providers, 3);
    EXPECT_EQ(sum.autoSms, 2);
    EXPECT_EQ(sum.readMessages, 3);
    const QStringList doctors = dump(host(), kDoctors);
    const QStringList admissions = dump(host(), kAdmissions);
    const QStringList bills = dump(host(), kBills);
    // The sizes are asserted first, since two empty dumps would also compare equal further down.
    ASSERT_EQ(doctors.size(), 5);
    ASSERT_EQ(admissions.size(), 30);

    // a second fill is refused and changes nothing
    EXPECT_THROW(fillDemoData(host(), {7, 5, 30, false}), Error);
    EXPECT_EQ(dump(host(), kAdmissions), admissions);

    // replace gives the same rows again (not a second copy); another seed other rows
    fillDemoData(host(), {7, 5, 30, true});
    EXPECT_EQ(count(host(), QStringLiteral("select count(*) from Zarkel.MsgTemplate")), 4);
    EXPECT_EQ(dump(host(), kDoctors), doctors);
    EXPECT_EQ(dump(host(), kAdmissions), admissions);
    EXPECT_EQ(dump(host(), kBills), bills);
    // Only the seed changes from 7 to 8, so a difference in the admissions can come from nothing
    // else in the call.
    fillDemoData(host(), {8, 5, 30, true});
    EXPECT_NE(dump(host(), kAdmissions), admissions);

    // and the other backend writes the very same texts
    if (isPostgres()) {
        TestHost lite(Backend::SQLite);
        fillDemoData(lite.host(), {7, 5, 30, false});
        // The last fill here used seed 8, so seed 7 has to be written again before the two
        // backends can be compared.
        fillDemoData(host(), {7, 5, 30, true});
        EXPECT_EQ(dump(lite.host(), kDoctors), dump(host(), kDoctors));
        EXPECT_EQ(dump(lite.host(), kAdmissions), dump(host(), kAdmissions));
        EXPECT_EQ(dump(lite.host(), kBills), dump(host(), kBills));
    }
}

ZARKEL_INSTANTIATE_BACKENDS(DemoData);
