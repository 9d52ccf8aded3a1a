// CPU the process uses while it waits for a slow modem: the simulator takes
// a second to answer each command. The wait runs an event loop that sleeps
// until the reply or the time-out, so the process CPU per wait should be
// near zero; the busy-wait baseline (polling the events until the reply is
// due) shows what a spinning wait costs.

#include "core/clsthisclass.h"
#include "modem/modemconnection.h"
#include "simulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <benchmark/benchmark.h>
#include <memory>
#include <sys/resource.h>

namespace {

constexpr int kReplyDelayMs = 1000;

double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One simulator for the whole run.
class Simulator : public zarkel::bench::Simulator {
public:
    Simulator()
        : zarkel::bench::Simulator(
              {QStringLiteral("--reply-delay"), QString::number(kReplyDelayMs)})
    {
    }
};

struct Fixture {
    Fixture()
    {
        module.ModemWaitforOK = 1;
        module.PortSpeed = QStringLiteral("9600");
        // No host here: the connection works with the settings given above.
        conn.useModuleSettings();
        conn.setModemDevice(sim.device());
        conn.setReplyTimeout(20000);
    }
    Simulator sim;
    zarkel::clsThisClass module; // no host: the log goes nowhere
    zarkel::ModemConnection conn;
};

Fixture &fixture()
{
    static int argc = 1;
    static char arg0[] = "bench_modemwait";
    static char *argv[] = {arg0, nullptr};
    static QCoreApplication app(argc, argv);
    static Fixture f;
    return f;
}

void report(benchmark::State &state, double cpu, double wall)
{
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.counters["wall_s"] = benchmark::Counter(wall, benchmark::Counter::kAvgIterations);
    state.counters["cpu_per_wall"] = wall > 0 ? cpu / wall : 0;
}

// A command whose reply comes after kReplyDelayMs, awaited the module's way.
void BM_WaitForSlowReply(benchmark::State &state)
{
    Fixture &f = fixture();
    if (f.sim.device().isEmpty()) {
        state.SkipWithError("the modem simulator did not start");
        return;
    }
    if (!f.conn.OpenPort()) {
        state.SkipWithError("cannot open the simulator's port");
        return;
    }
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const double c0 = processCpuSeconds();
        QString reply;
        const bool ok = f.conn.SendCommand(QStringLiteral("AT"), reply);
        cpu += processCpuSeconds() - c0;
        wall += double(t.nsecsElapsed()) / 1e9;
        if (!ok) {
            state.SkipWithError("the simulator did not answer");
            break;
        }
    }
    f.conn.ClosePort();
    report(state, cpu, wall);
}
BENCHMARK(BM_WaitForSlowReply)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same wait done by polling the events: what a spinning wait costs.
void BM_BusyWaitBaseline(benchmark::State &state)
{
    fixture();
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const double c0 = processCpuSeconds();
        while (t.elapsed() < kReplyDelayMs)
            QCoreApplication::processEvents();
        cpu += processCpuSeconds() - c0;
        wall += double(t.nsecsElapsed()) / 1e9;
    }
    report(state, cpu, wall);
}
BENCHMARK(BM_BusyWaitBaseline)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
