/*
 * Fills a hospital database with invented doctors, staff, patients, admissions and bill lines,
 * plus messaging rows when the module's tables exist. The entry function checks the options and
 * the tables, opens one transaction, then writes doctors first, because admissions and bill lines
 * refer to their ids, and staff before the subscribers built from them. One seeded generator is
 * shared by all the steps, so the order of draws decides what comes out. Rows go through a small
 * insert helper, and the counts gathered on the way are returned only after the commit succeeds.
 */
#include "host/demodata.h"

#include "core/error.h"

#include <QSqlError>
#include <QSqlQuery>

namespace zarkel::host {

namespace {

// A small generator with a fixed sequence for a seed on every platform.
class Rng {
public:
    // The seed only flips bits of a fixed start value, so seed 0 is as usable as any other and
    // does not leave the state at zero.
    explicit Rng(quint32 seed) : m_state(0x9E3779B97F4A7C15ull ^ seed) {}
    // This is the SplitMix64 step: the state moves on by a constant and a scrambled copy is
    // returned. It relies on unsigned 64-bit wraparound, so the types must stay quint64.
    quint64 next()
    {
        quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. For n of zero or less it returns 0 without drawing, which avoids a
    // division by zero and leaves the sequence where it was.
    int below(int n) { return n <= 0 ? 0 : int(next() % quint64(n)); }
    // below(100) gives 0 to 99, so chance(30) is true for the 30 values 0 to 29, chance(0) is
    // false and chance(100) is true.
    bool chance(int percent) { return below(100) < percent; }
    // N is deduced from the array, so a list can grow without a count to update. It needs a real
    // array: a pointer has lost its length, which is why nameOf takes a size instead.
    template <typename T, size_t N> const T &pick(const T (&list)[N])
    {
        return list[below(int(N))];
    }
    // Draws digit by digit and keeps leading zeros, so the result has exactly n characters. A
    // number formatted from one draw could come out shorter.
    QString digits(int n)
    {
        QString s;
        for (int i = 0; i < n; ++i)
            s += QChar(u'0' + below(10));
        return s;
    }

private:
    // Advanced by each call of next(). Copying an Rng would copy this too and both would repeat
    // the same values, so the helpers take it by reference.
    quint64 m_state;
};

// Used for middle names as well. Names with apostrophes and spaces are included, so screens and
// queries meet them in ordinary demo rows.
const char *const kLastNames[] = {
    "Santos",  "Reyes",      "Cruz",      "Bautista",   "Ocampo",   "Garcia",      "Mendoza",
    "Torres",  "Villanueva", "De Guzman", "Dela Cruz",  "Aquino",   "Ramos",       "Castillo",
    "Tan",     "Lim",        "Go",        "Sy",         "O'Brien",  "D'Souza",     "Navarro",
    "Pascual", "Soriano",    "Fernandez", "Lopez",      "Gonzales", "Del Rosario", "Manalo",
    "Dizon",   "Salazar",    "Aguilar",   "Panganiban", "Macaraeg", "Gatchalian",  "Lacson"};
const char *const kFirstNames[] = {
    "Jose",     "Maria",    "Juan",     "Ana",     "Ma. Cristina", "Rodrigo", "Liza",
    "Ramon",    "Josefina", "Antonio",  "Carmela", "Emmanuel",     "Rosario", "Miguel",
    "Teresita", "Gabriel",  "Angelica", "Paolo",   "Maricel",      "Danilo",  "Kristine",
    "Fernando", "Imelda",   "Rafael",   "Lourdes", "Jericho",      "Divina",  "Noel"};
const char *const kSpecialties[] = {"IM", "SURG", "PEDIA", "OB", "ANES", "CARDIO", "ORTHO"};
// Mostly the networks the default options allow; 918 shows a number that is not.
const char *const kNetworks[] = {"917", "915", "916", "926", "927", "917", "915", "918"};
const char *const kDiagnoses[] = {"Community-acquired pneumonia",
                                  "Dengue fever",
                                  "Acute gastroenteritis",
                                  "Hypertensive urgency",
                                  "Urinary tract infection",
                                  "Type 2 diabetes, uncontrolled",
                                  "Acute appendicitis",
                                  "Pregnancy uterine, 39 weeks",
                                  "Bronchial asthma in exacerbation",
                                  "Chronic kidney disease",
                                  "Fracture, distal radius",
                                  "Leptospirosis"};
const char *const kComplaints[] = {"fever for 3 days", "abdominal pain", "difficulty of breathing",
                                   "vomiting",         "headache",       "labor pains",
                                   "chest pain",       "body weakness"};
// Charge lines (DRCR 'D'): room, laboratory, pharmacy, radiology, supplies.
const char *const kCharges[] = {"RM", "LB", "RX", "XR", "MS"};
// Professional fees (DRCR 'P'): the four the notices sum up, and others.
const char *const kFees[] = {"MD", "SU", "PD", "OB", "MD", "AN", "CS"};

// The three-digit network and seven more digits make ten, and the prefix turns them into one of
// two spellings of the same number: 917 with 1234567 becomes 09171234567 or +639171234567.
QString mobile(Rng &rng, bool international)
{
    const QString number = QLatin1String(rng.pick(kNetworks)) + rng.digits(7); // 9xxxxxxxxx
    return (international ? QStringLiteral("+63") : QStringLiteral("0")) + number;
}

// Takes a pointer and a size so that one function serves lists of different lengths. The size must
// be the list's own element count, since the index is drawn below it.
QString nameOf(Rng &rng, const char *const *list, int size)
{
    return QString::fromUtf8(list[rng.below(size)]);
}

// Builds the INSERT statements for the generated rows. It keeps a reference to the host, so the
// host has to outlive it.
class Writer {
public:
    explicit Writer(ReferenceHost &host) : m_host(host) {}
    // Table and column names are put into the SQL text, while values are handed over separately
    // for the question marks, so a name such as O'Brien needs no escaping. There is one mark per
    // column, so values must have the same count and order as columns.
    void insert(const QString &table, const QStringList &columns, const QVariantList &values)
    {
        QStringList marks;
        for (int i = 0; i < columns.size(); ++i)
            marks << QStringLiteral("?");
        m_host.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                        .arg(table, columns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
                    values);
    }

private:
    ReferenceHost &m_host;
};

// These are the tables checked for rows, or emptied when replacing. A table that the fill starts
// writing to belongs here too, or old rows would stay beside the new ones.
const char *const kDemoTables[] = {"Build_File.tbCoDoctor",   "Patient_Data.tbMaster",
                                   "Patient_Data.tbPatient",  "Patient_Data.tbpatienthistory",
                                   "Billing.tbBillDailyBill", "Password.tbPasswordMain"};
// Used only as a complete set: if one of them is absent, none is checked, emptied or filled.
const char *const kModuleDemoTables[] = {"Zarkel.Subscriber",  "Zarkel.SubscriberGroup",
                                         "Zarkel.MsgTemplate", "Zarkel.MobileProvider",
                                         "Zarkel.AutoSMS",     "Zarkel.ReadMessages"};

// Fetches at most one row, so the check stays cheap on a large table. A query that cannot be
// opened throws instead of counting as empty, so the fill does not go ahead on a table it could
// not read.
bool hasRows(ReferenceHost &host, const QString &table)
{
    RecordSet rs;
    if (!host.opentablesql(rs, QStringLiteral("SELECT ID FROM %1 LIMIT 1").arg(table)))
        throw Error(QStringLiteral("Cannot read %1").arg(table));
    return !rs.eof();
}

// The part of a doctor's row that the later steps need, kept in memory so that admissions can pick
// doctors without reading the table again.
struct Doctor {
    QString id;
    bool active;
};

} // namespace

// Throws on bad options, on occupied tables and on a failed start or commit of the transaction.
// Dates are laid out around host.now(), so the same seed run on another day gives other dates. An
// empty progress function is allowed.
DemoSummary fillDemoData(ReferenceHost &host, const DemoOptions &options,
                         const std::function<void(qint64, qint64)> &progress)
{
    // The lower limit of one doctor matters later: the first doctor is made active, so the list of
    // active doctors that admissions draw from cannot be empty.
    if (options.doctors < 1 || options.doctors > 100000 || options.admissions < 0 ||
        options.admissions > 1000000)
        throw Error(QStringLiteral("Demo data needs 1 to 100000 doctors and 0 to 1000000 "
                                   "admissions"));
    bool module = true;
    for (const char *t : kModuleDemoTables)
        module = module && host.hasTable(QString::fromLatin1(t));
    QStringList tables;
    for (const char *t : kDemoTables)
        tables << QString::fromLatin1(t);
    if (module)
        for (const char *t : kModuleDemoTables)
            tables << QString::fromLatin1(t);
    // Done before the transaction starts, so a refusal leaves the data as it was. All tables are
    // looked at before the first row is written.
    if (!options.replace)
        for (const QString &t : tables)
            if (hasRows(host, t))
                throw Error(QStringLiteral("%1 already has rows; demo data goes into empty tables "
                                           "only (use --replace to empty them first)")
                                .arg(t));

    // A QSqlDatabase is a handle to a connection, not a connection of its own. The same handle
    // must start, commit and roll back the work.
    QSqlDatabase db = host.connection();
    if (!db.transaction())
        throw Error(QStringLiteral("Cannot start a transaction: %1").arg(db.lastError().text()));
    DemoSummary sum;
    try {
        // The deletion runs inside the transaction, so an error further on rolls it back together
        // with the partly written demo rows.
        if (options.replace)
            for (const QString &t : tables)
                host.exec(QStringLiteral("DELETE FROM %1").arg(t));
        // Each draw takes the next number of a single sequence. Adding, removing or moving one
        // changes all the data generated after it for the same seed, including draws that happen
        // only under a condition.
        Rng rng(options.seed);
        Writer w(host);
        const int lastCount = int(std::size(kLastNames));
        const int firstCount = int(std::size(kFirstNames));

        // One step for each doctor and each admission; staff and module rows are few and are not
        // counted.
        const qint64 steps = qint64(options.doctors) + options.admissions;
        auto report = [&](qint64 done) {
            if (progress)
                progress(done, steps);
        };

        // --- doctors ---
        QList<Doctor> doctors;
        // Ids start at 1001. The first three doctors have fixed traits, so even a small data set
        // holds the cases that matter.
        for (int i = 1; i <= options.doctors; ++i) {
            const QString id = QString::number(1000 + i);
            // The name is drawn even for the second doctor, whose last name is then replaced, so
            // the replacement does not shift the draws that follow.
            QString last = nameOf(rng, kLastNames, lastCount);
            if (i == 2)
                last = QStringLiteral("O'Brien");
            const QString first = nameOf(rng, kFirstNames, firstCount);
            const QString middle = nameOf(rng, kLastNames, lastCount);
            // the first three: national form, international form, no number
            const int kind = i <= 3 ? i - 1 : rng.below(10);
            // After the third doctor, kinds 0 and 3 to 6 give a national number (five in ten), 1
            // and 7 an international one (two in ten), 8 fills only CellNum, and 2 and 9 leave
            // both columns empty.
            QString cell;
            QString cellNum;
            if (kind == 0 || (kind >= 3 && kind <= 6))
                cell = mobile(rng, false);
            else if (kind == 1 || kind == 7)
                cell = mobile(rng, true);
            else if (kind == 8)
                cellNum = mobile(rng, false); // only in CellNum: the copy button's case
            if (!cell.isEmpty() && rng.chance(30))
                cellNum = cell;
            // Counts by CellPhone alone, so a doctor whose number is only in CellNum is included
            // here.
            if (cell.isEmpty())
                ++sum.doctorsWithoutMobile;
            // The first three are active without a draw, and of the others about seven in eight
            // are.
            const bool active = i <= 3 || rng.below(8) != 0;
            // Missing numbers are stored as NULL, not as empty text. The subscriber step depends
            // on this, because it selects doctors with CellPhone IS NOT NULL.
            w.insert(QStringLiteral("Build_File.tbCoDoctor"),
                     {QStringLiteral("Name"), QStringLiteral("DoctorID"),
                      QStringLiteral("LastName"), QStringLiteral("FirstName"),
                      QStringLiteral("MiddleName"), QStringLiteral("UserID"),
                      QStringLiteral("Status"), QStringLiteral("TelNo"),
                      QStringLiteral("CellPhone"), QStringLiteral("CellNum"),
                      QStringLiteral("IsResident"), QStringLiteral("IsConsultant"),
                      QStringLiteral("SpecialtyID")},
                     {QStringLiteral("Dr. %1 %2").arg(first, last), id, last, first, middle,
                      QStringLiteral("dr") + id, active ? QStringLiteral("A") : QStringLiteral("I"),
                      QStringLiteral("(02) 8") + rng.digits(3) + QLatin1Char('-') + rng.digits(4),
                      cell.isEmpty() ? QVariant() : QVariant(cell),
                      cellNum.isEmpty() ? QVariant() : QVariant(cellNum),
                      rng.chance(30) ? QStringLiteral("Y") : QStringLiteral("N"),
                      rng.chance(60) ? QStringLiteral("Y") : QStringLiteral("N"),
                      QLatin1String(rng.pick(kSpecialties))});
            doctors.append({id, active});
            ++sum.doctors;
            report(sum.doctors);
        }
        QList<QString> activeDoctors;
        for (const Doctor &d : doctors)
            if (d.active)
                activeDoctors << d.id;

        // --- staff ---
        const char *const staffRoles[] = {"Admitting", "Billing", "Nursing", "IT"};
        // At least four, so each role occurs and staffIds.first() is valid later. With 100 doctors
        // it gives 4 + 10 = 14.
        const int staffCount = 4 + options.doctors / 10;
        QStringList staffIds;
        for (int i = 1; i <= staffCount; ++i) {
            // Staff ids start at 1001 just as doctor ids do. The user ids stay apart because
            // doctors get the prefix dr: 1001 is an employee and dr1001 a doctor.
            const QString id = QString::number(1000 + i);
            const QString last = nameOf(rng, kLastNames, lastCount);
            const QString first = nameOf(rng, kFirstNames, firstCount);
            const QString middle = nameOf(rng, kLastNames, lastCount);
            // The role is picked by i % 4, so person 1 is Billing, 3 is IT and 4 is Admitting. The
            // first person and those with IT, where i % 4 is 3, are administrators.
            w.insert(QStringLiteral("Password.tbPasswordMain"),
                     {QStringLiteral("Name"), QStringLiteral("EmployeeID"),
                      QStringLiteral("Initial"), QStringLiteral("LastName"),
                      QStringLiteral("FirstName"), QStringLiteral("MiddleName"),
                      QStringLiteral("IsAdmin")},
                     {QStringLiteral("%1 (%2)").arg(first, QLatin1String(staffRoles[i % 4])), id,
                      first.left(1) + middle.left(1) + last.left(1), last, first, middle,
                      i == 1 || i % 4 == 3 ? 1 : 0});
            staffIds << id;
            ++sum.staff;
        }

        // --- patients and admissions ---
        const QDateTime now = host.now();
        const QDate today = now.date();
        // a moment of the day, today no later than the clock
        const int secondsToday = now.time().msecsSinceStartOfDay() / 1000 + 1;
        const int wholeDay = 24 * 3600;
        auto at = [&](const QDate &day, int seconds) {
            return QDateTime(day, QTime(0, 0).addSecs(rng.below(seconds)));
        };
        // Each round makes one new patient with one admission, so nobody is admitted twice. The
        // numbers follow from i: the first patient is H200001 with admission 2600001.
        for (int i = 1; i <= options.admissions; ++i) {
            const QString hospNum = QStringLiteral("H%1").arg(200000 + i);
            const QString idNum = QString::number(2600000 + i);
            const QString last = nameOf(rng, kLastNames, lastCount);
            const QString first = nameOf(rng, kFirstNames, firstCount);
            const QString middle = rng.chance(85) ? nameOf(rng, kLastNames, lastCount) : QString();
            const QString tel = rng.chance(80) ? mobile(rng, rng.chance(25)) : QString();
            w.insert(QStringLiteral("Patient_Data.tbMaster"),
                     {QStringLiteral("Name"), QStringLiteral("HospNum"), QStringLiteral("LastName"),
                      QStringLiteral("FirstName"), QStringLiteral("MiddleName"),
                      QStringLiteral("Telnum")},
                     {host.Full_Name(last, first, middle), hospNum, last, first, middle,
                      tel.isEmpty() ? QVariant() : QVariant(tel)});
            ++sum.patients;

            // the first admissions cover every case, the rest are drawn
            const int kind = i <= 4 ? i - 1 : rng.below(10);
            // A dcr left invalid means the patient is still in the hospital. The bill notice
            // count, the DcrDate column, the final diagnosis, the billing period and the payment
            // line below all test it.
            QDateTime adm;
            QDateTime dcr;
            if (kind == 0 || kind == 4 || kind == 5) { // admitted today
                adm = at(today, secondsToday);
                ++sum.admittedToday;
            } else if (kind == 1 || kind == 6) { // admitted yesterday
                adm = at(today.addDays(-1), wholeDay);
                ++sum.admittedYesterday;
            } else if (kind == 2 || kind == 7) { // discharged today
                // One to six days before today, so the admission falls on an earlier day than the
                // discharge whatever times are drawn.
                adm = at(today.addDays(-1 - rng.below(6)), wholeDay);
                dcr = at(today, secondsToday);
                ++sum.dischargedToday;
            } else if (kind == 8) { // discharged yesterday
                // Two to six days ago, which keeps it at least one day before a discharge dated
                // yesterday.
                adm = at(today.addDays(-2 - rng.below(5)), wholeDay);
                dcr = at(today.addDays(-1), wholeDay);
            } else { // in the hospital for some days
                adm = at(today.addDays(-2 - rng.below(9)), wholeDay);
            }
            // the first ones go to the doctors with a number (national, international)
            const QString dr1 = i <= 3 ? doctors[(i - 1) % 2].id
                                       : activeDoctors.value(rng.below(int(activeDoctors.size())));
            const QString dr2 = rng.chance(30)
                                    ? activeDoctors.value(rng.below(int(activeDoctors.size())))
                                    : QString();
            // Repeated entries weigh the draw. The one-character and empty values are there so
            // that readers of this column meet short text too.
            const char *const flags[] = {"01", "00", "01", "00", "11", "10", "1", ""};
            const QString notify =
                i == 1 ? QStringLiteral("01") : QString::fromLatin1(flags[rng.below(8)]);
            // Counts patients still admitted, with a telephone number and a 1 as the second
            // character: 01 and 11 count, 00 and 10 do not. The size test comes first because
            // notify[1] does not exist for 1 or an empty value.
            if (!dcr.isValid() && notify.size() >= 2 && notify[1] == QLatin1Char('1') &&
                !tel.isEmpty())
                ++sum.billNotices;
            // One in ten gets ICU-1 to ICU-6. The rest get 301 to 330, 401 to 430 or 501 to 530:
            // draws of 2 and 4 give 300 + 200 + 1 + 4 = 505.
            const QString room =
                rng.chance(10) ? QStringLiteral("ICU-%1").arg(1 + rng.below(6))
                               : QString::number(300 + 100 * rng.below(3) + 1 + rng.below(30));
            // An empty notification value is stored half the time as NULL and half as empty text,
            // so both forms occur. The second draw is made only for empty values.
            w.insert(QStringLiteral("Patient_Data.tbPatient"),
                     {QStringLiteral("Name"), QStringLiteral("IdNum"), QStringLiteral("HospNum"),
                      QStringLiteral("AdmDate"), QStringLiteral("DcrDate"),
                      QStringLiteral("RoomID"), QStringLiteral("AttendingDr1"),
                      QStringLiteral("AttendingDr2"), QStringLiteral("AdmittingDr"),
                      QStringLiteral("ReferringDr"), QStringLiteral("SMSnotification")},
                     {host.Full_Name(last, first, middle), idNum, hospNum, adm,
                      dcr.isValid() ? QVariant(dcr) : QVariant(), room, dr1,
                      dr2.isEmpty() ? QVariant() : QVariant(dr2),
                      activeDoctors.value(rng.below(int(activeDoctors.size()))),
                      rng.chance(40)
                          ? QVariant(activeDoctors.value(rng.below(int(activeDoctors.size()))))
                          : QVariant(),
                      notify.isEmpty() && rng.chance(50) ? QVariant() : QVariant(notify)});
            ++sum.admissions;

            const QString diagnosis = QLatin1String(rng.pick(kDiagnoses));
            w.insert(QStringLiteral("Patient_Data.tbpatienthistory"),
                     {QStringLiteral("IDNum"), QStringLiteral("AdmDiagnosis"),
                      QStringLiteral("ChiefComplaint"), QStringLiteral("AdmImpression"),
                      QStringLiteral("FinalDiagnosis")},
                     {idNum, diagnosis, QLatin1String(rng.pick(kComplaints)),
                      QStringLiteral("t/c ") + diagnosis,
                      dcr.isValid() ? QVariant(diagnosis) : QVariant()});

            // --- bill lines: one admission in ten has none yet ---
            if (i != 1 && rng.below(10) == 0)
                continue;
            // Both the first and the last day count: admitted on the 3rd and discharged on the 5th
            // gives 2 + 1 = 3 days, and an admission today gives 1.
            const QDate lastDay = dcr.isValid() ? dcr.date() : today;
            const int days = int(qMax<qint64>(1, adm.date().daysTo(lastDay) + 1));
            // Amounts are passed as positive numbers, and the letter in drcr tells charges (D),
            // fees (P) and credits (C) apart. The item column holds a room, an item code, a
            // doctor's id or nothing, depending on the line.
            auto bill = [&](const QString &revenue, const char *drcr, double amount,
                            const QString &item, const QDate &day) {
                w.insert(QStringLiteral("Billing.tbBillDailyBill"),
                         {QStringLiteral("idnum"), QStringLiteral("BillDate"),
                          QStringLiteral("RevenueID"), QStringLiteral("itemid"),
                          QStringLiteral("DRCR"), QStringLiteral("Amount")},
                         {idNum, QDateTime(day, QTime(9, 0)), revenue, item,
                          QString::fromLatin1(drcr), amount});
                ++sum.billLines;
            };
            // One room line per day. Only the ICU names start with I, so those cost 1800 + 400 * 5
            // = 3800 a day and the numbered rooms 1800.
            for (int day = 0; day < days; ++day)
                bill(QStringLiteral("RM"), "D", 1800 + 400 * (room.startsWith(u'I') ? 5 : 0), room,
                     adm.date().addDays(day));
            const int charges = 1 + rng.below(5);
            // Amounts run from 150 to 4149.75 in quarter steps, which a double holds exactly. The
            // day is drawn below days, so it stays within the stay.
            for (int c = 0; c < charges; ++c)
                bill(QLatin1String(rng.pick(kCharges)), "D",
                     150 + rng.below(4000) + 0.25 * rng.below(4),
                     QStringLiteral("IT%1").arg(rng.below(900) + 100),
                     adm.date().addDays(rng.below(days)));
            // The first admission has two fees, and its second is AN, a code outside the four that
            // are summed up, so that case is present in each data set with an admission. Others
            // have none to two.
            const int fees = i == 1 ? 2 : rng.below(3);
            for (int f = 0; f < fees; ++f) {
                const QString code =
                    i == 1 && f == 1 ? QStringLiteral("AN") : QLatin1String(rng.pick(kFees));
                // The item is the id of the doctor who earns the fee: the attending doctor for the
                // first fee, and the second doctor for the next one if there is one.
                bill(code, "P", 1000 * (1 + rng.below(15)) + (rng.chance(20) ? 500.5 : 0),
                     f == 0 || dr2.isEmpty() ? dr1 : dr2, adm.date().addDays(rng.below(days)));
            }
            if (rng.chance(20))
                bill(QStringLiteral("DS"), "C", 100 * (1 + rng.below(10)), QString(), lastDay);
            if (rng.chance(50))
                bill(QStringLiteral("DP"), "C", 5000, QString(), adm.date());
            // A discharged patient who has bill lines gets a payment without a draw, and one still
            // admitted gets it in one case out of five.
            if (dcr.isValid() || rng.chance(20))
                bill(QStringLiteral("PY"), "C", 1000 * (1 + rng.below(20)), QString(), lastDay);
            report(qint64(options.doctors) + i);
        }

        // --- the module's subscribers, when the module is installed ---
        if (module) {
            // Adds the group and then looks its ID up by name, as the subscriber rows need it.
            // This works because the table was empty before and the two names differ.
            auto groupId = [&](const QString &name) {
                RecordSet rs;
                host.opentable(rs, QStringLiteral("Zarkel.SubscriberGroup"));
                rs.addnew();
                rs.setField(QStringLiteral("Name"), name);
                rs.update();
                RecordSet r2;
                host.opentablesql(r2,
                                  QStringLiteral("SELECT ID FROM Zarkel.SubscriberGroup "
                                                 "WHERE Name = ?"),
                                  {name});
                return r2.field(QStringLiteral("ID"));
            };
            const QString doctorsGroup = groupId(QStringLiteral("Doctors"));
            const QString staffGroup = groupId(QStringLiteral("Staff"));
            // Links a subscriber to either a doctor or a staff member: staff pass an empty doctor
            // id, and doctors pass an empty QVariant as the staff id.
            auto subscriber = [&](const QString &name, const QString &userId, const QString &group,
                                  const QString &number, const QString &doctorId,
                                  const QVariant &staffId, bool manual) {
                w.insert(
                    QStringLiteral("Zarkel.Subscriber"),
                    {QStringLiteral("Name"), QStringLiteral("CompanyTPX"), QStringLiteral("UserID"),
                     QStringLiteral("SubscriberGroupIDX"), QStringLiteral("MobileNumber"),
                     QStringLiteral("Build_File__tbcoDoctorIDX"), QStringLiteral("Qvix__StaffIDX"),
                     QStringLiteral("AllowManualToNumber_YesNoTPX")},
                    {name, host.CompanyName(), userId, group, number, doctorId, staffId,
                     manual ? QStringLiteral("Y") : QStringLiteral("N")});
                ++sum.subscribers;
            };
            // Only the ids were kept, so the names are read back from the rows written above. The
            // first staff member alone may type a number by hand.
            for (const QString &id : staffIds) {
                RecordSet rs;
                host.opentablesql(rs,
                                  QStringLiteral("SELECT FirstName, LastName FROM "
                                                 "Password.tbPasswordMain WHERE EmployeeID = ?"),
                                  {id});
                subscriber(rs.field(QStringLiteral("FirstName")) + QLatin1Char(' ') +
                               rs.field(QStringLiteral("LastName")),
                           id, staffGroup, mobile(rng, false), QString(), id.toInt(),
                           id == staffIds.first());
            }
            RecordSet rs;
            // Takes at most five doctors and skips those with a number only in CellNum. The number
            // is copied as written, so national and international forms both reach the
            // subscribers.
            host.opentablesql(rs, QStringLiteral("SELECT DoctorID, FirstName, LastName, CellPhone "
                                                 "FROM Build_File.tbCoDoctor WHERE CellPhone IS "
                                                 "NOT NULL ORDER BY DoctorID"));
            for (int n = 0; !rs.eof() && n < 5; rs.moveNext(), ++n)
                subscriber(QStringLiteral("Dr. ") + rs.field(QStringLiteral("FirstName")) +
                               QLatin1Char(' ') + rs.field(QStringLiteral("LastName")),
                           QStringLiteral("dr") + rs.field(QStringLiteral("DoctorID")),
                           doctorsGroup, rs.field(QStringLiteral("CellPhone")),
                           rs.field(QStringLiteral("DoctorID")), QVariant(), false);
            rs.close();

            // Templates for the compose window: shared ones and one of the
            // first staff member's own.
            const struct {
                const char *name, *text;
                bool own;
            } templates[] = {
                {"Ward meeting", "Ward meeting today at 3 PM in the conference room.", false},
                {"Lab result ready", "Your laboratory result is ready at the lab counter.", false},
                {"Call back", "Please call me back when you can.", false},
                {"On my way", "On my way, there in 15 minutes.", true},
            };
            // The template marked as own gets the first staff member's id as UserID, and the
            // shared ones get an empty one.
            for (const auto &t : templates) {
                w.insert(QStringLiteral("Zarkel.MsgTemplate"),
                         {QStringLiteral("Name"), QStringLiteral("UserID"),
                          QStringLiteral("MsgTemplate"), QStringLiteral("MessageTypeTPX")},
                         {QString::fromLatin1(t.name), t.own ? staffIds.first() : QString(),
                          QString::fromLatin1(t.text), QStringLiteral("Composed")});
                ++sum.templates;
            }
            // The networks of the country's numbers, by prefix.
            const struct {
                const char *name, *prefixes;
            } providers[] = {
                {"Globe", "0905,0906,0915,0916,0917,0926,0927,0935,0936"},
                {"Smart", "0907,0908,0909,0910,0912,0918,0919,0920,0921,0928,0929"},
                {"Sun", "0922,0923,0924,0925,0931,0932,0933,0934"},
            };
            // The prefixes are written in national form with the leading 0. Between them the lists
            // cover all the networks that generated numbers use, so each such number finds a
            // provider.
            for (const auto &pr : providers) {
                w.insert(
                    QStringLiteral("Zarkel.MobileProvider"),
                    {QStringLiteral("Name"), QStringLiteral("Port"), QStringLiteral("Prefixes")},
                    {QString::fromLatin1(pr.name), QString(), QString::fromLatin1(pr.prefixes)});
                ++sum.providers;
            }
            // Auto-SMS: a daily load registration to the network's service
            // number, and a reminder to the first staff member every 12 hours.
            w.insert(QStringLiteral("Zarkel.AutoSMS"),
                     {QStringLiteral("Name"), QStringLiteral("ToUserName"),
                      QStringLiteral("ToUserID"), QStringLiteral("ToUserNumber"),
                      QStringLiteral("Message"), QStringLiteral("Interval"),
                      QStringLiteral("SendTime")},
                     {QStringLiteral("Load registration"), QStringLiteral("Load service"),
                      QStringLiteral("2870"), QStringLiteral("2870"), QStringLiteral("UNLI 30"),
                      QStringLiteral("1440"), QDateTime(QDate(1899, 12, 30), QTime(7, 0))});
            // Intervals are in minutes: 720 is 12 hours, and the 1440 above is a day. This row
            // names no SendTime, while the one above puts 07:00 on 1899-12-30, the zero day of OLE
            // dates, to carry a time without a date.
            w.insert(QStringLiteral("Zarkel.AutoSMS"),
                     {QStringLiteral("Name"), QStringLiteral("ToUserName"),
                      QStringLiteral("ToUserID"), QStringLiteral("ToUserNumber"),
                      QStringLiteral("Message"), QStringLiteral("Interval")},
                     {QStringLiteral("Census reminder"), QStringLiteral("Records office"),
                      staffIds.first(), QString(), QStringLiteral("Send the ward census."),
                      QStringLiteral("720")});
            // Must match the number of AutoSMS inserts above, as these are not counted one by one.
            sum.autoSms = 2;
            // Messages read from the phone earlier.
            // As the reader stores them: Name is the sender and the time the
            // network took the message.
            const struct {
                const char *from, *text;
                int minutesAgo;
            } read[] = {
                {"+639171230001", "Received, thank you. Will be there at 3.", 95},
                {"+639181230002", "Is the OR free tomorrow morning?", 40},
                {"2870", "You are now registered to UNLI 30, valid until tomorrow 11:59 PM.", 12},
            };
            for (const auto &r : read) {
                // Counted back from the clock read at the start, so the messages look recent
                // whenever the data is made. The offset is added below as plain text, and the time
                // is not converted to it.
                const QDateTime when = now.addSecs(-60 * r.minutesAgo);
                w.insert(QStringLiteral("Zarkel.ReadMessages"),
                         {QStringLiteral("Name"), QStringLiteral("Message")},
                         {QString::fromLatin1(r.from) + QLatin1Char(' ') +
                              when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                              QStringLiteral(" +08:00"),
                          QString::fromLatin1(r.text)});
                ++sum.readMessages;
            }
        }
        // The throw is inside the try block on purpose, so a failed commit also reaches the
        // rollback below.
        if (!db.commit())
            throw Error(QStringLiteral("Cannot save the demo data: %1").arg(db.lastError().text()));
    } catch (...) {
        // Catches everything, including exceptions from the progress function, and passes the
        // original on after undoing the work, so the caller still sees the first cause.
        db.rollback();
        throw;
    }
    return sum;
}

} // namespace zarkel::host
