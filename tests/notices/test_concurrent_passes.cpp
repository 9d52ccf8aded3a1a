// Several processes running the notice passes on one hospital at once, as
// consoles on several workstations and scheduled commands do: real `zarkel`
// processes on one SQLite data dir or one PostgreSQL database. Every notice
// is queued exactly once, a doctor change gives one "DISREGARD:" per
// replaced notice, and an Auto-SMS entry goes out once per interval.

#include "notices/hospital.h"
#include "support/cli.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <memory>
#include <vector>

using namespace zarkel;
using namespace zarkel::test;

namespace {

constexpr int kAdmissions = 400;
constexpr int kDoctors = 60;
constexpr int kProcesses = 3;

class ConcurrentPasses : public HospitalTest {
protected:
    void SetUp() override
    {
        // The commands run on the system clock: the hospital's day is today.
        if (!openHospital(QDateTime::currentDateTime()))
            return;
        cli = std::make_unique<CliWorkstation>(testHost().dir());
        target = isPostgres() ? testHost().options().dbUrl : cli->dataDir();
        const CliRun r = cli->run({QStringLiteral("install")}, {}, target);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();

        const QDateTime today(QDate::currentDate(), QTime(0, 0, 1));
        for (int d = 0; d < kDoctors; ++d)
            h().addDoctor(doctor(d), QStringLiteral("Doc"), QStringLiteral("N%1").arg(d),
                          QStringLiteral("0917%1").arg(1000000 + d));
        for (int i = 0; i < kAdmissions; ++i) {
            const QString n = QString::number(i);
            h().addPatient(QStringLiteral("H") + n, QStringLiteral("Last") + n,
                           QStringLiteral("First"), QStringLiteral("M"),
                           QStringLiteral("0918%1").arg(2000000 + i));
            // Every other admission has a second doctor; every fifth came in
            // days ago and leaves today; the rest are in the hospital.
            const bool leaves = i % 5 == 0;
            h().admit(QStringLiteral("A") + n, QStringLiteral("H") + n,
                      leaves ? today.addDays(-3) : today, doctor(i % kDoctors),
                      i % 2 ? doctor((i + 7) % kDoctors) : QString(), QStringLiteral("301"),
                      QStringLiteral("01"));
            if (leaves)
                h().discharge(QStringLiteral("A") + n, today);
            else
                h().addBillLine(QStringLiteral("A") + n, QStringLiteral("D"), QStringLiteral("RM"),
                                1000 + i);
        }
    }

    static QString doctor(int d) { return QStringLiteral("DR%1").arg(d); }

    // Starts kProcesses of each command at once and waits for them all.
    void race(const QList<QStringList> &commands)
    {
        std::vector<std::unique_ptr<QProcess>> running;
        QStringList errorFiles;
        for (int i = 0; i < kProcesses; ++i)
            for (const QStringList &args : commands) {
                auto p = std::make_unique<QProcess>();
                cli->prepare(*p, args, target);
                // Into files: a full pipe would stop a process in the middle
                // of its pass while the test waits for another one.
                errorFiles << testHost().dir() + QStringLiteral("/err%1").arg(errorFiles.size());
                p->setStandardOutputFile(QProcess::nullDevice());
                p->setStandardErrorFile(errorFiles.last());
                running.push_back(std::move(p));
            }
        for (auto &p : running)
            p->start();
        for (size_t i = 0; i < running.size(); ++i) {
            QProcess &p = *running[i];
            ASSERT_TRUE(p.waitForFinished(120000))
                << p.arguments().join(QLatin1Char(' ')).toStdString();
            QFile err(errorFiles.at(qsizetype(i)));
            EXPECT_EQ(p.exitCode(), 0)
                << (err.open(QIODevice::ReadOnly) ? err.readAll().right(2000).toStdString()
                                                  : std::string());
        }
    }

    // Live notices of one kind (admission slot 1 or 2, discharge, bill) to
    // one recipient and record, queued more than once.
    int duplicates()
    {
        QMap<QString, int> seen;
        for (const LogRow &r : h().rows()) {
            if (r.Corrected == QLatin1String("y") &&
                !r.SMSText.startsWith(QLatin1String("DISREGARD:")))
                continue;
            static const QRegularExpression marker(QStringLiteral("\\(AtgDr[12]\\)"));
            const auto m = marker.match(r.SMSText);
            QString kind = r.MessageSubTypeTPX == QLatin1String("Bill") ? QStringLiteral("bill")
                           : m.hasMatch()                               ? m.captured(0)
                                          : QStringLiteral("discharge");
            if (r.SMSText.startsWith(QLatin1String("DISREGARD:")))
                kind = r.SMSText; // one per replaced notice: its text
            ++seen[QStringList{kind, r.ToNumber, r.RecordID1, r.RecordID2}.join(QLatin1Char('|'))];
        }
        int extra = 0;
        for (int n : seen)
            extra += n - 1;
        return extra;
    }

    int countRows(const QString &where)
    {
        return h().count(QStringLiteral("SELECT count(*) FROM Zarkel.SMSLog WHERE ") + where);
    }

    std::unique_ptr<CliWorkstation> cli;
    QString target;
};

} // namespace

TEST_P(ConcurrentPasses, EveryNoticeOnceHoweverManyProcessesRunThePasses)
{
    race({{QStringLiteral("admissions"), QStringLiteral("--include-discharge")},
          {QStringLiteral("bills")}});
    EXPECT_EQ(duplicates(), 0);
    // Nothing lost either: a notice per attending doctor of the admissions
    // in the hospital (two doctors for every other one), a discharge notice
    // per doctor of those who left, a bill notice per patient in.
    int admissionNotices = 0, dischargeNotices = 0, bills = 0;
    for (int i = 0; i < kAdmissions; ++i) {
        const int doctors = i % 2 ? 2 : 1;
        if (i % 5 == 0) {
            dischargeNotices += doctors;
        } else {
            admissionNotices += doctors;
            ++bills;
        }
    }
    EXPECT_EQ(countRows(QStringLiteral("MessageSubTypeTPX = 'Admission' AND SMSText LIKE "
                                       "'%(AtgDr_)'")),
              admissionNotices);
    EXPECT_EQ(countRows(QStringLiteral("MessageSubTypeTPX = 'Admission' AND SMSText NOT LIKE "
                                       "'%(AtgDr_)'")),
              dischargeNotices);
    EXPECT_EQ(countRows(QStringLiteral("MessageSubTypeTPX = 'Bill'")), bills);

    // Fifty admissions change their first doctor; the passes race again.
    for (int i = 1; i <= 50; ++i)
        if (i % 5 != 0)
            h().setDoctor(QStringLiteral("A%1").arg(i), 1, doctor((i + 30) % kDoctors));
    const int changed = 40;
    race({{QStringLiteral("admissions")}});
    EXPECT_EQ(duplicates(), 0);
    EXPECT_EQ(countRows(QStringLiteral("SMSText LIKE 'DISREGARD:%'")), changed);
    EXPECT_EQ(countRows(QStringLiteral("Corrected = 'y' AND SMSText NOT LIKE 'DISREGARD:%'")),
              changed);
    EXPECT_EQ(countRows(QStringLiteral("MessageSubTypeTPX = 'Admission' AND SMSText LIKE "
                                       "'%(AtgDr_)' AND SMSText NOT LIKE 'DISREGARD:%'")),
              admissionNotices + changed);
}

// A pass killed at any moment leaves whole notices only: the next pass
// queues what was missing and nothing twice, and every replaced notice gets
// exactly one "DISREGARD:".
TEST_P(ConcurrentPasses, APassKilledMidwayLeavesNothingHalfDone)
{
    race({{QStringLiteral("admissions")}});
    for (int i = 1; i <= 50; ++i)
        if (i % 5 != 0)
            h().setDoctor(QStringLiteral("A%1").arg(i), 1, doctor((i + 30) % kDoctors));
    for (int delayMs : {40, 60, 80, 100}) {
        QProcess p;
        cli->prepare(p, {QStringLiteral("admissions")}, target);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start();
        ASSERT_TRUE(p.waitForStarted());
        p.waitForFinished(delayMs);
        p.kill();
        p.waitForFinished();
    }
    const CliRun r = cli->run({QStringLiteral("admissions")}, {}, target);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(duplicates(), 0);
    EXPECT_EQ(countRows(QStringLiteral("SMSText LIKE 'DISREGARD:%'")), 40);
    EXPECT_EQ(countRows(QStringLiteral("Corrected = 'y' AND SMSText NOT LIKE 'DISREGARD:%'")), 40);
    // Every admission in the hospital: one live notice per attending slot.
    int slots = 0;
    for (int i = 0; i < kAdmissions; ++i)
        if (i % 5 != 0)
            slots += i % 2 ? 2 : 1;
    EXPECT_EQ(countRows(QStringLiteral("MessageSubTypeTPX = 'Admission' AND SMSText LIKE "
                                       "'%(AtgDr_)' AND SMSText NOT LIKE 'DISREGARD:%' AND "
                                       "Corrected IS NULL")),
              slots);
}

ZARKEL_INSTANTIATE_BACKENDS(ConcurrentPasses);

namespace {

class ConcurrentConsoles : public HostTest {};

} // namespace

// Two headless consoles with Auto-SMS ticked on one database: an entry due
// every three seconds goes out once per interval between them, never once
// per console (each console alone would send it at every 5 s tick).
TEST_P(ConcurrentConsoles, AutoSMSOnceHoweverManyConsolesRun)
{
    CliWorkstation cli(testHost().dir());
    const QString target = isPostgres() ? testHost().options().dbUrl : cli.dataDir();
    const CliRun r = cli.run({QStringLiteral("install")}, {}, target);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    host().exec(QStringLiteral("INSERT INTO Zarkel.AutoSMS (ToUserID, ToUserNumber, Message, "
                               "Interval) VALUES ('ops', '09170001111', 'every three seconds', "
                               "'0.05')"));
    std::vector<std::unique_ptr<QProcess>> consoles;
    for (int i = 0; i < 2; ++i) {
        auto p = std::make_unique<QProcess>();
        cli.prepare(*p, {QStringLiteral("console"), QStringLiteral("--auto-sms")}, target);
        p->setStandardOutputFile(QProcess::nullDevice());
        p->setStandardErrorFile(testHost().dir() + QStringLiteral("/console%1.err").arg(i));
        p->start();
        consoles.push_back(std::move(p));
    }
    // Two ticks of each console (5 s apart), then stop both.
    EXPECT_FALSE(consoles[0]->waitForFinished(12000)) << "a console ended by itself";
    for (auto &p : consoles) {
        p->terminate();
        EXPECT_TRUE(p->waitForFinished(30000));
        EXPECT_EQ(p->exitCode(), 0);
    }
    RecordSet rs;
    ASSERT_TRUE(host().opentablesql(
        rs, QStringLiteral("SELECT CreateDATE, CreateTIME FROM Zarkel.SMSLog WHERE "
                           "MessageTypeTPX = 'Auto' ORDER BY ID")));
    QList<QDateTime> sends;
    for (; !rs.eof(); rs.moveNext())
        sends << QDateTime(rs.value(QStringLiteral("CreateDATE")).toDateTime().date(),
                           rs.value(QStringLiteral("CreateTIME")).toDateTime().time());
    ASSERT_GE(sends.size(), 1);
    EXPECT_LE(sends.size(), 3);
    for (qsizetype i = 1; i < sends.size(); ++i)
        EXPECT_GE(sends[i - 1].secsTo(sends[i]), 2) << "sent by both consoles at once";
}

ZARKEL_INSTANTIATE_BACKENDS(ConcurrentConsoles);
