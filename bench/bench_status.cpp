// `zarkel status` and `zarkel log` as an administrator runs them, on a queue
// of a million rows (a year of 8 senders, 20 pending) against an empty one:
// each command's wall time and its peak memory (the child's own maximum
// resident size). The million-row cases carry "x_empty": their time (status)
// or peak memory (log) as a multiple of the empty queue's; near 1 means the
// queue's size costs nothing.

#include <QDir>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

constexpr int kBig = 1000000;

struct Run {
    double secs = 0;
    double maxRssMb = 0;
    int code = -1;
};

// zarkel args, standard output to /dev/null; its own wall time and peak RSS.
Run runCli(const QStringList &args)
{
    std::vector<QByteArray> bytes{QByteArray(ZARKEL_CLI)};
    for (const QString &a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Run r;
    if (posix_spawn(&pid, ZARKEL_CLI, &actions, nullptr, argv.data(), environ) != 0)
        return r;
    int status = 0;
    rusage usage = {};
    ::wait4(pid, &status, 0, &usage);
    r.secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.maxRssMb = double(usage.ru_maxrss) / 1024.0;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

// A data dir with the module installed and rows rows in its queue.
struct Queue {
    QTemporaryDir dir;
    QString data() const { return dir.filePath(QStringLiteral("data")); }
    explicit Queue(int rows)
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("share"))));
        if (runCli({QStringLiteral("--data"), data(), QStringLiteral("install")}).code != 0)
            qFatal("zarkel install failed");
        if (rows == 0)
            return;
        const QString name = QStringLiteral("bench-status-fill");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(data() + QStringLiteral("/Zarkel.db"));
            if (!db.open())
                qFatal("%s", qPrintable(db.lastError().text()));
            QSqlQuery q(db);
            // A year back from today, 8 senders, sent rows with a delivery
            // report; then 20 pending rows of the last minutes.
            const QString fill =
                QStringLiteral(
                    "with recursive c(x) as (select 1 union all select x + 1 from c where x < %1) "
                    "insert into SMSLog (CompanyTPX, ToUserID, FromUserID, ToNumber, SMSText, "
                    "MessageTypeTPX, SentDATE, SentTIME, SendRemarks, CreateDATE, CreateTIME, "
                    "SMSServerRecID, ClaimedBy, PartsSent, DeliveryStatus) "
                    "select 'HOSP', 'U' || (x % 500), '1001', '+63917' || (1000000 + x % 999983), "
                    "'Daily bill ' || x, 'Bill', date('now', 'localtime', '-' || (x % 365) || ' "
                    "days') "
                    "|| ' 00:00:00', '1899-12-30 ' || time(x % 86400, 'unixepoch'), 'sent', "
                    "date('now', 'localtime', '-' || (x % 365) || ' days') || ' 00:00:00', "
                    "'1899-12-30 ' || time(x % 86400, 'unixepoch'), 0, 'ward' || (x % 8) || "
                    "':/dev/ttyUSB0', 1, 'delivered' from c")
                    .arg(rows - 20);
            const QString pending = QStringLiteral(
                "with recursive c(x) as (select 1 union all select x + 1 from c where x < 20) "
                "insert into SMSLog (ToNumber, SMSText, MessageTypeTPX, CreateDATE, CreateTIME, "
                "SMSServerRecID) select '+639171234567', 'Pending ' || x, 'System', "
                "date('now', 'localtime') || ' 00:00:00', '1899-12-30 ' || time('now', "
                "'localtime', '-' || x || ' minutes'), 0 from c");
            if (!q.exec(fill) || !q.exec(pending) || !q.exec(QStringLiteral("analyze")))
                qFatal("%s", qPrintable(q.lastError().text()));
        }
        QSqlDatabase::removeDatabase(name);
    }
};

Queue &queueOf(int rows)
{
    static std::map<int, std::unique_ptr<Queue>> queues;
    auto &q = queues[rows];
    if (!q)
        q = std::make_unique<Queue>(rows);
    return *q;
}

std::map<std::string, double> g_empty; // the empty queue's figure per command

void measure(benchmark::State &state, const QStringList &command, bool byMemory)
{
    const int rows = int(state.range(0));
    Queue &q = queueOf(rows);
    Run last;
    double total = 0;
    for (auto _ : state) {
        last = runCli(QStringList{QStringLiteral("--data"), q.data()} + command);
        if (last.code < 0 || last.code > 1) {
            state.SkipWithError("the command failed");
            return;
        }
        state.SetIterationTime(last.secs);
        total += last.secs;
    }
    state.counters["rss_mb"] = last.maxRssMb;
    const std::string key = command.join(QLatin1Char(' ')).toStdString();
    const double figure = byMemory ? last.maxRssMb : total / double(state.iterations());
    if (rows == 0)
        g_empty[key] = figure;
    else if (g_empty.count(key) && g_empty[key] > 0)
        state.counters["x_empty"] = figure / g_empty[key];
}

void BM_Status(benchmark::State &state)
{
    measure(state, {QStringLiteral("status"), QStringLiteral("--json")}, false);
}
void BM_Log(benchmark::State &state)
{
    measure(state, {QStringLiteral("log")}, true);
}

} // namespace

BENCHMARK(BM_Status)
    ->Arg(0)
    ->Arg(kBig)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_Log)->Arg(0)->Arg(kBig)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
