// Messages through 1, 2 and 4 modems sharing one PostgreSQL queue: each
// modem (a simulator) takes 0.5 s per message, one `zarkel dispatch` runs a
// sender per modem (--device ...). Throughput with N modems should be close
// to N times one modem's. And the price of claiming and recording: the time
// per message of one sender against the modem's own time per message (the
// same messages sent straight through the modem connection, no database).
//
// The same with the database reached through a delay of 5 ms each way
// (bench/delayproxy.py: a database at another site, 10 ms a round trip),
// for 1 and 8 modems; and the round trips to the database per message (the
// statements the proxy passes, a pass's own beside them taken off).
//
// ZARKEL_BENCH_MESSAGES (default 400) sets the number of messages per run;
// the database is on the server of ZARKEL_TEST_PGHOST/PORT/USER (make bench
// starts one).

#include "core/clsthisclass.h"
#include "host/referencehost.h"
#include "modem/modemconnection.h"
#include "simulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>

namespace {

constexpr double kSendSeconds = 0.5;

int messages()
{
    const int n = qEnvironmentVariableIntValue("ZARKEL_BENCH_MESSAGES");
    return n > 0 ? n : 400;
}

QCoreApplication &app()
{
    static int argc = 1;
    static char arg0[] = "bench_senders";
    static char *argv[] = {arg0, nullptr};
    static QCoreApplication a(argc, argv);
    return a;
}

class Simulator : public zarkel::bench::Simulator {
public:
    Simulator()
        : zarkel::bench::Simulator({QStringLiteral("--send-delay"), QString::number(kSendSeconds)})
    {
    }
};

// A fresh database on the test server, installed, with `n` messages queued.
class Queue {
public:
    explicit Queue(int n)
    {
        const QString name = QStringLiteral("zarkel_bench_senders");
        {
            QSqlDatabase admin =
                QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench-admin"));
            admin.setHostName(qEnvironmentVariable("ZARKEL_TEST_PGHOST"));
            admin.setPort(qEnvironmentVariableIntValue("ZARKEL_TEST_PGPORT"));
            admin.setUserName(qEnvironmentVariable("ZARKEL_TEST_PGUSER"));
            admin.setDatabaseName(QStringLiteral("postgres"));
            m_ok = admin.open();
            QSqlQuery q(admin);
            q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
            m_ok = m_ok && q.exec(QStringLiteral("CREATE DATABASE %1").arg(name));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench-admin"));
        QUrl url;
        url.setScheme(QStringLiteral("postgresql"));
        url.setUserName(qEnvironmentVariable("ZARKEL_TEST_PGUSER"));
        url.setHost(QStringLiteral("localhost"));
        url.setPort(qEnvironmentVariableIntValue("ZARKEL_TEST_PGPORT"));
        url.setPath(QLatin1Char('/') + name);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("host"), qEnvironmentVariable("ZARKEL_TEST_PGHOST"));
        url.setQuery(query);
        m_url = url.toString();
        if (!m_ok)
            return;
        m_ok = run({QStringLiteral("install")}) == 0 &&
               run({QStringLiteral("option"), QStringLiteral("set"),
                    QStringLiteral("UseOnlyNumbersStartWith"), QStringLiteral("917")}) == 0;
        zarkel::host::HostOptions o;
        o.dbUrl = m_url;
        o.logToStderr = false;
        o.dataDir = m_dir.path();
        zarkel::host::ReferenceHost h(o);
        h.open();
        for (int i = 0; i < n; ++i)
            h.exec(QStringLiteral("insert into Zarkel.SMSLog (ToNumber, SMSText, MessageTypeTPX, "
                                  "CreateDATE) values ('09171234567', ?, 'System', ?)"),
                   {QStringLiteral("bench %1").arg(i), QDateTime(QDate::currentDate(), QTime())});
    }
    bool ok() const { return m_ok; }
    // The same database through a proxy on 127.0.0.1:port.
    void throughProxy(int port)
    {
        QUrl url(m_url);
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(port);
        // The proxy passes bytes to the server's Unix socket, where there
        // is no TLS; it runs on this machine's loopback only.
        url.setQuery(QStringLiteral("sslmode=disable"));
        m_url = url.toString();
    }
    int run(const QStringList &args) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("xdg")));
        p.setProcessEnvironment(env);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(QStringLiteral(ZARKEL_CLI), QStringList{QStringLiteral("--db"), m_url} + args);
        p.waitForFinished(-1);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private:
    QTemporaryDir m_dir;
    QString m_url;
    bool m_ok = false;
};

// bench/delayproxy.py in front of the test server's socket.
class DelayProxy {
public:
    explicit DelayProxy(int delayMs)
    {
        m_port = 20000 + int(QCoreApplication::applicationPid() % 20000);
        const QString socket = qEnvironmentVariable("ZARKEL_TEST_PGHOST") +
                               QStringLiteral("/.s.PGSQL.") +
                               qEnvironmentVariable("ZARKEL_TEST_PGPORT");
        m_process.start(QStringLiteral("python3"),
                        {QStringLiteral(ZARKEL_BENCH_DIR "/delayproxy.py"), QString::number(m_port),
                         socket, QString::number(delayMs), m_dir.filePath(QStringLiteral("n"))});
        m_ok = m_process.waitForReadyRead(10000) && m_process.readAll().startsWith("ready");
    }
    ~DelayProxy() { requests(); }
    bool ok() const { return m_ok; }
    int port() const { return m_port; }
    // Ends the proxy: the requests it passed.
    long requests()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(10000);
            QFile f(m_dir.filePath(QStringLiteral("n")));
            if (f.open(QIODevice::ReadOnly))
                m_requests = f.readAll().trimmed().toLong();
        }
        return m_requests;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    bool m_ok = false;
    long m_requests = 0;
};

std::map<std::pair<int, int>, double> g_perMessage; // (modems, delay) -> seconds per message

void BM_ModemsOnOneQueue(benchmark::State &state)
{
    app();
    const int modems = int(state.range(0));
    const int delayMs = int(state.range(1));
    const int n = messages();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<Simulator>> sims;
        QStringList args{QStringLiteral("dispatch")};
        for (int i = 0; i < modems; ++i) {
            sims.push_back(std::make_unique<Simulator>());
            args << QStringLiteral("--device") << sims.back()->device();
        }
        Queue queue(n);
        if (!queue.ok()) {
            state.SkipWithError("no PostgreSQL server (ZARKEL_TEST_PGHOST/PORT/USER)");
            return;
        }
        std::unique_ptr<DelayProxy> proxy;
        if (delayMs > 0) {
            proxy = std::make_unique<DelayProxy>(delayMs);
            if (!proxy->ok()) {
                state.SkipWithError("the delay proxy did not start (python3)");
                return;
            }
            queue.throughProxy(proxy->port());
        }
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        const int code = queue.run(args);
        const double secs = t.elapsed() / 1000.0;
        if (code != 0)
            state.SkipWithError("zarkel dispatch did not send everything");
        g_perMessage[{modems, delayMs}] = secs / n;
        state.SetIterationTime(secs);
    }
    state.counters["messages"] = n;
    state.counters["msgs_per_s"] = 1.0 / g_perMessage[{modems, delayMs}];
    if (g_perMessage.count({1, delayMs}))
        state.counters["x_one_modem"] =
            g_perMessage[{1, delayMs}] / g_perMessage[{modems, delayMs}];
    if (delayMs > 0 && g_perMessage.count({modems, 0}))
        state.counters["x_local_db"] = g_perMessage[{modems, delayMs}] / g_perMessage[{modems, 0}];
}
// Local: 1, 2, 4 and 8 modems; then 1 and 8 with the database 10 ms away.
BENCHMARK(BM_ModemsOnOneQueue)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({1, 5})
    ->Args({8, 5})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Round trips to the database per message of one part: the statements a
// pass of n messages sends, less those of a pass with nothing to send.
void BM_RoundTripsPerMessage(benchmark::State &state)
{
    app();
    const int n = std::min(messages(), 100);
    for (auto _ : state) {
        long perPass = 0;
        long withMessages = 0;
        for (const int count : {0, n}) {
            Simulator sim;
            Queue queue(count);
            DelayProxy proxy(0);
            if (!queue.ok() || !proxy.ok()) {
                state.SkipWithError("no PostgreSQL server or no delay proxy (python3)");
                return;
            }
            queue.throughProxy(proxy.port());
            if (queue.run({QStringLiteral("dispatch"), QStringLiteral("--device"), sim.device()}) !=
                0)
                state.SkipWithError("zarkel dispatch did not send everything");
            (count == 0 ? perPass : withMessages) = proxy.requests();
        }
        state.counters["per_pass"] = double(perPass);
        state.counters["per_message"] = double(withMessages - perPass) / n;
    }
}
BENCHMARK(BM_RoundTripsPerMessage)->Iterations(1)->Unit(benchmark::kSecond);

// The modem's own time per message: the same kind of message through the
// connection, without a database, the port opened once as dispatch does.
void BM_ModemOwnTimePerMessage(benchmark::State &state)
{
    app();
    const int n = messages();
    for (auto _ : state) {
        state.PauseTiming();
        Simulator sim;
        zarkel::clsThisClass module;
        module.ModemWaitforOK = 1;
        module.UsePDU = 1;
        module.PortSpeed = QStringLiteral("9600");
        zarkel::ModemConnection conn;
        conn.useModuleSettings();
        conn.setModemDevice(sim.device());
        conn.setCheckOnOpen(true);
        conn.holdPortOpen(true);
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n; ++i) {
            QString number = QStringLiteral("+639171234567");
            QString text = QStringLiteral("bench %1.by:KORVAN").arg(i);
            if (!conn.SendSMS(number, text)) {
                state.SkipWithError("the simulator refused a message");
                break;
            }
        }
        const double secs = t.elapsed() / 1000.0;
        conn.holdPortOpen(false);
        state.SetIterationTime(secs);
        state.counters["s_per_msg"] = secs / n;
        if (g_perMessage.count({1, 0}))
            state.counters["dispatch_x_modem"] = g_perMessage[{1, 0}] / (secs / n);
    }
}
BENCHMARK(BM_ModemOwnTimePerMessage)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
