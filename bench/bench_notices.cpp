// The hospital passes at scale: the admissions, discharge and bill passes
// over 2,000 admissions, with an SMSLog of one million earlier rows or an
// empty one (the pass must not slow down as the log grows), on SQLite and
// (when ZARKEL_TEST_PGHOST/PGPORT/PGUSER name a server) PostgreSQL. The
// figure is the time per admission ("per_admission").
//
//   first pass   every admission gets its notices (about 3,000 admission
//                or discharge notices, 2,000 bill notices); the rows are
//                removed again between iterations
//   repeat pass  the same pass once every notice exists: what the console's
//                timer runs every few minutes
//
// Arguments: backend 0 SQLite, 1 PostgreSQL; log 0 empty, 1 a million rows.
// The hospitals are built when a benchmark first needs them.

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
// The host's clock is fixed to this moment, so the dates written by fill() keep the same distance
// from "now" on whatever day the benchmark runs.
const QDateTime kNow(QDate(2026, 12, 22), QTime(16, 0));

// One hospital on one backend, built once.
class BenchHospital {
public:
    // The order of the steps matters: the clock is set before the host opens, the module gets its
    // host before MakeDB, and fill() needs the tables to be there. The baseline is read last, so
    // that it covers the rows fill() wrote to the log.
    BenchHospital(bool postgres, QString dbUrl, int oldRows)
        : m_postgres(postgres), m_dbUrl(std::move(dbUrl)), m_oldRows(oldRows)
    {
        host::HostOptions o;
        o.name = QStringLiteral("HIS");
        o.companyName = QStringLiteral("Bench Hospital");
        o.logToStderr = false;
        o.configFile = m_dir.filePath(QStringLiteral("zarkel.conf"));
        o.settingsDir = m_dir.filePath(QStringLiteral("config")); // not the user's own HIS.ini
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

    // The passes take no arguments and work on the global ModuleInstance, so a benchmark has to
    // call this before it runs one; otherwise the pass would work on the hospital used before.
    void activate() { ModuleInstance = m_module.get(); }
    // Removes what the passes queued, keeping the million earlier rows.
    void reset()
    {
        // Rows queued after the build have an ID above the baseline, so only they go. With an
        // empty log the baseline is 0.
        m_host->exec(QStringLiteral("DELETE FROM Zarkel.SMSLog WHERE ID > ?"), {m_baseline});
    }
    bool postgres() const { return m_postgres; }
    // Every admission discharged an hour ago (for the discharge pass), or
    // back in the hospital.
    void setDischarged(bool discharged)
    {
        // The empty QVariant is bound as NULL, which clears the discharge date again.
        m_host->exec(QStringLiteral("UPDATE Patient_Data.tbPatient SET DcrDate = ?"),
                     {discharged ? QVariant(kNow.addSecs(-3600)) : QVariant()});
    }

private:
    qlonglong maxId()
    {
        // MAX over an empty table still gives one row, holding NULL, which toLongLong() turns into
        // 0.
        RecordSet rs;
        m_host->opentablesql(rs, QStringLiteral("SELECT MAX(ID) AS M FROM Zarkel.SMSLog"));
        return rs.field(0).toLongLong();
    }

    // Rows are written by the database itself from a number series.
    void fill()
    {
        // Both forms give x from 1 to n: for n = 3 the recursive one starts at 1, adds 2 and 3,
        // and stops as 3 < 3 fails. For n = 0 it would still give the row 1, which is why the
        // earlier notices are inserted only when m_oldRows is above zero.
        const QString series =
            m_postgres ? QStringLiteral("SELECT g AS x FROM generate_series(1, %1) AS g")
                       : QStringLiteral("WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                        "FROM s WHERE x < %1) SELECT x FROM s");
        auto insert = [&](const char *table, const char *columns, const char *values, int n,
                          const QVariantList &params = {}) {
            // One arg() call fills the four markers in a single pass, so percent signs inside the
            // inserted pieces, as in "x % 300" or "%07d", are not searched for markers. The pieces
            // become part of the SQL text; only params are bound, to the question marks inside
            // values.
            QString sql = QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM (%4) AS n")
                              .arg(QLatin1String(table), QLatin1String(columns),
                                   QLatin1String(values), series.arg(n));
            m_host->exec(sql, params);
        };
        // Pads x to seven digits in the backend's own dialect, so that x = 42 gives the patient
        // number 09180000042, eleven digits like a doctor's 09171000042.
        const char *pad7 = m_postgres ? "lpad(x::text, 7, '0')" : "printf('%07d', x)";
        insert("Build_File.tbCoDoctor", "DoctorID, FirstName, LastName, CellPhone, Status",
               "'DR' || x, 'Doc', 'Number' || x, '0917' || (1000000 + x), 'A'", kDoctors);
        // The doubled quote is SQL for one apostrophe, so the names read O'Brien1, O'Brien2 and so
        // on, and the passes have to cope with a quote in their data. The temporary byte array
        // behind constData() lives until the call to insert() has returned.
        insert("Patient_Data.tbMaster", "HospNum, LastName, FirstName, MiddleName, Telnum",
               QStringLiteral("'H' || x, 'O''Brien' || x, 'Pat', 'Q', '0918' || %1")
                   .arg(QLatin1String(pad7))
                   .toLatin1()
                   .constData(),
               kAdmissions);
        // Even admissions get a second doctor, seven further on: A10 has DR10 and DR17, A11 only
        // DR11. That makes 2,000 + 1,000 = 3,000 pairs of admission and doctor, the source of the
        // "about 3,000" notices.
        insert("Patient_Data.tbPatient",
               "IdNum, HospNum, AdmDate, RoomID, AttendingDr1, AttendingDr2, SMSnotification",
               "'A' || x, 'H' || x, ?, 'R' || (x % 300), 'DR' || (x % 200), "
               "CASE WHEN x % 2 = 0 THEN 'DR' || ((x + 7) % 200) ELSE NULL END, '01'",
               kAdmissions, {kNow.addSecs(-3600)});
        // Together with the next insert this gives an admission one debit and one credit row: for
        // A1 a charge of 1001 and a payment of 500.
        insert("Billing.tbBillDailyBill", "idnum, DRCR, RevenueID, Amount, itemid",
               "'A' || x, 'D', 'RM', 1000 + x, NULL", kAdmissions);
        insert("Billing.tbBillDailyBill", "idnum, DRCR, RevenueID, Amount, itemid",
               "'A' || x, 'C', 'PY', 500, NULL", kAdmissions);
        // Notices of earlier admissions and days.
        if (m_oldRows > 0)
            insert("Zarkel.SMSLog",
                   "CompanyTPX, ToUserID, FromUserID, ToNumber, SMSText, MessageTypeTPX, "
                   "MessageSubTypeTPX, RecordID1, RecordID2, SMSServerRecID, SentDATE",
                   "'Bench Hospital', 'Doc', 'System', '09170000000', 'fr. earlier notice "
                   "(AtgDr1)', 'System', CASE WHEN x % 3 = 0 THEN 'Bill' ELSE 'Admission' END, "
                   "CASE WHEN x % 3 = 0 THEN 'OLD' || (x / 3) ELSE 'DR' || (x % 200) END, "
                   "CASE WHEN x % 3 = 0 THEN '1/' || (1 + x % 28) || '/26' ELSE 'OLD' || (x / 3) "
                   "END, 0, ?",
                   m_oldRows, {kNow.addDays(-30)});
        // Gives PostgreSQL's planner fresh statistics after the bulk load. Without them it could
        // choose its plans for tables it takes to be small or empty, and the timings would show
        // that instead of the passes.
        if (m_postgres)
            m_host->exec(QStringLiteral("ANALYZE"));
    }

    bool m_postgres;
    QString m_dbUrl;
    int m_oldRows;
    // Members are destroyed in reverse order: the module goes before the host it points to, and
    // the host closes its files before the temporary directory is removed.
    QTemporaryDir m_dir;
    std::unique_ptr<host::ReferenceHost> m_host;
    std::unique_ptr<clsThisClass> m_module;
    qlonglong m_baseline = 0;
};

// Filled by hospital() on first use and shared by the benchmarks that follow, so a benchmark must
// leave its hospital as it found it, apart from queued notices. main() empties the table while the
// application object still exists.
std::unique_ptr<BenchHospital> g_hospitals[2][2]; // [backend][log]
// Indexed by log. The name is stored before the database is created, so main() also drops the
// database when building the hospital fails halfway.
QString g_pgDatabase[2];
QString pgUrl(const QString &database);
QSqlDatabase pgAdmin();

bool postgresConfigured()
{
    return !qEnvironmentVariable("ZARKEL_TEST_PGHOST").isEmpty() &&
           !qEnvironmentVariable("ZARKEL_TEST_PGPORT").isEmpty();
}

// Gives the hospital for the benchmark's two arguments, building it if needed. On null the state
// is already marked as skipped, and the caller must return without running its loop.
BenchHospital *hospital(benchmark::State &state)
{
    const int backend = int(state.range(0));
    const int log = int(state.range(1));
    std::unique_ptr<BenchHospital> &h = g_hospitals[backend][log];
    if (h)
        return h.get();
    if (backend == 1 && !postgresConfigured()) {
        state.SkipWithError("PostgreSQL not configured");
        return nullptr;
    }
    const int rows = log ? kOldRows : 0;
    try {
        std::fprintf(stderr, "bench_notices: building the %s hospital with %d earlier rows...\n",
                     backend ? "PostgreSQL" : "SQLite", rows);
        QString url;
        if (backend == 1) {
            g_pgDatabase[log] = QStringLiteral("zarkel_bench_notices_%1_%2")
                                    .arg(QCoreApplication::applicationPid())
                                    .arg(log);
            // CREATE DATABASE takes no bound parameters, so the name goes in as text. It consists
            // of fixed letters, the process ID and 0 or 1, which needs no quoting and keeps two
            // concurrent runs on one server apart.
            QSqlQuery q(pgAdmin());
            if (!q.exec(QStringLiteral("CREATE DATABASE %1").arg(g_pgDatabase[log])))
                throw Error(q.lastError().text());
            url = pgUrl(g_pgDatabase[log]);
        }
        // The slot is assigned only once the constructor has finished, so after an exception it
        // stays empty and no half-built hospital is handed out.
        h = std::make_unique<BenchHospital>(backend == 1, url, rows);
    } catch (const std::exception &e) {
        state.SkipWithError(describe(e).toStdString().c_str());
        return nullptr;
    }
    return h.get();
}

void perAdmission(benchmark::State &state)
{
    // The flags multiply 2,000 by the iterations, divide by the time and then invert, which leaves
    // seconds per admission: two iterations of 2 s each give 4 / 4000 = 1 ms.
    state.counters[QStringLiteral("per_admission").toStdString()] = benchmark::Counter(
        kAdmissions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A first pass queues every notice (SMSLog reset before each run); a repeat
// pass finds them all already queued. The discharge passes run with every
// admission discharged.
template <class Pass> void firstPass(benchmark::State &state, Pass pass, bool discharged = false)
{
    BenchHospital *h = hospital(state);
    if (!h)
        return;
    h->activate();
    h->setDischarged(discharged);
    for (auto _ : state) {
        // Clearing the log is kept out of the measured time; otherwise deleting the previous
        // iteration's rows would count as part of the pass.
        state.PauseTiming();
        h->reset();
        state.ResumeTiming();
        pass();
    }
    // Puts the patients back in the hospital, because the admission and bill benchmarks share this
    // data.
    h->setDischarged(false);
    perAdmission(state);
}

template <class Pass> void repeatPass(benchmark::State &state, Pass pass, bool discharged = false)
{
    BenchHospital *h = hospital(state);
    if (!h)
        return;
    h->activate();
    h->setDischarged(discharged);
    // Starts from a known log whatever ran before: the queued rows go, and one unmeasured pass
    // writes the notices that the measured passes then find in place.
    h->reset();
    pass();
    for (auto _ : state)
        pass();
    h->setDischarged(false);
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
void BM_DischargesFirstPass(benchmark::State &state)
{
    firstPass(state, CheckDischarges, true);
}
void BM_DischargesRepeatPass(benchmark::State &state)
{
    repeatPass(state, CheckDischarges, true);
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
    // The product gives four runs per benchmark, with backend as range(0) and log as range(1), the
    // order hospital() reads them in. The fixed count of two keeps the library from repeating a
    // slow pass until its minimum time is reached.
    b->ArgNames({"backend", "log"})
        ->ArgsProduct({{0, 1}, {0, 1}})
        ->Iterations(2)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_AdmissionsFirstPass)->Apply(backends);
BENCHMARK(BM_AdmissionsRepeatPass)->Apply(backends);
BENCHMARK(BM_DischargesFirstPass)->Apply(backends);
BENCHMARK(BM_DischargesRepeatPass)->Apply(backends);
BENCHMARK(BM_BillFirstPass)->Apply(backends);
BENCHMARK(BM_BillRepeatPass)->Apply(backends);

QString pgEnv(const char *name)
{
    return qEnvironmentVariable(name);
}

// One named connection to the server's "postgres" database, because a database cannot be dropped
// over a connection to itself. It is opened on the first call and reused; main() looks it up by
// the same name for the final drops.
QSqlDatabase pgAdmin()
{
    if (QSqlDatabase::contains(QStringLiteral("bench-notices-admin")))
        return QSqlDatabase::database(QStringLiteral("bench-notices-admin"));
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
    // A host that starts with a slash is the directory of a Unix socket, which cannot stand in the
    // host part of a URL. It travels as the query item "host" instead, with localhost in the host
    // part.
    if (host.startsWith(QLatin1Char('/'))) {
        url.setHost(QStringLiteral("localhost"));
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("host"), host);
        url.setQuery(q);
    } else {
        url.setHost(host);
    }
    // An unset or non-numeric port converts to 0 and is left out of the URL.
    if (pgEnv("ZARKEL_TEST_PGPORT").toInt() > 0)
        url.setPort(pgEnv("ZARKEL_TEST_PGPORT").toInt());
    return url.toString();
}

} // namespace

int main(int argc, char **argv)
{
    // Qt's SQL drivers are plugins and need the application object, so it comes before the
    // benchmarks and outlives the hospitals cleared below.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The hospitals close their connections first, so that the databases are no longer in use when
    // they are dropped.
    for (auto &backend : g_hospitals)
        for (auto &h : backend)
            h.reset();
    for (const QString &db : g_pgDatabase) {
        // An empty name means that no PostgreSQL hospital was attempted for this log size. A name
        // that is set implies that hospital() has gone on to call pgAdmin(), so the connection
        // used below is registered.
        if (db.isEmpty())
            continue;
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("bench-notices-admin")));
        q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(db));
    }
    return 0;
}
