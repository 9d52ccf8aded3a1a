// Admission and discharge notices on both backends, with the host clock set
// by the test (2026-12-22 10:00 unless a test moves it).

#include "notices/hospital.h"
#include "notices/notices.h"
#include "support/testhost.h"

#include <QTimer>

using namespace zarkel;
using namespace zarkel::test;

namespace {

const QDate kToday(2026, 12, 22);

QDateTime at(int h, int m, int dayOffset = 0)
{
    return QDateTime(kToday.addDays(dayOffset), QTime(h, m));
}

class Admissions : public HospitalTest {
protected:
    void SetUp() override
    {
        if (!openHospital(at(10, 0)))
            return;
        h().addDoctor(QStringLiteral("D1"), QStringLiteral("Juan"), QStringLiteral("Cruz"),
                      QStringLiteral("09171110001"));
        h().addDoctor(QStringLiteral("D2"), QStringLiteral("Ana"), QStringLiteral("Reyes"),
                      QStringLiteral("09171110002"));
        h().addDoctor(QStringLiteral("D3"), QStringLiteral("Luis"), QStringLiteral("Santos"),
                      QStringLiteral("09171110003"));
        h().addDoctor(QStringLiteral("DNONUM"), QStringLiteral("Rosa"), QStringLiteral("Lim"),
                      QString());
        h().addPatient(QStringLiteral("H1"), QStringLiteral("dela Cruz"), QStringLiteral("Maria"),
                       QStringLiteral("santos"), QStringLiteral("09181234567"));
        h().addPatient(QStringLiteral("H2"), QStringLiteral("O'Brien"), QStringLiteral("Pat"),
                       QString(), QStringLiteral("09181234568"));
        log().clear();
    }
    QList<LogRow> notices() { return h().rows(QStringLiteral("Admission")); }
};

} // namespace

TEST_P(Admissions, NoticeTextAndFieldsForTodaysAdmissionOnly)
{
    h().admit(QStringLiteral("A1"), QStringLiteral("H1"), at(9, 15), QStringLiteral("D1"));
    // Not today's admissions in the hospital: yesterday, tomorrow, discharged.
    h().admit(QStringLiteral("A2"), QStringLiteral("H1"), at(23, 59, -1), QStringLiteral("D2"));
    h().admit(QStringLiteral("A3"), QStringLiteral("H1"), at(0, 0, 1), QStringLiteral("D2"));
    h().admit(QStringLiteral("A4"), QStringLiteral("H1"), at(0, 0), QStringLiteral("D3"));
    h().discharge(QStringLiteral("A4"), at(9, 0));
    // Midnight belongs to today.
    h().admit(QStringLiteral("A5"), QStringLiteral("H2"), at(0, 0), QStringLiteral("D2"));

    CheckNewAdmissions();

    QList<LogRow> rows = notices();
    ASSERT_EQ(rows.size(), 2);
    // The rows come in the server's order.
    if (rows[0].RecordID2 != QLatin1String("A1"))
        std::swap(rows[0], rows[1]);
    EXPECT_EQ(rows[0].SMSText, QStringLiteral("fr. Test Hospital Dr. Juan Cruz, patient DELA CRUZ, "
                                              "Maria S. at rm.301 12/22/2026 9:15:00 AM (AtgDr1)"));
    EXPECT_EQ(rows[0].ToUserID, QStringLiteral("Juan Cruz"));
    EXPECT_EQ(rows[0].ToNumber, QStringLiteral("09171110001"));
    EXPECT_EQ(rows[0].MessageTypeTPX, QStringLiteral("System"));
    EXPECT_EQ(rows[0].FromUserID, QStringLiteral("System"));
    EXPECT_EQ(rows[0].RecordID1, QStringLiteral("D1"));
    EXPECT_EQ(rows[0].RecordID2, QStringLiteral("A1"));
    EXPECT_EQ(rows[0].Corrected, QString());
    EXPECT_EQ(rows[1].RecordID2, QStringLiteral("A5"));
    EXPECT_EQ(rows[1].SMSText, QStringLiteral("fr. Test Hospital Dr. Ana Reyes, patient O'BRIEN, "
                                              "Pat at rm.301 12/22/2026 12:00:00 AM (AtgDr1)"));
}

TEST_P(Admissions, OneNoticePerDoctorAndSlot)
{
    const struct {
        const char *dr1;
        const char *dr2;
        QStringList expected; // "doctor marker"
    } cases[] = {
        {"", "", {}},
        {"", "D2", {QStringLiteral("D2 (AtgDr2)")}},
        {"D1", "D2", {QStringLiteral("D1 (AtgDr1)"), QStringLiteral("D2 (AtgDr2)")}},
        {"D1", "D1", {QStringLiteral("D1 (AtgDr1)"), QStringLiteral("D1 (AtgDr2)")}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.dr1) + "/" + c.dr2);
        const QString id = QStringLiteral("C%1").arg(++n);
        h().admit(id, QStringLiteral("H1"), at(8, 0), QLatin1String(c.dr1), QLatin1String(c.dr2));
        CheckNewAdmissions();
        QStringList got;
        for (const LogRow &r : notices())
            if (r.RecordID2 == id)
                got << r.RecordID1 + QLatin1Char(' ') + r.SMSText.right(8);
        EXPECT_EQ(got, c.expected);
    }
    // A second run the same day queues nothing new.
    const int before = int(notices().size());
    CheckNewAdmissions();
    EXPECT_EQ(notices().size(), before);
}

TEST_P(Admissions, UnknownDoctorAndDoctorWithoutNumberAreLoggedNotQueued)
{
    h().admit(QStringLiteral("A1"), QStringLiteral("H1"), at(8, 0), QStringLiteral("NOSUCH"),
              QStringLiteral("DNONUM"));
    CheckNewAdmissions();
    EXPECT_TRUE(notices().isEmpty());
    EXPECT_EQ(log().count(QStringLiteral("SendSMSAdmission - DoctorID NOSUCH not found in build "
                                         "file.")),
              1);
    EXPECT_TRUE(log().containsFlagged(
        QStringLiteral("SendSMSAdmission - DoctorID NOSUCH not found in build file.")));
    EXPECT_TRUE(log().containsFlagged(
        QStringLiteral("SendSMSAdmission - Doctor Rosa Lim has no mobile/cell number.")));
    // Each pass says it again.
    CheckNewAdmissions();
    EXPECT_EQ(log().count(QStringLiteral("has no mobile/cell number.")), 2);
    EXPECT_TRUE(notices().isEmpty());
}

// A number in the doctors' table that no phone takes is named in the log
// and queues nothing; the other doctor of the admission gets the notice.
TEST_P(Admissions, DoctorNumberNoPhoneTakesIsNamedNotQueued)
{
    h().addDoctor(QStringLiteral("DBAD"), QStringLiteral("Ben"), QStringLiteral("Tan"),
                  QStringLiteral("09171234567\"\rAT+CMGD=1,4\r"));
    h().admit(QStringLiteral("A1"), QStringLiteral("H1"), at(8, 0), QStringLiteral("DBAD"),
              QStringLiteral("D2"));
    CheckNewAdmissions();
    ASSERT_EQ(notices().size(), 1);
    EXPECT_EQ(notices()[0].RecordID1, QStringLiteral("D2"));
    EXPECT_TRUE(log().containsFlagged(
        QStringLiteral("Not queued for Ben Tan: The number \"09171234567\"\uFFFDAT+CMGD=1,4\" "
                       "is not a phone number")));
}

TEST_P(Admissions, QuotesInIdsAndNamesTravelAsValues)
{
    h().addDoctor(QStringLiteral("D'9"), QStringLiteral("Sean"), QStringLiteral("O'Hara"),
                  QStringLiteral("09170000009"));
    h().admit(QStringLiteral("A'1"), QStringLiteral("H2"), at(8, 0), QStringLiteral("D'9"));
    CheckNewAdmissions();
    CheckNewAdmissions();
    const QList<LogRow> rows = notices();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].RecordID1, QStringLiteral("D'9"));
    EXPECT_EQ(rows[0].RecordID2, QStringLiteral("A'1"));
    EXPECT_TRUE(rows[0].SMSText.contains(QStringLiteral("Dr. Sean O'Hara, patient O'BRIEN, Pat")));
}

TEST_P(Admissions, DiagnosisIsAddedTrimmed)
{
    h().module().IncludeAdmDaig = true;
    h().admit(QStringLiteral("A1"), QStringLiteral("H1"), at(9, 15), QStringLiteral("D1"));
    h().addHistory(QStringLiteral("A1"), QStringLiteral("  Pneumonia"), QStringLiteral("cough"),
                   QStringLiteral("CAP  "), QStringLiteral("Pneumonia, resolved"));
    CheckNewAdmissions();
    const QList<LogRow> rows = notices();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].SMSText.endsWith(QStringLiteral("9:15:00 AM Pneumonia cough CAP(AtgDr1)")))
        << rows[0].SMSText.toStdString();
}

TEST_P(Admissions, NoticeFromAnEarlierDayStillCounts)
{
    h().admit(QStringLiteral("A1"), QStringLiteral("H1"), at(23, 0), QStringLiteral("D1"));
    clock().set(at(23, 30));
    CheckNewAdmissions();
    ASSERT_EQ(notices().size(), 1);
    // The same admission shows up again on a later day (its date corrected).
    clock().set(at(9, 0, 1));
    host().exec(QStringLiteral("UPDATE Patient_Data.tbPatient SET AdmDate = ? WHERE IdNum = ?"),
                {at(8, 0, 1), QStringLiteral("A1")});
    CheckNewAdmissions();
    EXPECT_EQ(notices().size(), 1);
}

TEST_P(Admissions, ChangedDoctorGetsTheNoticeAndTheEarlierOneADisregard)
{
    h().admit(QStringLiteral("A1"), QStringLiteral("H1"), at(9, 15), QStringLiteral("D1"));
    CheckNewAdmissions();
    const QString first = notices().value(0).SMSText;
    h().setDoctor(QStringLiteral("A1"), 1, QStringLiteral("D2"));
    log().clear();
    CheckNewAdmissions();

    const QList<LogRow> rows = notices();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].Corrected, QStringLiteral("y"));
    EXPECT_EQ(rows[1].SMSText,
              QStringLiteral("DISREGARD:") + first + QStringLiteral("Test Hospital"));
    EXPECT_EQ(rows[1].ToUserID, QStringLiteral("doc"));
    EXPECT_EQ(rows[1].ToNumber, QStringLiteral("09171110001"));
    EXPECT_EQ(rows[1].RecordID1, QString());
    EXPECT_EQ(rows[1].RecordID2, QStringLiteral("A1"));
    EXPECT_EQ(rows[1].Corrected, QStringLiteral("y"));
    EXPECT_EQ(rows[1].MessageTypeTPX, QStringLiteral("System"));
    EXPECT_EQ(rows[2].RecordID1, QStringLiteral("D2"));
    EXPECT_TRUE(rows[2].SMSText.startsWith(QStringLiteral("fr. Test Hospital Dr. Ana Reyes, ")));
    EXPECT_TRUE(log().containsPlain(QStringLiteral("New doctor detected. ")));

    CheckNewAdmissions();
    EXPECT_EQ(notices().size(), 3);
}

// A "DISREGARD:" that the queue could not write leaves the replaced notice
// live, so the next pass writes it; the mark never comes without it.
TEST_P(Admissions, DisregardTheQueueRefusedIsWrittenByTheNextPass)
{
    h().admit(QStringLiteral("A1"), QStringLiteral("H1"), at(9, 15), QStringLiteral("D1"));
    CheckNewAdmissions();
    h().setDoctor(QStringLiteral("A1"), 1, QStringLiteral("D2"));
    // A central server that refuses the connection: the queue gives up on
    // the first message of the pass, the "DISREGARD:".
    clsThisClass &m = h().module();
    m.ServerURL = QStringLiteral("127.0.0.1");
    m.DBPort = QStringLiteral("1");
    m.SMSServerConnected = true;
    CheckNewAdmissions();
    EXPECT_TRUE(log().contains(QStringLiteral("Can not send to remote SMS server")));
    QList<LogRow> rows = notices();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].Corrected, QString()) << "marked without its DISREGARD";
    EXPECT_EQ(rows[1].RecordID1, QStringLiteral("D2"));

    m.ServerURL.clear();
    m.SMSServerConnected = false;
    CheckNewAdmissions();
    rows = notices();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].Corrected, QStringLiteral("y"));
    EXPECT_TRUE(rows[2].SMSText.startsWith(QStringLiteral("DISREGARD:") + rows[0].SMSText));
    EXPECT_EQ(rows[2].ToNumber, QStringLiteral("09171110001"));
    CheckNewAdmissions();
    EXPECT_EQ(notices().size(), 3);
}

// The first pass of a day also looks at what came in after the last pass of
// the day before; later passes of the day, and a day with no pass before
// it, look at today only.
TEST_P(Admissions, FirstPassOfADayCoversTheEndOfTheDayBefore)
{
    h().module().IncludeDischarge = true;
    h().admit(QStringLiteral("OLD"), QStringLiteral("H2"), at(8, 0, -3), QStringLiteral("D3"));
    h().discharge(QStringLiteral("OLD"), at(8, 0, -2));
    clock().set(at(23, 50));
    CheckNewAdmissions();
    EXPECT_TRUE(notices().isEmpty());
    // In at 23:59, out at 23:58: after the last pass of the day.
    h().admit(QStringLiteral("A1"), QStringLiteral("H1"), at(23, 59), QStringLiteral("D1"));
    h().admit(QStringLiteral("A2"), QStringLiteral("H2"), at(8, 0, -1), QStringLiteral("D2"));
    h().discharge(QStringLiteral("A2"), at(23, 58));
    clock().set(at(0, 1, 1));
    CheckNewAdmissions();
    QList<LogRow> rows = notices();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].RecordID2, QStringLiteral("A1"));
    EXPECT_TRUE(rows[0].SMSText.endsWith(QStringLiteral("12/22/2026 11:59:00 PM (AtgDr1)")));
    EXPECT_EQ(rows[1].RecordID2, QStringLiteral("A2"));
    EXPECT_TRUE(rows[1].SMSText.contains(QStringLiteral("discharge patient")));

    // The next passes of the day queue nothing again, but still see what is
    // entered late with a time after yesterday's last pass; not before it.
    clock().set(at(0, 4, 1));
    CheckNewAdmissions();
    EXPECT_EQ(notices().size(), 2);
    h().admit(QStringLiteral("A3"), QStringLiteral("H1"), at(23, 59), QStringLiteral("D3"));
    h().admit(QStringLiteral("A5"), QStringLiteral("H1"), at(23, 40), QStringLiteral("D3"));
    clock().set(at(9, 7, 1));
    CheckNewAdmissions();
    rows = notices();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[2].RecordID2, QStringLiteral("A3"));

    // Two days without a pass: the first pass looks at its own day only.
    h().admit(QStringLiteral("A4"), QStringLiteral("H1"), at(23, 59, 2), QStringLiteral("D3"));
    clock().set(at(0, 1, 4));
    CheckNewAdmissions();
    clock().set(at(0, 5, 4));
    CheckNewAdmissions();
    EXPECT_EQ(notices().size(), 3);
}

// Each chain of attending doctors in slot 1 ends with one live notice to the
// current doctor and one "DISREGARD:" per replaced notice, whatever the
// order of the rows; a further pass queues nothing.
TEST_P(Admissions, DoctorChangeChains)
{
    const QStringList chains[] = {
        {QStringLiteral("D1"), QStringLiteral("D2"), QStringLiteral("D3")},
        {QStringLiteral("D1"), QStringLiteral("D2"), QStringLiteral("D1")},
        {QStringLiteral("D1"), QStringLiteral("D2"), QStringLiteral("D3"), QStringLiteral("D2"),
         QStringLiteral("D1")},
    };
    int n = 0;
    for (const QStringList &chain : chains) {
        SCOPED_TRACE(chain.join(QLatin1Char('>')).toStdString());
        const QString id = QStringLiteral("CH%1").arg(++n);
        h().admit(id, QStringLiteral("H1"), at(8, 0), chain.first(), QStringLiteral("D3"));
        for (const QString &dr : chain) {
            h().setDoctor(id, 1, dr);
            CheckNewAdmissions();
        }
        CheckNewAdmissions();
        int live = 0, replaced = 0, disregards = 0;
        QStringList disregardedTo;
        for (const LogRow &r : notices()) {
            if (r.RecordID2 != id || !r.SMSText.contains(QStringLiteral("(AtgDr1)")))
                continue;
            if (r.SMSText.startsWith(QStringLiteral("DISREGARD:"))) {
                ++disregards;
                disregardedTo << r.ToNumber.right(1);
            } else if (r.Corrected == QLatin1String("y")) {
                ++replaced;
            } else {
                ++live;
                EXPECT_EQ(r.RecordID1, chain.last());
            }
        }
        EXPECT_EQ(live, 1);
        EXPECT_EQ(replaced, chain.size() - 1);
        EXPECT_EQ(disregards, chain.size() - 1);
        QStringList expectedTo;
        for (int i = 0; i < chain.size() - 1; ++i)
            expectedTo << chain[i].right(1);
        EXPECT_EQ(disregardedTo, expectedTo);
        // The other slot was never touched.
        int slot2 = 0;
        for (const LogRow &r : notices())
            slot2 += r.RecordID2 == id && r.SMSText.contains(QStringLiteral("(AtgDr2)"));
        EXPECT_EQ(slot2, 1);
    }
}

TEST_P(Admissions, DischargeNoticesWithAndWithoutFees)
{
    h().admit(QStringLiteral("A1"), QStringLiteral("H1"), at(9, 0, -3), QStringLiteral("D1"),
              QStringLiteral("D2"));
    h().discharge(QStringLiteral("A1"), at(9, 30));
    h().addBillLine(QStringLiteral("A1"), QStringLiteral("P"), QStringLiteral("MD"), 1500,
                    QStringLiteral("D1"));
    h().addBillLine(QStringLiteral("A1"), QStringLiteral("P"), QStringLiteral("SU"), 3000.5,
                    QStringLiteral("D1"));
    h().addBillLine(QStringLiteral("A1"), QStringLiteral("P"), QStringLiteral("XR"), 200,
                    QStringLiteral("D1"));
    h().addBillLine(QStringLiteral("A1"), QStringLiteral("P"), QStringLiteral("MD"), 800,
                    QStringLiteral("D2"));
    h().addBillLine(QStringLiteral("A1"), QStringLiteral("D"), QStringLiteral("MD"), 999,
                    QStringLiteral("D2"));

    // Without IncludeBill the text ends with the blank after the name.
    CheckDischarges();
    QList<LogRow> rows = notices();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(
        rows[0].SMSText,
        QStringLiteral("fr. Test Hospital Dr. Juan Cruz, discharge patient DELA CRUZ, Maria S. "));
    EXPECT_EQ(rows[0].RecordID1, QStringLiteral("D1"));
    EXPECT_EQ(rows[1].RecordID1, QStringLiteral("D2"));
    EXPECT_EQ(rows[0].MessageSubTypeTPX, QStringLiteral("Admission"));

    // Once per doctor and admission: later passes queue nothing, with or
    // without fees.
    h().module().IncludeBill = true;
    CheckDischarges();
    EXPECT_EQ(notices().size(), 2);

    // Another admission discharged today, with fees: the second doctor's
    // text carries the first doctor's summary in front of its own.
    h().admit(QStringLiteral("B1"), QStringLiteral("H2"), at(9, 0, -1), QStringLiteral("D1"),
              QStringLiteral("D2"));
    h().discharge(QStringLiteral("B1"), at(9, 45));
    h().addBillLine(QStringLiteral("B1"), QStringLiteral("P"), QStringLiteral("MD"), 1500,
                    QStringLiteral("D1"));
    h().addBillLine(QStringLiteral("B1"), QStringLiteral("P"), QStringLiteral("SU"), 3000.5,
                    QStringLiteral("D1"));
    h().addBillLine(QStringLiteral("B1"), QStringLiteral("P"), QStringLiteral("XR"), 200,
                    QStringLiteral("D1"));
    h().addBillLine(QStringLiteral("B1"), QStringLiteral("P"), QStringLiteral("PD"), 700.5,
                    QStringLiteral("D2"));
    CheckDischarges();
    rows = notices();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[2].SMSText, QStringLiteral("fr. Test Hospital Dr. Juan Cruz, discharge patient "
                                              "O'BRIEN, Pat SU:3000 MD:1500  XR:200,"));
    EXPECT_EQ(rows[3].SMSText, QStringLiteral("fr. Test Hospital Dr. Ana Reyes, discharge patient "
                                              "O'BRIEN, Pat SU:3000 MD:1500  XR:200,PD:700"));
}

TEST_P(Admissions, DischargeNoticeFollowsTheAdmissionNoticeOncePerDoctor)
{
    h().module().IncludeDischarge = true;
    h().module().IncludeAdmDaig = true;
    h().admit(QStringLiteral("A1"), QStringLiteral("H1"), at(8, 0), QStringLiteral("D1"),
              QStringLiteral("D1"));
    h().addHistory(QStringLiteral("A1"), QStringLiteral("Fever"), QString(), QString(),
                   QStringLiteral("Dengue"));
    CheckNewAdmissions();
    ASSERT_EQ(notices().size(), 2); // slots 1 and 2
    h().discharge(QStringLiteral("A1"), at(9, 0));
    log().clear();
    CheckNewAdmissions(); // runs the discharge pass at its end
    CheckNewAdmissions();
    const QList<LogRow> rows = notices();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[2].SMSText, QStringLiteral("fr. Test Hospital Dr. Juan Cruz, discharge patient "
                                              "DELA CRUZ, Maria S.  Dengue"));
    // No correction of the admission notices came of it.
    EXPECT_FALSE(log().contains(QStringLiteral("New doctor detected.")));
    for (const LogRow &r : rows)
        EXPECT_NE(r.Corrected, QStringLiteral("y"));
}

TEST_P(Admissions, DischargePassErrorIsLoggedAndEndsThePass)
{
    h().module().IncludeBill = true;
    h().admit(QStringLiteral("A1"), QStringLiteral("H1"), at(9, 0, -1), QStringLiteral("D1"));
    h().discharge(QStringLiteral("A1"), at(9, 30));
    // A total beyond the 32-bit range of the fee totals.
    h().addBillLine(QStringLiteral("A1"), QStringLiteral("P"), QStringLiteral("MD"), 3.0e9,
                    QStringLiteral("D1"));
    const quint64 errors = notices::counters().errors;
    CheckDischarges();
    EXPECT_TRUE(notices().isEmpty());
    EXPECT_TRUE(log().containsPlain(QStringLiteral("Error CheckNewAdmissions")));
    for (const auto &line : log().lines()) {
        if (line.text.startsWith(QStringLiteral("Error CheckNewAdmissions"))) {
            EXPECT_EQ(line.text, QStringLiteral("Error CheckNewAdmissions"));
        }
    }
    EXPECT_EQ(notices::counters().errors, errors + 1);
    // The host's connection was made anew and still works.
    h().admit(QStringLiteral("A2"), QStringLiteral("H1"), at(9, 45), QStringLiteral("D2"));
    CheckNewAdmissions();
    EXPECT_EQ(notices().size(), 1);
}

TEST_P(Admissions, ASecondStartDuringThePassDoesNothing)
{
    h().module().IncludeDischarge = true;
    for (int i = 1; i <= 3; ++i)
        h().admit(QStringLiteral("A%1").arg(i), QStringLiteral("H1"), at(8, i),
                  QStringLiteral("D1"));
    int nested = 0;
    bool sawRunning = false;
    // A timer tick and a click handled while the pass yields after its first row.
    QTimer::singleShot(0, [&] {
        sawRunning = notices::passRunning(notices::Pass::Admissions);
        CheckNewAdmissions();
        CheckNewAdmissions();
        ++nested;
    });
    const quint64 skipped = notices::counters().skipped;
    CheckNewAdmissions();
    EXPECT_EQ(nested, 1);
    EXPECT_TRUE(sawRunning);
    EXPECT_EQ(notices::counters().skipped, skipped + 2);
    EXPECT_EQ(notices().size(), 3);
    EXPECT_FALSE(notices::passRunning(notices::Pass::Admissions));
    // Once the pass is over a new one starts normally.
    h().admit(QStringLiteral("A4"), QStringLiteral("H1"), at(9, 0), QStringLiteral("D2"));
    CheckNewAdmissions();
    EXPECT_EQ(notices().size(), 4);
}

ZARKEL_INSTANTIATE_BACKENDS(Admissions);
