// Bill notices on both backends, and the doctor lookup.

#include "notices/hospital.h"
#include "notices/notices.h"
#include "support/testhost.h"

#include <QTimer>

using namespace zarkel;
using namespace zarkel::test;

namespace {

// The bill tests start from a hospital opened at 08:00 on one fixed day with an emptied log, add
// in-house patients through patient(), run CheckBill() and read the queued rows back through
// bills(). The day comes from the test clock, so a test reaches a later hour or the next date by
// setting it with at(). One test calls SendPatientBill() directly, and the last two leave bills
// aside for the subscriber's doctor check and the doctor browse requests.
const QDate kToday(2026, 12, 22);

// The offset counts whole days from kToday: -2 gives 20 December and 1 gives 23 December.
QDateTime at(int h, int m, int dayOffset = 0)
{
    return QDateTime(kToday.addDays(dayOffset), QTime(h, m));
}

class Bills : public HospitalTest {
protected:
    void SetUp() override
    {
        if (!openHospital(at(8, 0)))
            return;
        // Drops what opening the hospital wrote, because some tests require a log with no lines at
        // all.
        log().clear();
    }
    QList<LogRow> bills() { return h().rows(QStringLiteral("Bill")); }

    // An in-house patient with a bill of 12,345.50, 1,000.00 of fees and
    // 1,500.00 paid.
    void patient(const QString &id, const QVariant &number, const QVariant &flags)
    {
        // The hospital number is derived from the admission id, so patients added under different
        // ids never share a master record.
        h().addPatient(QStringLiteral("H") + id, QStringLiteral("Cruz"), QStringLiteral("Juan"),
                       QString(), number);
        h().admit(id, QStringLiteral("H") + id, at(9, 0, -2), QStringLiteral("D1"), QString(),
                  QStringLiteral("301"), flags);
        // The three lines feed separate amounts. The notice still shows 12,345.50 as the current
        // bill: the 1,000.00 fee is not added to it and the 1,500.00 payment is not taken off.
        h().addBillLine(id, QStringLiteral("D"), QStringLiteral("RM"), 12345.5);
        h().addBillLine(id, QStringLiteral("P"), QStringLiteral("MD"), 1000, QStringLiteral("D1"));
        h().addBillLine(id, QStringLiteral("C"), QStringLiteral("PY"), 1500);
    }
};

} // namespace

TEST_P(Bills, NoticeTextAndFields)
{
    patient(QStringLiteral("A1"), QStringLiteral("09171234567"), QStringLiteral("01"));
    CheckBill();
    const QList<LogRow> rows = bills();
    ASSERT_EQ(rows.size(), 1);
    // Compared as a whole: the last name is stored as "Cruz" but shown in capitals, and the text
    // ends in three blanks.
    EXPECT_EQ(rows[0].SMSText, QStringLiteral("fr. Test Hospital: CRUZ, Juan. Current Bill "
                                              "12,345.50; MedFee 1,000.00; Payments 1,500.00   "));
    EXPECT_EQ(rows[0].ToUserID, QStringLiteral("CRUZ, Juan"));
    EXPECT_EQ(rows[0].ToNumber, QStringLiteral("09171234567"));
    EXPECT_EQ(rows[0].MessageTypeTPX, QStringLiteral("System"));
    EXPECT_EQ(rows[0].FromUserID, QStringLiteral("System"));
    EXPECT_EQ(rows[0].RecordID1, QStringLiteral("A1"));
    // The day the notice was queued. Together with the admission id it is what FindBillNotice()
    // looks up, so its format must stay the same in both places.
    EXPECT_EQ(rows[0].RecordID2, QStringLiteral("12/22/26"));
    // A null QString equals an empty one, so this accepts NULL as well as empty text.
    EXPECT_EQ(rows[0].Corrected, QString());
}

// The second character of the flags decides and must be '1'. "10" fails on it, "1" is too short to
// have one, and empty or NULL flags select nobody.
TEST_P(Bills, OnlyPatientsWhoAskedAreSelected)
{
    const struct {
        const char *id;
        QVariant flags;
        bool selected;
    } cases[] = {
        {"F01", QStringLiteral("01"), true}, {"F11", QStringLiteral("11"), true},
        {"F1", QStringLiteral("1"), false},  {"F10", QStringLiteral("10"), false},
        {"FE", QStringLiteral(""), false},   {"FN", QVariant(), false},
    };
    for (const auto &c : cases)
        patient(QLatin1String(c.id), QStringLiteral("09171234567"), c.flags);
    // A discharged patient is never selected.
    patient(QStringLiteral("DC"), QStringLiteral("09171234567"), QStringLiteral("01"));
    // Flags and number would both qualify this patient, so the discharge alone keeps it out.
    h().discharge(QStringLiteral("DC"), at(7, 0));
    CheckBill();
    QStringList got;
    for (const LogRow &r : bills())
        got << r.RecordID1;
    got.sort();
    QStringList want;
    for (const auto &c : cases)
        if (c.selected)
            want << QLatin1String(c.id);
    want.sort();
    // Lists rather than sets are compared, so a patient notified twice fails here too.
    EXPECT_EQ(got, want);
}

// The limit follows the calendar date, not elapsed hours. At 23:59 the notice from 08:00 still
// blocks a new one, while 08:00 the next morning, only about eight hours later, allows it.
TEST_P(Bills, OncePerDayAndAgainTheNextDay)
{
    patient(QStringLiteral("A1"), QStringLiteral("09171234567"), QStringLiteral("01"));
    CheckBill();
    CheckBill();
    clock().set(at(23, 59));
    CheckBill();
    ASSERT_EQ(bills().size(), 1);
    clock().set(at(8, 0, 1));
    CheckBill();
    CheckBill();
    const QList<LogRow> rows = bills();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].RecordID2, QStringLiteral("12/23/26"));
    EXPECT_TRUE(
        FindBillNotice(QStringLiteral("Bill"), QStringLiteral("A1"), QStringLiteral("12/23/26")));
    // The day is part of the match: notices for two other days do not count for the 24th.
    EXPECT_FALSE(
        FindBillNotice(QStringLiteral("Bill"), QStringLiteral("A1"), QStringLiteral("12/24/26")));
}

TEST_P(Bills, NumberTestsSkipSilently)
{
    // The accepted forms begin with "09", "9" or "+63" and hold digits only after that. "63"
    // without the plus sign is refused, and so are hyphens.
    const struct {
        const char *id;
        const char *number;
        bool sent;
    } cases[] = {
        {"N1", "09171234567", true},
        {"N2", "9171234567", true},
        {"N3", "+639171234567", true},
        {"N4", "0917-123-4567", false},
        {"N5", "639171234567", false},
        {"N6", "08171234567", false},
        {"N7", "", false},
    };
    for (const auto &c : cases)
        patient(QLatin1String(c.id), QLatin1String(c.number), QStringLiteral("01"));
    CheckBill();
    for (const auto &c : cases) {
        bool found = false;
        for (const LogRow &r : bills())
            found = found || r.RecordID1 == QLatin1String(c.id);
        EXPECT_EQ(found, c.sent) << c.number;
    }
    // The queue's own lines are the only ones.
    for (const QString &line : log().texts())
        EXPECT_TRUE(line.startsWith(QStringLiteral("SMS Queued: "))) << line.toStdString();
}

TEST_P(Bills, ZeroOrMissingBillSendsNothing)
{
    h().addPatient(QStringLiteral("H1"), QStringLiteral("Cruz"), QStringLiteral("Juan"), QString(),
                   QStringLiteral("09171234567"));
    // Fully credited: the bill is zero.
    h().admit(QStringLiteral("Z1"), QStringLiteral("H1"), at(9, 0, -1), QStringLiteral("D1"),
              QString(), QStringLiteral("301"), QStringLiteral("01"));
    // A charge of 500 less a "DS" credit of 500 leaves zero. Unlike the "PY" payment in patient(),
    // this credit does lower the bill.
    h().addBillLine(QStringLiteral("Z1"), QStringLiteral("D"), QStringLiteral("RM"), 500);
    h().addBillLine(QStringLiteral("Z1"), QStringLiteral("C"), QStringLiteral("DS"), 500);
    // No bill lines at all.
    h().admit(QStringLiteral("Z2"), QStringLiteral("H1"), at(9, 0, -1), QStringLiteral("D1"),
              QString(), QStringLiteral("301"), QStringLiteral("01"));
    CheckBill();
    EXPECT_TRUE(bills().isEmpty());
    EXPECT_EQ(ComputeBillSummary(QStringLiteral("Z2")), QString());
    EXPECT_TRUE(log().lines().isEmpty());
}

TEST_P(Bills, UnknownAdmissionIsLoggedFlagged)
{
    // Called directly because CheckBill() takes its ids from admitted patients and would not come
    // up with this one.
    SendPatientBill(QStringLiteral("NOPE"));
    EXPECT_TRUE(bills().isEmpty());
    EXPECT_TRUE(log().containsFlagged(
        QStringLiteral("SendPatientBill - Patient NOPE not found in build file or no cell num.")));
}

TEST_P(Bills, ASecondStartDuringThePassDoesNothing)
{
    for (int i = 1; i <= 3; ++i)
        patient(QStringLiteral("P%1").arg(i), QStringLiteral("09171234567"), QStringLiteral("01"));
    bool nestedRan = false;
    // A zero timer fires only when events are processed, so the lambda runs inside the outer
    // CheckBill() only if that pass handles events between its steps. nestedRan proves it did;
    // otherwise the test would pass without a second start.
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(notices::passRunning(notices::Pass::Bills));
        CheckBill();
        nestedRan = true;
    });
    CheckBill();
    EXPECT_TRUE(nestedRan);
    EXPECT_EQ(bills().size(), 3);
}

TEST_P(Bills, SubscriberDoctorCheck)
{
    h().addDoctor(QStringLiteral("D1"), QStringLiteral("Juan"), QStringLiteral("Cruz"),
                  QStringLiteral("09171110001"));
    // This doctor is on file, but the last argument "I" makes the check report it as not found.
    h().addDoctor(QStringLiteral("D9"), QStringLiteral("Old"), QStringLiteral("Doc"),
                  QStringLiteral("09171110009"), QStringLiteral("I"));
    SenderInfo s;
    CheckSubscriberDoctor(s); // no doctor link: nothing at all
    s.DoctorIDX = QStringLiteral("D1");
    CheckSubscriberDoctor(s);
    EXPECT_TRUE(log().lines().isEmpty()) << log().texts().join(QLatin1Char('\n')).toStdString();
    s.DoctorIDX = QStringLiteral("D9");
    CheckSubscriberDoctor(s);
    CheckSubscriberDoctor(s);
    // Two calls give two lines: an earlier report does not silence the next.
    EXPECT_EQ(log().count(QStringLiteral("Doctor D9 not found.")), 2);
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("Doctor D9 not found.")));
}

TEST_P(Bills, DoctorBrowseRequests)
{
    QList<BrowseRequest> seen;
    // The handler collects the requests in place of a browse window, so their properties can be
    // compared afterwards.
    host().setBrowseHandler([&](const BrowseRequest &b) { seen.append(b); });
    QObject parent;
    ShowDoctorBrowse(&parent, 1);
    ShowDoctorBrowse(&parent, 0);
    ASSERT_EQ(seen.size(), 2);
    for (const BrowseRequest &b : seen) {
        EXPECT_EQ(b.PropTable, QStringLiteral("tbcoDoctor"));
        EXPECT_EQ(b.PropDatabaseName, QStringLiteral("Build_File"));
        EXPECT_EQ(b.PropWindowTitle, QStringLiteral("Doctor"));
        EXPECT_EQ(b.PropFieldNameID, QStringLiteral("DoctorID"));
        EXPECT_EQ(b.PropFieldNameDesc, QStringLiteral("LastName"));
        EXPECT_EQ(b.PropFindField2, QStringLiteral("FirstName"));
        EXPECT_EQ(b.PropFindLabel1, QStringLiteral("&LastName"));
        EXPECT_EQ(b.PropFindLabel2, QStringLiteral("&FirstName"));
        EXPECT_TRUE(b.PropFindBeforeListing);
        EXPECT_TRUE(b.PropViewsUseOnlySaved);
        EXPECT_TRUE(b.PropFormUseOnlyBrowseFields);
        EXPECT_EQ(b.propviewtoload, QStringLiteral("Main"));
        EXPECT_EQ(b.propparentwindow, &parent);
    }
    // Argument 1 asks for "EF" and names no control to fill. Argument 0 asks for "FS" and has the
    // choice written to lblDoctorID.
    EXPECT_EQ(seen[0].PropOperation, QStringLiteral("EF"));
    EXPECT_EQ(seen[0].PropControlNameToUpdate, QString());
    EXPECT_EQ(seen[1].PropOperation, QStringLiteral("FS"));
    EXPECT_EQ(seen[1].PropControlNameToUpdate, QStringLiteral("lblDoctorID"));
}

// TEST_P only defines a pattern; without this line none of the tests above would run.
ZARKEL_INSTANTIATE_BACKENDS(Bills);
