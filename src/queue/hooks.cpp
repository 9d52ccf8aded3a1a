// Commands run on received, sent and failed messages (see hooks.h).

#include "queue/hooks.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "core/program.h"
#include "core/recordset.h"
#include "db/optioncheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <deque>
#include <list>
#include <unistd.h>

namespace zarkel::hooks {

namespace {

// At most this many hooks run at once; the rest wait their turn, up to
// kMaxWaiting (a phone that floods must not fork a process per message).
constexpr int kMaxRunning = 4;
constexpr int kMaxWaiting = 1000;

const char *optionKey(Event e)
{
    switch (e) {
    case Event::Received:
        return "HookOnReceive";
    case Event::Sent:
        return "HookOnSent";
    case Event::Failed:
    case Event::NotKnown:
        return "HookOnFailed";
    }
    return "";
}

QString eventName(Event e)
{
    switch (e) {
    case Event::Received:
        return QStringLiteral("received");
    case Event::Sent:
        return QStringLiteral("sent");
    case Event::Failed:
        return QStringLiteral("failed");
    case Event::NotKnown:
        return QStringLiteral("not known");
    }
    return {};
}

int timeoutSecs(Program &p)
{
    bool ok = false;
    const int s = p.db()
                      .loadvalue(clsThisClass::OptionsSection(), QStringLiteral("HookTimeoutSecs"))
                      .trimmed()
                      .toInt(&ok);
    return ok && s > 0 ? s : 30;
}

// Logged through the module's host of the moment, never through one kept
// from when the hook started.
void logLine(const QString &line)
{
    try {
        module().Program_().addlog(line, true);
    } catch (...) {
    }
}

// The keys whose shared store has been looked at while this module lives.
QSet<QString> g_sharedChecked;

// A hook command found in the shared option store (where an earlier version
// kept it) is not run: looked for once per key while the module lives, so
// that sending and reading pay no query for it.
void warnShared(Program &p, const QString &key)
{
    if (g_sharedChecked.contains(key))
        return;
    g_sharedChecked.insert(key);
    if (p.db().loadvalue(clsThisClass::OptionsSection(), key).trimmed().isEmpty())
        return;
    logLine(QStringLiteral("%1 in the option store the workstations share is not run: hook "
                           "commands are set per workstation (zarkel option set %1 ...).")
                .arg(key));
}

struct Job {
    QString what; // "HookOnSent (program)"
    QStringList words;
    QProcessEnvironment env;
    int secs = 30;
};

struct Run {
    QProcess *proc = nullptr;
    QString what;
    int secs = 30;
    QElapsedTimer started;
    bool cut = false;
};

std::deque<Job> g_waiting;
std::list<Run> g_running;
int g_dropped = 0;

void startNext();

Run *runOf(QProcess *proc)
{
    for (Run &r : g_running)
        if (r.proc == proc)
            return &r;
    return nullptr;
}

void ended(QProcess *proc)
{
    for (auto it = g_running.begin(); it != g_running.end(); ++it)
        if (it->proc == proc) {
            proc->disconnect();
            proc->deleteLater();
            g_running.erase(it);
            break;
        }
    startNext();
}

// A hook runs in a process group of its own, so that ending it also ends
// what it started (a script's curl or sleep), not only the script.
void killGroup(QProcess *proc)
{
    const qint64 pid = proc->processId();
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
    proc->kill();
}

void cutRun(Run &r)
{
    r.cut = true;
    logLine(QStringLiteral("%1 ran past its %2 s and was ended.").arg(r.what).arg(r.secs));
    killGroup(r.proc);
}

void start(Job job)
{
    // A child of the application, so that nothing is left behind unwatched.
    auto *proc = new QProcess(QCoreApplication::instance());
    proc->setProgram(job.words.first());
    proc->setArguments(job.words.mid(1));
    proc->setProcessEnvironment(job.env);
    proc->setStandardInputFile(QProcess::nullDevice());
    proc->setStandardOutputFile(QProcess::nullDevice());
    proc->setStandardErrorFile(QProcess::nullDevice());
    proc->setChildProcessModifier([] { ::setsid(); });
    g_running.push_back(Run{proc, job.what, job.secs, {}, false});
    g_running.back().started.start();
    auto *limit = new QTimer(proc);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, proc, [proc] {
        if (Run *r = runOf(proc); r && !r->cut)
            cutRun(*r);
    });
    QObject::connect(proc, &QProcess::errorOccurred, proc, [proc](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return; // a crash or a kill ends in finished()
        if (const Run *r = runOf(proc))
            logLine(
                QStringLiteral("%1 could not be started: %2").arg(r->what, proc->errorString()));
        ended(proc);
    });
    QObject::connect(
        proc, &QProcess::finished, proc, [proc](int code, QProcess::ExitStatus status) {
            const Run *r = runOf(proc);
            if (r && !r->cut && (status != QProcess::NormalExit || code != 0))
                logLine(status == QProcess::NormalExit
                            ? QStringLiteral("%1 ended with exit status %2.").arg(r->what).arg(code)
                            : QStringLiteral("%1 ended abnormally.").arg(r->what));
            ended(proc);
        });
    limit->start(job.secs * 1000);
    proc->start();
}

void startNext()
{
    while (int(g_running.size()) < kMaxRunning && !g_waiting.empty()) {
        Job job = std::move(g_waiting.front());
        g_waiting.pop_front();
        start(std::move(job));
    }
    if (g_waiting.empty() && g_dropped > 0) {
        logLine(
            QStringLiteral("%1 hook run(s) were left out while too many waited.").arg(g_dropped));
        g_dropped = 0;
    }
}

} // namespace

int running()
{
    return int(g_running.size() + g_waiting.size());
}

void run(Event event, const QMap<QString, QString> &fields)
{
    try {
        clsThisClass &m = module();
        if (!m.program)
            return;
        Program *p = m.program;
        const QString key = QLatin1String(optionKey(event));
        // The command comes from this workstation's own settings only.
        const QString command = schema::loadOption(*p, key).trimmed();
        warnShared(*p, key);
        if (command.isEmpty())
            return;
        // The program and its arguments as written: no shell sees them.
        Job job;
        job.words = QProcess::splitCommand(command);
        if (job.words.isEmpty())
            return;
        job.env = QProcessEnvironment::systemEnvironment();
        job.env.insert(QStringLiteral("ZARKEL_EVENT"), eventName(event));
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            job.env.insert(QStringLiteral("ZARKEL_") + it.key(), it.value());
        job.secs = timeoutSecs(*p);
        job.what = key + QStringLiteral(" (") + job.words.first() + QLatin1Char(')');
        if (int(g_waiting.size()) >= kMaxWaiting) {
            if (g_dropped++ == 0)
                logLine(QStringLiteral("%1 hook runs wait already: %2 and later runs are left "
                                       "out until they catch up.")
                            .arg(kMaxWaiting)
                            .arg(job.what));
            return;
        }
        g_waiting.push_back(std::move(job));
        startNext();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("A hook could not be run: ") + describe(e));
    }
}

void finish()
{
    // Runs that wait are started and every run is waited for, each up to
    // its own limit, for at most the longest limit and a little more in
    // all; what is left then is ended. No event loop: the program is ending.
    int budgetMs = 0;
    for (const Run &r : g_running)
        budgetMs = std::max(budgetMs, r.secs * 1000);
    for (const Job &j : g_waiting)
        budgetMs = std::max(budgetMs, j.secs * 1000);
    QElapsedTimer all;
    all.start();
    budgetMs += 2000;
    while (!g_running.empty() && all.elapsed() < budgetMs) {
        Run &r = g_running.front();
        QProcess *proc = r.proc;
        const qint64 left =
            std::min<qint64>(qint64(r.secs) * 1000 - r.started.elapsed(), budgetMs - all.elapsed());
        if (proc->state() == QProcess::NotRunning ||
            !proc->waitForFinished(int(std::max<qint64>(left, 1)))) {
            if (g_running.empty() || g_running.front().proc != proc)
                continue; // ended while it was waited for
            if (proc->state() != QProcess::NotRunning && !r.cut)
                cutRun(r);
            proc->waitForFinished(1000);
            if (!g_running.empty() && g_running.front().proc == proc)
                ended(proc);
        }
    }
    const int left = int(g_running.size() + g_waiting.size());
    for (Run &r : g_running) {
        r.proc->disconnect();
        killGroup(r.proc);
        r.proc->waitForFinished(1000);
        delete r.proc;
    }
    g_running.clear();
    g_waiting.clear();
    g_sharedChecked.clear();
    if (left > 0)
        logLine(QStringLiteral("%1 hook run(s) were ended with the program.").arg(left));
    g_dropped = 0;
}

void rowOutcome(Event event, const RecordSet &row, const QString &to)
{
    try {
        QMap<QString, QString> f{
            {QStringLiteral("ROW_ID"), row.field(QStringLiteral("ID"))},
            {QStringLiteral("TO"), to},
            {QStringLiteral("TEXT"), row.field(QStringLiteral("SMSText"))},
            {QStringLiteral("SENDER"), row.field(QStringLiteral("FromUserID"))}};
        const QString subType = row.field(QStringLiteral("MessageSubTypeTPX"));
        if (subType == QLatin1String("Admission") || subType == QLatin1String("FollowUp")) {
            f.insert(QStringLiteral("ADMISSION"), row.field(QStringLiteral("RecordID2")));
            if (subType == QLatin1String("Admission")) {
                f.insert(QStringLiteral("NOTICE_ID"), row.field(QStringLiteral("ID")));
                f.insert(QStringLiteral("DOCTOR"), row.field(QStringLiteral("RecordID1")));
            } else {
                f.insert(QStringLiteral("NOTICE_ID"), row.field(QStringLiteral("RecordID1")));
            }
        }
        run(event, f);
    } catch (...) {
        // A hook never stands in the way of sending.
    }
}

} // namespace zarkel::hooks
