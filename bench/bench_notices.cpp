// The hospital passes at scale: one admissions pass and one bill pass over
// 2,000 admissions in the hospital, with an SMSLog of one million earlier
// rows, on SQLite and (when ZARKEL_TEST_PGHOST/PGPORT/PGUSER name a server)
// PostgreSQL. The figure is the time per admission ("per_admission").
//
//   first pass   every admission gets its notices (about 3,000 admission
//                notices, 2,000 bill notices); the rows are removed again
//                between iterations
//   repeat pass  the same pass once every notice exists: what the console's
//                timer runs every few minutes

#include "core/clsthisclass.h"
#include "core/error.h"
#include "host/referencehost.h"
#include "notices/notices.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

using namespace zarkel;

namespace {

constexpr int kAdmissions = 2000;
constexpr int kDoctors = 200;
constexpr int kOldRows = 1000000;
const QDateTime kNow(QDate(2026, 12, 22), QTime(16, 0));

// One hospital on one backend, built once.
class BenchHospital {
public:
    BenchHospital(bool postgres, QString dbUrl) : m_postgres(postgres), m_dbUrl(std::move(dbUrl))
    {
        host::HostOptions o;
        o.name = QStringLiteral("HIS");
        o.companyName = QStringLiteral("Bench Hospital");
        o.logToStderr = false;
        o.configFile = m_dir.filePath(QStringLiteral("zarkel.conf"));
        o.logFile = m_dir.filePath(QStringLiteral("zarkel.log"));
        if (postgres)
            o.dbUrl = m_dbUrl;
        else
            o.dataDir = m_dir.filePath(QStringLiteral("data"));
        m_host = std::make_unique<host::ReferenceHost>(o);
        m_host->setClock([] { return kNow; });
        m_host->open();
        m_module = std::make_unique<clsThisClass>();
        m_module->program = m_host.get();
        m_module->MakeDB();
        fill();
        m_baseline = maxId();
    }

    void activate() { ModuleInstance = m_module.get(); }
    // Removes what the passes queued, keeping the million earlier rows.
    void reset()
    {
        m_host->exec(QStringLiteral("DELETE FROM Zarkel.SMSLog WHERE ID > ?"), {m_baseline});
    }
    bool postgres() const { return m_postgres; }

private:
    qlonglong maxId()
    {
        RecordSet rs;
        m_host->opentablesql(rs, QStringLiteral("SELECT MAX(ID) AS M FROM Zarkel.SMSLog"));
        return rs.field(0).toLongLong();
    }

    // Rows are written by the database itself from a number series.
    void fill()
    {
        const QString series =
            m_postgres ? QStringLiteral("SELECT g AS x FROM generate_series(1, %1) AS g")
                       : QStringLiteral("WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                        "FROM s WHERE x < %1) SELECT x FROM s");
        auto insert = [&](const char *table, const char *columns, const char *values, int n,
                          const QVariantList &params = {}) {
            QString sql = QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM (%4) AS n")
                              .arg(QLatin1String(table), QLatin1String(columns),
                                   QLatin1String(values), series.arg(n));
            m_host->exec(sql, params);
        };
        const char *pad7 = m_postgres ? "lpad(x::text, 7, '0')" : "printf('%07d', x)";
        insert("Build_File.tbCoDoctor", "DoctorID, FirstName, LastName, CellPhone, Status",
               "'DR' || x, 'Doc', 'Number' || x, '0917' || (1000000 + x), 'A'", kDoctors);
        insert("Patient_Data.tbMaster", "HospNum, LastName, FirstName, MiddleName, Telnum",
               QStringLiteral("'H' || x, 'O''Brien' || x, 'Pat', 'Q', '0918' || %1")
                   .arg(QLatin1String(pad7))
                   .toLatin1()
                   .constData(),
               kAdmissions);
        insert("Patient_Data.tbPatient",
               "IdNum, HospNum, AdmDate, RoomID, AttendingDr1, AttendingDr2, SMSnotification",
               "'A' || x, 'H' || x, ?, 'R' || (x % 300), 'DR' || (x % 200), "
               "CASE WHEN x % 2 = 0 THEN 'DR' || ((x + 7) % 200) ELSE NULL END, '01'",
               kAdmissions, {kNow.addSecs(-3600)});
        insert("Billing.tbBillDailyBill", "idnum, DRCR, RevenueID, Amount, itemid",
               "'A' || x, 'D', 'RM', 1000 + x, NULL", kAdmissions);
        insert("Billing.tbBillDailyBill", "idnum, DRCR, RevenueID, Amount, itemid",
               "'A' || x, 'C', 'PY', 500, NULL", kAdmissions);
        // A million notices of earlier admissions and days.
        insert("Zarkel.SMSLog",
               "CompanyTPX, ToUserID, FromUserID, ToNumber, SMSText, MessageTypeTPX, "
               "MessageSubTypeTPX, RecordID1, RecordID2, SMSServerRecID, SentDATE",
               "'Bench Hospital', 'Doc', 'System', '09170000000', 'fr. earlier notice "
               "(AtgDr1)', 'System', CASE WHEN x % 3 = 0 THEN 'Bill' ELSE 'Admission' END, "
               "CASE WHEN x % 3 = 0 THEN 'OLD' || (x / 3) ELSE 'DR' || (x % 200) END, "
               "CASE WHEN x % 3 = 0 THEN '1/' || (1 + x % 28) || '/26' ELSE 'OLD' || (x / 3) "
               "END, 0, ?",
               kOldRows, {kNow.addDays(-30)});
        if (m_postgres)
            m_host->exec(QStringLiteral("ANALYZE"));
    }

    bool m_postgres;
    QString m_dbUrl;
    QTemporaryDir m_dir;
    std::unique_ptr<host::ReferenceHost> m_host;
    std::unique_ptr<clsThisClass> m_module;
    qlonglong m_baseline = 0;
};

std::unique_ptr<BenchHospital> g_sqlite;
std::unique_ptr<BenchHospital> g_postgres;
QString g_pgDatabase;

BenchHospital *hospital(int backend)
{
    return backend == 0 ? g_sqlite.get() : g_postgres.get();
}

void perAdmission(benchmark::State &state)
{
    state.counters[QStringLiteral("per_admission").toStdString()] = benchmark::Counter(
        kAdmissions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A first pass queues every notice (SMSLog reset before each run); a repeat
// pass finds them all already queued.
template <class Pass> void firstPass(benchmark::State &state, Pass pass)
{
    BenchHospital *h = hospital(int(state.range(0)));
    if (!h) {
        state.SkipWithError("PostgreSQL not configured");
        return;
    }
    h->activate();
    for (auto _ : state) {
        state.PauseTiming();
        h->reset();
        state.ResumeTiming();
        pass();
    }
    perAdmission(state);
}

template <class Pass> void repeatPass(benchmark::State &state, Pass pass)
{
    BenchHospital *h = hospital(int(state.range(0)));
    if (!h) {
        state.SkipWithError("PostgreSQL not configured");
        return;
    }
    h->activate();
    h->reset();
    pass();
    for (auto _ : state)
        pass();
    perAdmission(state);
}

void BM_AdmissionsFirstPass(benchmark::State &state)
{
    firstPass(state, CheckNewAdmissions);
}
void BM_AdmissionsRepeatPass(benchmark::State &state)
{
    repeatPass(state, CheckNewAdmissions);
}
void BM_BillFirstPass(benchmark::State &state)
{
    firstPass(state, CheckBill);
}
void BM_BillRepeatPass(benchmark::State &state)
{
    repeatPass(state, CheckBill);
}

void backends(benchmark::internal::Benchmark *b)
{
    b->ArgName("backend")->Arg(0)->Arg(1)->Iterations(2)->UseRealTime()->Unit(
        benchmark::kMillisecond);
}

BENCHMARK(BM_AdmissionsFirstPass)->Apply(backends);
BENCHMARK(BM_AdmissionsRepeatPass)->Apply(backends);
BENCHMARK(BM_BillFirstPass)->Apply(backends);
BENCHMARK(BM_BillRepeatPass)->Apply(backends);

QString pgEnv(const char *name)
{
    return qEnvironmentVariable(name);
}

QSqlDatabase pgAdmin()
{
    QSqlDatabase db =
        QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench-notices-admin"));
    db.setHostName(pgEnv("ZARKEL_TEST_PGHOST"));
    db.setPort(pgEnv("ZARKEL_TEST_PGPORT").toInt());
    db.setUserName(pgEnv("ZARKEL_TEST_PGUSER"));
    db.setDatabaseName(QStringLiteral("postgres"));
    db.open();
    return db;
}

QString pgUrl(const QString &database)
{
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setUserName(pgEnv("ZARKEL_TEST_PGUSER"));
    const QString host = pgEnv("ZARKEL_TEST_PGHOST");
    url.setPath(QLatin1Char('/') + database);
    if (host.startsWith(QLatin1Char('/'))) {
        url.setHost(QStringLiteral("localhost"));
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("host"), host);
        url.setQuery(q);
    } else {
        url.setHost(host);
    }
    if (pgEnv("ZARKEL_TEST_PGPORT").toInt() > 0)
        url.setPort(pgEnv("ZARKEL_TEST_PGPORT").toInt());
    return url.toString();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    try {
        std::fprintf(stderr, "bench_notices: building the SQLite hospital...\n");
        g_sqlite = std::make_unique<BenchHospital>(false, QString());
        if (!pgEnv("ZARKEL_TEST_PGHOST").isEmpty() && !pgEnv("ZARKEL_TEST_PGPORT").isEmpty()) {
            std::fprintf(stderr, "bench_notices: building the PostgreSQL hospital...\n");
            g_pgDatabase = QStringLiteral("zarkel_bench_notices_%1").arg(app.applicationPid());
            QSqlQuery q(pgAdmin());
            if (!q.exec(QStringLiteral("CREATE DATABASE %1").arg(g_pgDatabase)))
                throw Error(q.lastError().text());
            g_postgres = std::make_unique<BenchHospital>(true, pgUrl(g_pgDatabase));
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_notices: %s\n", qPrintable(describe(e)));
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_sqlite.reset();
    g_postgres.reset();
    if (!g_pgDatabase.isEmpty()) {
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("bench-notices-admin")));
        q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(g_pgDatabase));
    }
    return 0;
}
