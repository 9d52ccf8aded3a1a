/*
 * Prepares the module for the commands and turns signals into calls on the event loop.
 * roadModule() checks the tables, then loads the settings and, if asked, contacts the central
 * server. For StopOnSignal the handler sends the signal number through g_signalPipe, and a
 * notifier reads it in the event loop, where ordinary code may run.
 */
#include "road.h"

#include "core/error.h"

#include <QDir>
#include <QSocketNotifier>
#include <csignal>
#include <unistd.h>

namespace zarkel::app {

namespace {

// Global because a signal handler is handed no object; this is why only one StopOnSignal may exist
// at a time.
int g_signalPipe[2] = {-1, -1};

void onSignal(int sig)
{
    const char c = char(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

} // namespace

void requireModuleTables(Context &ctx)
{
    host::ReferenceHost &h = ctx.host();
    if (h.hasTable(QStringLiteral("Zarkel.SMSLog")))
        return;
    const QString where = h.isPostgres()
                              ? QStringLiteral("the database %1").arg(h.connection().databaseName())
                              : QStringLiteral("the data dir %1")
                                    .arg(QDir(h.options().dataDir.isEmpty() ? host::defaultDataDir()
                                                                            : h.options().dataDir)
                                             .absolutePath());
    throw Error(QStringLiteral("the module's tables are missing from %1 (is the database "
                               "installed? `zarkel install` creates them)")
                    .arg(where));
}

clsThisClass &roadModule(Context &ctx, bool connectServer)
{
    requireModuleTables(ctx);
    clsThisClass &m = ctx.module();
    m.loadMenuSettings();
    if (connectServer) {
        // serverUrl() saves an address given with --server-url. With connectServer false neither
        // that nor the check happens, and the caller sets ServerURL, as status does.
        m.ServerURL = ctx.serverUrl();
        if (!m.ServerURL.isEmpty())
            m.CheckServer();
    }
    return m;
}

StopOnSignal::StopOnSignal(std::function<void()> onStop, std::function<void()> onReload)
    : m_reload(bool(onReload))
{
    if (::pipe(g_signalPipe) != 0)
        throw Error(QStringLiteral("Cannot create the signal pipe."));
    m_notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated,
                     [onStop = std::move(onStop), onReload = std::move(onReload)] {
                         char c = 0;
                         [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &c, 1);
                         if (c == SIGHUP && onReload)
                             onReload();
                         else
                             onStop();
                     });
    // Installed last, so the pipe and its reader are ready before the handler can run.
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    if (m_reload)
        ::sigaction(SIGHUP, &sa, nullptr);
}

// Default handling returns first, so that no handler writes to a closed pipe, and the notifier
// goes before the descriptor it watches.
StopOnSignal::~StopOnSignal()
{
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    if (m_reload)
        ::signal(SIGHUP, SIG_DFL);
    m_notifier.reset();
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
}

} // namespace zarkel::app
