// The message road's costs: queue throughput (one recipient a call, and one
// message to a thousand recipients against plain inserts), and the time of
// one dispatch selection, of the message log's 30-day view and of one
// read-back pass on an SMSLog of a million old rows with a hundred pending,
// on both backends. The big-table figures carry the
// counter "x_small": their time as a multiple of the same work on a table
// that holds only the hundred pending rows (near 1 means the million old
// rows cost nothing).
//
// PostgreSQL cases run when ZARKEL_TEST_PGHOST/PGPORT/PGUSER name a server
// (`make bench` starts one); the read-back pass uses that server's database
// "zarkel" as the central server, so give the benchmarks a server of their own.

#include "core/clsthisclass.h"
#include "host/referencehost.h"
#include "queue/central.h"
#include "queue/claim.h"
#include "queue/dispatch.h"
#include "queue/queue.h"
#include "queue/sync.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

using namespace zarkel;

namespace {

constexpr int kOldRows = 1000000;
// Also the expected result: the selection, log and read-back cases compare their row counts with
// it, so fill() and makeCentralServer() must both write exactly this many pending rows.
constexpr int kPending = 100;

QString env(const char *n)
{
    return qEnvironmentVariable(n);
}
bool havePg()
{
    return !env("ZARKEL_TEST_PGHOST").isEmpty() && !env("ZARKEL_TEST_PGPORT").isEmpty();
}

// Registers the connection but does not open it; the caller opens it and checks for failure. The
// name must be unused, since Qt replaces an existing connection of the same name.
QSqlDatabase pgConnection(const QString &name, const QString &database)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(env("ZARKEL_TEST_PGHOST"));
    db.setPort(env("ZARKEL_TEST_PGPORT").toInt());
    db.setUserName(env("ZARKEL_TEST_PGUSER"));
    db.setDatabaseName(database);
    // Keeps the server's notices off the terminal, such as the one DROP DATABASE IF EXISTS gives
    // when there is nothing to drop.
    db.setConnectOptions(QStringLiteral("options=-cclient_min_messages=warning"));
    return db;
}

// Runs one statement on the server's "postgres" database, from where the other databases can be
// created and dropped. A failure ends the process, because the cases that follow could not run
// without it.
void pgAdmin(const QString &sql)
{
    const QString name = QStringLiteral("bench-admin");
    {
        // The inner block destroys the query and the handle before removeDatabase(). Qt requires
        // that no copy of a connection is left when it is removed.
        QSqlDatabase db = pgConnection(name, QStringLiteral("postgres"));
        if (!db.open())
            qFatal("%s", qPrintable(db.lastError().text()));
        QSqlQuery q(db);
        if (!q.exec(sql))
            qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
    }
    QSqlDatabase::removeDatabase(name);
}

// One workstation: a host on its own SQLite dir or PostgreSQL database, and
// the module over it.
struct Workstation {
    // The module needs an open host before MakeDB can set up its tables. The log stays empty here;
    // fill() is a separate step, so that a station can also serve the queue benchmarks without
    // rows.
    explicit Workstation(bool pg) : postgres(pg)
    {
        host::HostOptions o;
        o.logToStderr = false;
        o.logFile = dir.filePath(QStringLiteral("zarkel.log"));
        o.companyName = QStringLiteral("Bench");
        if (pg) {
            // Twelve random hex digits keep the databases apart, as main() makes three stations on
            // the same server, and other runs may be there too.
            database = QStringLiteral("zarkel_bench_") +
                       QUuid::createUuid().toString(QUuid::Id128).left(12);
            pgAdmin(QStringLiteral("CREATE DATABASE ") + database);
            QUrl url;
            url.setScheme(QStringLiteral("postgresql"));
            url.setUserName(env("ZARKEL_TEST_PGUSER"));
            url.setHost(QStringLiteral("localhost"));
            url.setPath(QLatin1Char('/') + database);
            // Host and port travel as query items and not in the host part, so that
            // ZARKEL_TEST_PGHOST may also be the directory of a Unix socket, which a URL's host
            // part cannot hold.
            QUrlQuery q;
            q.addQueryItem(QStringLiteral("host"), env("ZARKEL_TEST_PGHOST"));
            q.addQueryItem(QStringLiteral("port"), env("ZARKEL_TEST_PGPORT"));
            url.setQuery(q);
            o.dbUrl = url.toString();
        } else {
            o.dataDir = dir.path();
        }
        h = std::make_unique<host::ReferenceHost>(o);
        h->open();
        m = std::make_unique<clsThisClass>();
        m->program = h.get();
        m->MakeDB();
    }
    // Module and host are released by hand, since the members would otherwise live on until after
    // this body, and the database would be dropped under an open connection. The module goes first
    // because it points to the host.
    ~Workstation()
    {
        m.reset();
        h.reset();
        if (!database.isEmpty())
            pgAdmin(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(database));
    }
    void activate() { ModuleInstance = m.get(); }

    // oldRows sent rows spread over past years, then kPending pending,
    // posted rows created today (server numbers 1.. in ID order).
    void fill(int oldRows)
    {
        h->exec(QStringLiteral("delete from Zarkel.SMSLog"));
        // Both texts write the same rows. The day is n % 2000 after the start, so a million rows
        // come to 500 a day over some five and a half years. They carry a sent date and server
        // number 0, which sets them apart from the pending rows. Their creation days must stay
        // more than 30 days in the past, or logDateFilter() would count them too.
        const QString old =
            postgres ? QStringLiteral(
                           "insert into Zarkel.SMSLog (CompanyTPX, ToUserID, FromUserID, ToNumber, "
                           "SMSText, MessageTypeTPX, SentDATE, SentTIME, SendRemarks, CreateDATE, "
                           "CreateTIME, SMSServerRecID) select 'Bench', 'doc', 'System', "
                           "'09171234567', 'old message ' || n, 'System', "
                           "timestamp '2020-01-01' + (n % 2000) * interval '1 day', "
                           "timestamp '1899-12-30 08:00:00', 'sent', "
                           "timestamp '2020-01-01' + (n % 2000) * interval '1 day', "
                           "timestamp '1899-12-30 08:00:00', 0 from generate_series(1, ?) n")
                     : QStringLiteral(
                           "insert into Zarkel.SMSLog (CompanyTPX, ToUserID, FromUserID, ToNumber, "
                           "SMSText, MessageTypeTPX, SentDATE, SentTIME, SendRemarks, CreateDATE, "
                           "CreateTIME, SMSServerRecID) with recursive s(n) as (select 1 union all "
                           "select n + 1 from s where n < ?) select 'Bench', 'doc', 'System', "
                           "'09171234567', 'old message ' || n, 'System', "
                           "datetime('2020-01-01', '+' || (n % 2000) || ' days'), "
                           "'1899-12-30 08:00:00', 'sent', "
                           "datetime('2020-01-01', '+' || (n % 2000) || ' days'), "
                           "'1899-12-30 08:00:00', 0 from s");
        // The guard matters on SQLite, where the recursive series gives the row 1 even for a count
        // of 0.
        if (oldRows > 0)
            h->exec(old, {oldRows});
        // Read once, so that the pending rows share one creation day even if the loop runs past
        // midnight.
        const QDateTime now = h->now();
        // SentDATE is left out and so stays NULL. CreateDATE gets today at midnight, and
        // CreateTIME the time of day on a fixed date. The counter i becomes the server number,
        // which ties row i to the central copy that makeCentralServer() writes with the same
        // number.
        for (int i = 1; i <= kPending; ++i)
            h->exec(QStringLiteral("insert into Zarkel.SMSLog (CompanyTPX, ToUserID, FromUserID, "
                                   "ToNumber, SMSText, MessageTypeTPX, CreateDATE, CreateTIME, "
                                   "SMSServerRecID) values ('Bench', 'doc', 'System', "
                                   "'09171234567', 'pending', 'System', ?, ?, ?)"),
                    {QDateTime(now.date(), QTime(0, 0)), QDateTime(QDate(1899, 12, 30), now.time()),
                     i});
        // Refreshes the planner's statistics after the bulk insert, so that the selections are
        // planned for the table's real size.
        if (postgres)
            h->exec(QStringLiteral("analyze Zarkel.SMSLog"));
    }

    bool postgres;
    // Declared before the host and the module, so it is destroyed after them, when the files
    // inside are no longer open.
    QTemporaryDir dir;
    QString database;
    std::unique_ptr<host::ReferenceHost> h;
    std::unique_ptr<clsThisClass> m;
};

// Mean seconds per iteration of the small-table runs, by case name.
std::map<std::string, double> g_small;

double meanSeconds(const benchmark::State &state, double total)
{
    // A skipped benchmark may have run no iterations; the mean is then 0, which report() does not
    // divide by.
    return state.iterations() ? total / double(state.iterations()) : 0;
}

// A small run stores its mean under key, and the big run with the same key divides by it: 2 ms
// small and 3 ms big give x_small = 1.5. The small case has to run first; if a filter leaves it
// out, the counter is not shown.
void report(benchmark::State &state, const std::string &key, bool big, double total)
{
    const double mean = meanSeconds(state, total);
    if (!big)
        g_small[key] = mean;
    else if (g_small.count(key) && g_small[key] > 0)
        state.counters["x_small"] = mean / g_small[key];
}

void queueThroughput(benchmark::State &state, Workstation *ws)
{
    // QueueMessage takes no module and works on the global one, so the station must be made
    // current first.
    ws->activate();
    const MessageRecipients r{QStringLiteral("doc"), QStringLiteral("Doctor"),
                              QStringLiteral("09171234567")};
    AutoSendMode = true; // no log line per row
    for (auto _ : state)
        benchmark::DoNotOptimize(QueueMessage(r, SenderInfo::system(),
                                              QStringLiteral("Admission notice"),
                                              QStringLiteral("System"), {}, {}, {}, {}));
    // The flag is global, so it is put back for the benchmarks that run after this one.
    AutoSendMode = false;
    state.SetItemsProcessed(state.iterations());
}

// One message to kRecipients recipients through the queue, against the
// yardstick of the same rows written by plain prepared inserts in one
// transaction ("x_raw": the queue's time as a multiple of that).
constexpr int kRecipients = 1000;

// With raw the rows are written by plain inserts and the mean is stored; without it they go
// through QueueMessage, and the mean is divided by the stored one. Both runs must get the same
// key, the raw one first. If raw takes 20 ms and the queue 50 ms, x_raw is 2.5.
void queueManyRecipients(benchmark::State &state, Workstation *ws, bool raw, std::string key)
{
    ws->activate();
    QStringList numbers;
    // Pads i to seven digits, so the numbers run from 09170000000 to 09170000999 without
    // duplicates.
    for (int i = 0; i < kRecipients; ++i)
        numbers << QStringLiteral("0917%1").arg(i, 7, 10, QLatin1Char('0'));
    // User IDs and numbers are the same list joined with semicolons, so entry i of one belongs to
    // entry i of the other.
    const MessageRecipients r{numbers.join(QLatin1Char(';')), QStringLiteral("Doctors"),
                              numbers.join(QLatin1Char(';'))};
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Every iteration starts on an empty log, so later ones do not pay for rows of earlier
        // ones. The delete is outside the library's timing and also before t0.
        ws->h->exec(QStringLiteral("delete from Zarkel.SMSLog"));
        state.ResumeTiming();
        // The time is taken here as well, because the ratio needs the total as a plain number
        // while the benchmark is still running.
        const auto t0 = std::chrono::steady_clock::now();
        if (raw) {
            QSqlDatabase db = ws->h->connection();
            // One transaction around the thousand rows means one commit; committing row by row
            // would make the yardstick far slower and the queue look better than it is.
            db.transaction();
            QSqlQuery q(db);
            q.prepare(QStringLiteral(
                "insert into Zarkel.SMSLog (CompanyTPX, ToUserID, FromUserID, From_SubscriberIDX, "
                "FromSubscriberNum, ToNumber, SMSText, MessageTypeTPX, CreateDATE, CreateTIME, "
                "MessageSubTypeTPX, RecordID1, RecordID2, SMSServerRecID) values (?, ?, ?, ?, ?, "
                "?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            const QDateTime now = ws->h->now();
            for (const QString &n : numbers) {
                // The values are bound by position, so their order must follow the column list
                // above: fourteen columns, fourteen question marks, fourteen values. The dates are
                // given as text in one format for both backends.
                const QVariantList values = {QStringLiteral("Bench"),
                                             n,
                                             QStringLiteral("System"),
                                             QStringLiteral("0"),
                                             QString(),
                                             n,
                                             QStringLiteral("Admission notice"),
                                             QStringLiteral("System"),
                                             QDateTime(now.date(), QTime(0, 0))
                                                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                             QDateTime(QDate(1899, 12, 30), now.time())
                                                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                             QString(),
                                             QString(),
                                             QString(),
                                             0};
                for (int i = 0; i < values.size(); ++i)
                    q.bindValue(i, values[i]);
                if (!q.exec())
                    state.SkipWithError(qPrintable(q.lastError().text()));
            }
            db.commit();
        } else if (!QueueMessage(r, SenderInfo::system(), QStringLiteral("Admission notice"),
                                 QStringLiteral("System"), {}, {}, {}, {})) {
            state.SkipWithError("the queue refused the message");
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // An item is a recipient, not a call, so the rate can be compared with that of
    // queueThroughput().
    state.SetItemsProcessed(state.iterations() * kRecipients);
    const double mean = meanSeconds(state, total);
    if (raw)
        g_small[key] = mean;
    else if (g_small.count(key) && g_small[key] > 0)
        state.counters["x_raw"] = mean / g_small[key];
}

void dispatchSelection(benchmark::State &state, Workstation *ws, bool big, std::string key)
{
    ws->activate();
    // Condition, parameters and order come from the dispatch and claim code, so a change there is
    // measured here without editing the benchmark. Building the text is not part of the measured
    // time.
    const QString query = QStringLiteral("select * from Zarkel.SMSLog where ") +
                          dispatch::SelectionCondition(dispatch::Resend::None) +
                          QStringLiteral(" order by ") + claim::urgencySql() +
                          QStringLiteral(", ID");
    const QVariantList params = dispatch::SelectionParams(ws->h->now().date());
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        RecordSet rs;
        ws->h->opentablesql(rs, query, params);
        int n = 0;
        // Walks through the whole result, so that the time includes fetching the rows and not just
        // starting the query.
        for (; !rs.eof(); rs.moveNext())
            ++n;
        // Guards the comparison: if old rows slipped in or pending ones were missed, the small and
        // big tables would not be doing the same work.
        if (n != kPending)
            state.SkipWithError("wrong number of pending rows");
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    report(state, key, big, total);
}

// The desktop message log's default view: the last 30 days by CreateDATE,
// newest first (the browse window's date filter).
void logDateFilter(benchmark::State &state, Workstation *ws, bool big, std::string key)
{
    ws->activate();
    const QDate today = ws->h->now().date();
    // The range is half open, from midnight 30 days ago up to but not including midnight tomorrow,
    // so it takes in the whole of today. The pending rows, created today at midnight, fall inside
    // it.
    const QVariantList range = {QDateTime(today.addDays(-30), QTime(0, 0)),
                                QDateTime(today.addDays(1), QTime(0, 0))};
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        RecordSet rs;
        ws->h->opentablesql(rs,
                            QStringLiteral("select * from Zarkel.SMSLog where (CreateDATE >= ? and "
                                           "CreateDATE < ?) order by CreateDATE desc, ID desc"),
                            range);
        if (rs.recordCount() != kPending)
            state.SkipWithError("wrong number of rows in the last 30 days");
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    report(state, key, big, total);
}

// Opening the host on a database already set up (what every command and
// window start pays before its first query): the host tables are found by
// one query, not checked table by table.
void hostOpen(benchmark::State &state, Workstation *ws)
{
    // Copies the station's options, so the database opened is one its constructor has already set
    // up. The separate connection name keeps the station's own open connection from being
    // replaced.
    host::HostOptions o = ws->h->options();
    o.connectionName = QStringLiteral("bench-open");
    for (auto _ : state) {
        // The host is destroyed at the end of each round, so the measured time covers closing as
        // well as opening.
        host::ReferenceHost h(o);
        h.open();
    }
}

void readBackPass(benchmark::State &state, Workstation *ws, bool big, std::string key)
{
    ws->activate();
    clsThisClass &m = *ws->m;
    // Points the module at the test server, where makeCentralServer() has put the central
    // database. This applies to SQLite stations too: their own log is local, but the server they
    // read back from is PostgreSQL.
    m.ServerURL = env("ZARKEL_TEST_PGHOST");
    m.DBPort = env("ZARKEL_TEST_PGPORT");
    m.ServerUser = env("ZARKEL_TEST_PGUSER");
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const ReadBackResult r = ReadBackSentState();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Expects the full hundred from every pass, not just the first. A pass that found fewer
        // rows to update would be quicker and would spoil the comparison.
        if (r.error || r.updated != kPending)
            state.SkipWithError("read-back pass did not update the pending rows");
    }
    m.CloseServer();
    report(state, key, big, total);
}

// The central server: database "zarkel" with the hundred pending copies
// among a million old ones.
void makeCentralServer()
{
    // Replaces any database called "zarkel" on the server together with its contents, and main()
    // drops it again at the end.
    pgAdmin(QStringLiteral("DROP DATABASE IF EXISTS zarkel WITH (FORCE)"));
    pgAdmin(QStringLiteral("CREATE DATABASE zarkel"));
    {
        QSqlDatabase db = pgConnection(QStringLiteral("bench-central"), QStringLiteral("zarkel"));
        if (!db.open())
            qFatal("%s", qPrintable(db.lastError().text()));
        QSqlQuery q(db);
        // Old copies get the server numbers 1001 to 1001000 and pending ones 1 to 100. The ranges
        // do not overlap, and the second matches the numbers that fill() gives the stations'
        // pending rows.
        QStringList sql = central::SchemaStatements();
        sql << QStringLiteral(
                   "insert into zarkel.SMSLog (ToUserID, ToNumber, SMSText, SentDATE, "
                   "SendRemarks, SMSServerRecID) select 'doc', '09171234567', 'old', "
                   "timestamp '2020-01-01', 'sent', 1000 + n from generate_series(1, %1) n")
                   .arg(kOldRows)
            << QStringLiteral("insert into zarkel.SMSLog (ToUserID, ToNumber, SMSText, "
                              "SMSServerRecID) select 'doc', '09171234567', 'pending', n from "
                              "generate_series(1, %1) n")
                   .arg(kPending)
            << QStringLiteral("analyze zarkel.SMSLog");
        for (const QString &s : sql)
            if (!q.exec(s))
                qFatal("%s: %s", qPrintable(s), qPrintable(q.lastError().text()));
    }
    // Possible only here, after the block above has released the query and the handle.
    QSqlDatabase::removeDatabase(QStringLiteral("bench-central"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const bool pg = havePg();
    if (!pg)
        std::fprintf(stderr, "bench_queue: no PostgreSQL server (ZARKEL_TEST_PGHOST): "
                             "SQLite cases only, no read-back pass\n");
    // Comes before the benchmarks run, as the read-back cases need the central database in place.
    if (pg)
        makeCentralServer();

    // Owns the stations while the registered benchmarks hold plain pointers to them, so it must
    // not be cleared before the run is over. Moving a unique_ptr in here leaves the station's
    // address unchanged.
    std::vector<std::unique_ptr<Workstation>> stations;
    for (const bool postgres : {false, true}) {
        if (postgres && !pg)
            continue;
        const std::string b = postgres ? "PostgreSQL" : "SQLite";
        // Three stations per backend: one for the queue and host-open cases, whose rows come and
        // go, and two whose contents stay fixed for the comparisons. They are built up front, even
        // if a filter then picks only a few benchmarks.
        auto empty = std::make_unique<Workstation>(postgres);
        auto small = std::make_unique<Workstation>(postgres);
        small->fill(0);
        auto big = std::make_unique<Workstation>(postgres);
        big->fill(kOldRows);

        benchmark::RegisterBenchmark(("QueueMessage/" + b).c_str(), queueThroughput, empty.get())
            ->Unit(benchmark::kMicrosecond);
        // Registered before queue_1000 with the same key, because the benchmarks run in this order
        // and the queue case divides by the raw mean.
        benchmark::RegisterBenchmark(("QueueRecipients/" + b + "/raw_inserts").c_str(),
                                     queueManyRecipients, empty.get(), true, "q" + b)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("QueueRecipients/" + b + "/queue_1000").c_str(),
                                     queueManyRecipients, empty.get(), false, "q" + b)
            ->Unit(benchmark::kMillisecond);
        // The pending_only case comes before its million_rows partner here and in the pairs below,
        // since report() needs the small mean first. The key's prefix keeps the kinds of work
        // apart, and its ending the backends.
        benchmark::RegisterBenchmark(("DispatchSelection/" + b + "/pending_only").c_str(),
                                     dispatchSelection, small.get(), false, "sel" + b)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("DispatchSelection/" + b + "/million_rows").c_str(),
                                     dispatchSelection, big.get(), true, "sel" + b)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("HostOpen/" + b).c_str(), hostOpen, empty.get())
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("LogDateFilter/" + b + "/pending_only").c_str(),
                                     logDateFilter, small.get(), false, "log" + b)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("LogDateFilter/" + b + "/million_rows").c_str(),
                                     logDateFilter, big.get(), true, "log" + b)
            ->Unit(benchmark::kMillisecond);
        // Asks for the server and not for the station's backend, so with a server both SQLite and
        // PostgreSQL stations get the read-back cases.
        if (pg) {
            benchmark::RegisterBenchmark(("ReadBackPass/" + b + "/pending_only").c_str(),
                                         readBackPass, small.get(), false, "rb" + b)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("ReadBackPass/" + b + "/million_rows").c_str(),
                                         readBackPass, big.get(), true, "rb" + b)
                ->Unit(benchmark::kMillisecond);
        }
        stations.push_back(std::move(empty));
        stations.push_back(std::move(small));
        stations.push_back(std::move(big));
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The pointer still refers to the module of the last station used, so it is cleared before
    // that module is destroyed.
    ModuleInstance = nullptr;
    // Done by hand while the application object exists, because the destructors close connections
    // and, on PostgreSQL, open the admin connection to drop their databases.
    stations.clear();
    if (pg)
        pgAdmin(QStringLiteral("DROP DATABASE IF EXISTS zarkel WITH (FORCE)"));
    return 0;
}
