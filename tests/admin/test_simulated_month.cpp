// A simulated month: thirty days of admissions, doctor changes, discharges
// and bills generated from a seed, the console's engine ticking every five
// minutes of the host clock. Afterwards every notice that should exist is in
// SMSLog exactly once and nothing else was queued. What should exist is
// worked out from the generated history and the host's tables, not from
// SMSLog.

#include "admin/automation.h"
#include "notices/hospital.h"
#include "notices/noticetext.h"
#include "support/testhost.h"

#include <QMap>
#include <QSet>
#include <functional>
#include <random>

using namespace zarkel;
using namespace zarkel::test;

namespace {

// Starts at midnight so that the month is made of whole days, on which the Auto-SMS count at the
// end depends.
const QDateTime kStart(QDate(2026, 11, 1), QTime(0, 0));
constexpr int kDays = 30;

// Eight doctors with a mobile number, one without, one unknown to the host.
const QStringList kReachable = {QStringLiteral("D01"), QStringLiteral("D02"), QStringLiteral("D03"),
                                QStringLiteral("D04"), QStringLiteral("D05"), QStringLiteral("D06"),
                                QStringLiteral("D07"), QStringLiteral("D08")};
const QString kNoMobile = QStringLiteral("D09");
const QString kUnknown = QStringLiteral("DX");

// One patient's stay as generated. It serves twice: the events write it into the host, and the
// test works out the expected notices from it.
struct Admission {
    QString id;
    QDateTime admitted;
    QStringList slot[2]; // the doctors of each slot through the admission day ("" = none)
    QDateTime discharged;
    bool wantsBill = false;
    QString telnum;
    // Zero means that no bill line is written for the stay.
    double bill = 0;
};

// A change to the host's tables and the moment from which the engine may see it.
struct Event {
    QDateTime when;
    std::function<void()> apply;
};

class SimulatedMonth : public HospitalTest {
protected:
    // The apostrophe in the doctors' surname, like that of the patients later, sends a quote
    // character through the SQL and the message texts.
    void SetUp() override
    {
        if (!openHospital(kStart))
            return;
        for (int i = 0; i < kReachable.size(); ++i)
            h().addDoctor(kReachable[i], QStringLiteral("Doc%1").arg(i + 1),
                          QStringLiteral("O'Neil"),
                          QStringLiteral("0917000%1").arg(i, 4, 10, QLatin1Char('0')));
        h().addDoctor(kNoMobile, QStringLiteral("No"), QStringLiteral("Mobile"), QString());
    }

    // Picks a reachable doctor in about 80 of 100 draws, one without a mobile in 10 and one
    // unknown to the host in 10, and draws again while the result equals notThis. Plain remainders
    // are used because the output of std::mt19937 is fixed by the standard while that of the
    // library's distributions is not.
    QString pickDoctor(std::mt19937 &rng, const QString &notThis = QString())
    {
        for (;;) {
            const int r = int(rng() % 100);
            const QString d = r < 80   ? kReachable[int(rng() % kReachable.size())]
                              : r < 90 ? kNoMobile
                                       : kUnknown;
            if (d != notThis)
                return d;
        }
    }

    // The month's history and the events that write it into the host.
    void generate(quint32 seed)
    {
        std::mt19937 rng(seed);
        int n = 0;
        for (int day = 0; day < kDays; ++day) {
            const QDate date = kStart.date().addDays(day);
            // Doctors of patients admitted earlier may change in the morning;
            // that decides who gets the discharge notice.
            for (Admission &a : admissions) {
                // The draw stands last, so patients who have left or were admitted today use up no
                // random number. About one in ten of the others changes doctor.
                if (a.discharged.isValid() || a.admitted.date() >= date || rng() % 10 != 0)
                    continue;
                const QString id = a.id;
                const QString dr = pickDoctor(rng);
                // At 8:30 the change precedes any discharge of the same day, since those begin at
                // 9:00. The values are captured as copies because admissions grows later and
                // references into it would dangle.
                events.append(
                    {QDateTime(date, QTime(8, 30)), [this, id, dr] { h().setDoctor(id, 1, dr); }});
            }
            for (Admission &a : admissions) {
                if (a.discharged.isValid() || a.admitted.date() >= date || rng() % 4 != 0)
                    continue;
                // Between 9:00 and 19:59, so after the bill time of 8:00: a patient leaving today
                // still gets today's bill notice.
                a.discharged = QDateTime(date, QTime(9, 0)).addSecs(60 * int(rng() % (11 * 60)));
                const QString id = a.id;
                const QDateTime when = a.discharged;
                events.append({when, [this, id, when] { h().discharge(id, when); }});
            }
            // Two to five admissions a day.
            const int count = 2 + int(rng() % 4);
            for (int i = 0; i < count; ++i) {
                Admission a;
                a.id = QStringLiteral("ADM%1").arg(++n, 4, 10, QLatin1Char('0'));
                // 19:59 at the latest. The second doctor change comes at most two hours later, at
                // 21:59, and so stays on the admission day.
                a.admitted = QDateTime(date, QTime(9, 0)).addSecs(60 * int(rng() % (11 * 60)));
                a.slot[0] << (rng() % 10 == 0 ? QString() : pickDoctor(rng));
                a.slot[1] << (rng() % 10 < 4 ? pickDoctor(rng) : QString());
                // Changes of one slot on the admission day, an hour apart:
                // A>B, A>B>C, A>B>A, and now and then a slot cleared.
                if (rng() % 10 < 3) {
                    // An empty second slot is left alone and the change goes to the first.
                    const int s = a.slot[1].first().isEmpty() ? 0 : int(rng() % 2);
                    const int changes = 1 + int(rng() % 2);
                    for (int c = 0; c < changes; ++c) {
                        const QString current = a.slot[s].last();
                        QString next = rng() % 10 == 0 ? QString() : pickDoctor(rng, current);
                        // Makes the A>B>A history. An empty first entry is not a doctor to return
                        // to, and one equal to the current entry would be no change.
                        if (c == 1 && rng() % 3 == 0 && !a.slot[s].first().isEmpty() &&
                            a.slot[s].first() != current)
                            next = a.slot[s].first(); // back to the first doctor
                        a.slot[s] << next;
                        const QString id = a.id;
                        events.append({a.admitted.addSecs(3600 * (c + 1)),
                                       [this, id, s, next] { h().setDoctor(id, s + 1, next); }});
                    }
                }
                a.wantsBill = rng() % 2 == 0;
                // About one number in five is written with dashes, a form that is not accepted for
                // bill notices.
                a.telnum = rng() % 5 == 0
                               ? QStringLiteral("0917-555-%1").arg(n)
                               : QStringLiteral("0918%1").arg(n, 7, 10, QLatin1Char('0'));
                // Quarters are exact in a double, so the amounts carry no rounding error. They run
                // from 1000 to 13499.75.
                a.bill = rng() % 10 == 0 ? 0 : 1000 + int(rng() % 50000) / 4.0;
                // The event holds the stay as it was on admission and writes the first doctor of
                // each slot; later doctors arrive through their own events.
                const Admission copy = a;
                events.append(
                    {a.admitted, [this, copy] {
                         const QString hosp = QStringLiteral("H") + copy.id;
                         h().addPatient(hosp, QStringLiteral("D'Cruz"), copy.id, QString(),
                                        copy.telnum);
                         h().admit(copy.id, hosp, copy.admitted, copy.slot[0].first(),
                                   copy.slot[1].first(), QStringLiteral("101"),
                                   copy.wantsBill ? QStringLiteral("01") : QStringLiteral("10"));
                         if (copy.bill > 0)
                             h().addBillLine(copy.id, QStringLiteral("D"), QStringLiteral("RM"),
                                             copy.bill);
                         // The doctor's fee is written whatever the patient's bill is. The test
                         // expects no bill notice for a stay that has this line alone.
                         if (!copy.slot[0].first().isEmpty())
                             h().addBillLine(copy.id, QStringLiteral("P"), QStringLiteral("MD"),
                                             1500, copy.slot[0].first());
                     }});
                admissions.append(a);
            }
        }
        // A stable sort keeps events of the same moment in the order they were generated, so the
        // run is the same each time.
        std::stable_sort(events.begin(), events.end(),
                         [](const Event &x, const Event &y) { return x.when < y.when; });
    }

    QList<Admission> admissions;
    QList<Event> events;
};

// The notices one slot's history earns under the duplicate rule: the doctors
// told, in order, and the number of "DISREGARD:" messages.
struct SlotOutcome {
    QStringList told;
    int disregards = 0;
    QSet<QString> live;
};

// Walks through a slot's history with the doctor who currently holds a valid notice. D01>D02>D01
// tells three times and withdraws twice. D01>D09>D01 tells D01 twice and withdraws once, because
// D09 displaces D01 but has no number to be told on.
SlotOutcome expectedSlot(const QStringList &history)
{
    SlotOutcome o;
    for (const QString &d : history) {
        // Clearing a slot withdraws nothing, and a doctor who returns after an empty entry still
        // holds a valid notice, so neither case adds a message.
        if (d.isEmpty() || o.live.contains(d))
            continue;
        o.disregards += int(o.live.size());
        o.live.clear();
        if (kReachable.contains(d)) {
            o.told << d;
            o.live.insert(d);
        }
    }
    return o;
}

} // namespace

TEST_P(SimulatedMonth, EveryNoticeExactlyOnce)
{
    generate(20261101);
    ASSERT_GT(admissions.size(), 60);

    // Must stay below the hour between two doctor changes. With passes 30 minutes apart each
    // intermediate doctor is seen; with longer gaps A>B>C could be noticed as A>C.
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("CheckIntervalMins"),
                     QStringLiteral("30"));
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("CheckBillTime"),
                     QStringLiteral("8:00 AM"));
    for (const char *key : {"AutoCheck", "IncludeDischarge", "IncludeBill"})
        host().SaveSetting(host().Name(), QStringLiteral("Zarkel"), QLatin1String(key),
                           QStringLiteral("1"));
    host().winsavesetting(QStringLiteral("Zarkel"), QStringLiteral("AutoSMS"), QStringLiteral("1"));
    // The first entry goes by its interval of 120 minutes, the second by the hour of its send
    // time.
    host().exec(QStringLiteral("INSERT INTO Zarkel.AutoSMS (ToUserID, ToUserNumber, Message, "
                               "Interval, SendTime) VALUES ('ops', '09170001111', 'every two "
                               "hours', '120', NULL), ('ops', '09170001111', 'half past seven', "
                               "'0', ?)"),
                {QDateTime(QDate(1899, 12, 30), QTime(7, 30))});

    AutomationEngine engine;
    engine.load();
    // Stops here if a setting did not reach its box, before the month is run for nothing.
    ASSERT_TRUE(engine.autoCheck() && engine.autoSMS() && engine.includeDischarge());
    const QDateTime end = kStart.addDays(kDays);
    qsizetype next = 0;
    while (clock().now() < end) {
        clock().advance(5 * 60);
        // Events up to the new moment are applied before the ticks, so the engine sees the tables
        // as they stand at that time. next moves through the sorted list once.
        for (; next < events.size() && events[next].when <= clock().now(); ++next)
            events[next].apply();
        engine.Timer1Tick();
        engine.tmrAutoSMSTick();
    }
    // An event left over would make the expected notices disagree with what the host was told.
    ASSERT_EQ(next, events.size());

    // What SMSLog holds, keyed as the notices are.
    QMap<QString, QStringList> toldBySlot;      // "adm/slot" -> doctors, in order
    QMap<QString, int> disregardsBySlot;        // "adm/slot"
    QMap<QString, QStringList> dischargesByAdm; // adm -> doctors
    QMap<QString, int> billsByAdmAndDay;        // "adm day"
    int autoRows = 0, other = 0;
    RecordSet rs;
    ASSERT_TRUE(host().opentablesql(rs, QStringLiteral("SELECT * FROM Zarkel.SMSLog ORDER BY ID")));
    for (; !rs.eof(); rs.moveNext()) {
        const QString type = rs.field(QStringLiteral("MessageTypeTPX"));
        const QString sub = rs.field(QStringLiteral("MessageSubTypeTPX"));
        const QString text = rs.field(QStringLiteral("SMSText"));
        const QString r1 = rs.field(QStringLiteral("RecordID1"));
        const QString r2 = rs.field(QStringLiteral("RecordID2"));
        // The slot is taken from the marker in the text; notices of discharge carry none and give
        // 0.
        const int slot = text.contains(QStringLiteral("(AtgDr1)"))   ? 1
                         : text.contains(QStringLiteral("(AtgDr2)")) ? 2
                                                                     : 0;
        // The order of the tests matters: a withdrawal also carries a slot marker and has to be
        // sorted out before the plain admission notices. RecordID1 is the admission for a bill and
        // the doctor for an admission notice, where RecordID2 holds the admission.
        if (type == QLatin1String("Auto"))
            ++autoRows;
        else if (sub == QLatin1String("Bill"))
            ++billsByAdmAndDay[r1 + QLatin1Char(' ') + r2];
        else if (sub == QLatin1String("Admission") && text.startsWith(QStringLiteral("DISREGARD:")))
            ++disregardsBySlot[QStringLiteral("%1/%2").arg(r2).arg(slot)];
        else if (sub == QLatin1String("Admission") && slot != 0)
            toldBySlot[QStringLiteral("%1/%2").arg(r2).arg(slot)] << r1;
        else if (sub == QLatin1String("Admission") &&
                 text.contains(QStringLiteral(", discharge patient ")))
            dischargesByAdm[r2] << r1;
        else
            ++other;
    }
    // A row that fits no known kind is a notice that should not exist.
    EXPECT_EQ(other, 0);

    // Admission notices and corrections, from the generated history.
    int expectedTold = 0, expectedDisregards = 0, chains = 0;
    for (const Admission &a : admissions) {
        for (int s = 0; s < 2; ++s) {
            const QString key = QStringLiteral("%1/%2").arg(a.id).arg(s + 1);
            const SlotOutcome o = expectedSlot(a.slot[s]);
            // Compares the order as well as the doctors, which is why the rows were read by ID.
            EXPECT_EQ(toldBySlot.value(key), o.told)
                << key.toStdString() << " history "
                << a.slot[s].join(QLatin1Char('>')).toStdString();
            EXPECT_EQ(disregardsBySlot.value(key), o.disregards) << key.toStdString();
            expectedTold += int(o.told.size());
            expectedDisregards += o.disregards;
            // Counts histories with two changes. This and the lower limits further down guard
            // against a seed whose month is too quiet to test much.
            chains += a.slot[s].size() > 2;
        }
    }
    EXPECT_GT(chains, 3);
    EXPECT_GT(expectedDisregards, 5);

    // Discharge notices: one per reachable attending doctor at discharge,
    // read from the host's table.
    int expectedDischarges = 0;
    RecordSet pt;
    ASSERT_TRUE(host().opentablesql(
        pt, QStringLiteral("SELECT IdNum, AttendingDr1, AttendingDr2, DcrDate FROM "
                           "Patient_Data.tbPatient WHERE DcrDate IS NOT NULL")));
    for (; !pt.eof(); pt.moveNext()) {
        const QString id = pt.field(QStringLiteral("IdNum"));
        QStringList want;
        for (const QString &d :
             {pt.field(QStringLiteral("AttendingDr1")), pt.field(QStringLiteral("AttendingDr2"))})
            if (kReachable.contains(d) && !want.contains(d))
                want << d;
        QStringList got = dischargesByAdm.value(id);
        // Which of the two doctors is told first does not matter, so both lists are sorted.
        got.sort();
        want.sort();
        EXPECT_EQ(got, want) << id.toStdString();
        expectedDischarges += int(want.size());
    }
    EXPECT_GT(expectedDischarges, 20);

    // Bill notices: every day, every patient in the hospital at 8:00 who
    // asked for it, with a number that passes and a bill.
    int expectedBills = 0;
    for (int day = 0; day < kDays; ++day) {
        const QDate date = kStart.date().addDays(day);
        for (const Admission &a : admissions) {
            // Patients are admitted from 9:00 on, so the first bill notice comes on the following
            // day. Discharges also start at 9:00, so the day of leaving still counts.
            const bool inHouse = a.admitted.date() < date &&
                                 (!a.discharged.isValid() || a.discharged.date() >= date);
            const bool due =
                inHouse && a.wantsBill && a.bill > 0 && !a.telnum.contains(QLatin1Char('-'));
            const QString key = a.id + QLatin1Char(' ') + notices::billDay(date);
            // A key that is absent reads as 0, so this line catches missing, doubled and unwanted
            // notices alike.
            EXPECT_EQ(billsByAdmAndDay.value(key), due ? 1 : 0) << key.toStdString();
            expectedBills += due;
        }
    }
    EXPECT_GT(expectedBills, 50);
    int billRows = 0;
    for (int v : billsByAdmAndDay)
        billRows += v;
    // The loop above looks up just the keys it can build; the total also catches a bill row for an
    // unknown admission or a day outside the month.
    EXPECT_EQ(billRows, expectedBills);

    // Auto-SMS: every two hours from the start, and once a day in the 7
    // o'clock hour.
    EXPECT_EQ(autoRows, kDays * 12 + kDays);

    // The kinds were checked one by one; together they must account for the whole table.
    EXPECT_EQ(h().count(QStringLiteral("SELECT COUNT(*) FROM Zarkel.SMSLog")),
              expectedTold + expectedDisregards + expectedDischarges + expectedBills + autoRows);
}

// Runs the month once for each database backend.
ZARKEL_INSTANTIATE_BACKENDS(SimulatedMonth);
