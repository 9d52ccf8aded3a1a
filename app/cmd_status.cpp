// status: this workstation's state at a glance, for people and for
// monitoring tools (the exit status says whether something needs attention).

#include "road.h"

#include "admin/status.h"
#include "core/error.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <unistd.h>

namespace zarkel::app {
namespace {

int status(Context &ctx)
{
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print one JSON object."));
    const QCommandLineOption watch(QStringLiteral("watch"),
                                   QStringLiteral("Refresh until Ctrl-C (every --interval)."));
    const QCommandLineOption interval(QStringLiteral("interval"),
                                      QStringLiteral("Seconds between refreshes (default 5)."),
                                      QStringLiteral("SEC"));
    const QCommandLineOption checkModem(
        QStringLiteral("check-modem"),
        QStringLiteral("Ask the modem now (opens its port: not while a send window runs on it)."));
    const QCommandLineOption maxAge(
        QStringLiteral("max-pending-age"),
        QStringLiteral("Minutes a pending message may wait before it needs attention (default "
                       "15)."),
        QStringLiteral("MIN"));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        QStringLiteral("Seconds to wait for each modem reply with --check-modem (default 5)."),
        QStringLiteral("SEC"));
    parser.addOptions({json, watch, interval, checkModem, maxAge, timeout});
    // With --json standard output is always one object, also for an error
    // (a monitoring tool reads "ok" and "error").
    const bool wantJson = ctx.args.contains(QStringLiteral("--json"));
    auto failed = [&](int exitCode, const QString &why, bool said = false) {
        if (!said)
            ctx.err << "zarkel status: " << why << Qt::endl;
        if (wantJson) {
            QJsonObject o;
            o.insert(QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODate));
            o.insert(QStringLiteral("ok"), false);
            o.insert(QStringLiteral("exit_code"), exitCode);
            o.insert(QStringLiteral("error"), why);
            ctx.out << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact))
                    << Qt::endl;
        }
        return exitCode;
    };
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Shows the queue (pending, failed today, oldest pending), the "
                                  "last send, the central server, the modem and the senders; "
                                  "reads only. Exit status 0 when all is well, 1 when something "
                                  "needs attention, 2 for a bad option, 3 when the database "
                                  "cannot be read."),
                   code)) {
        if (code != 0 && wantJson)
            failed(code, parser.errorText(), true);
        return code;
    }
    // No config to go by: nothing can be looked at.
    if (!ctx.configError.isEmpty())
        return failed(3, ctx.configError);
    StatusOptions options;
    options.checkModem = parser.isSet(checkModem);
    int seconds = 5, timeoutSecs = 5;
    if (!ctx.number(parser, interval, 1, 86400, seconds) ||
        !ctx.number(parser, maxAge, 0, 100000, options.maxPendingAgeMins) ||
        !ctx.number(parser, timeout, 1, 600, timeoutSecs))
        return wantJson ? failed(2, QStringLiteral("bad option value"), true) : 2;
    options.modemTimeoutMs = timeoutSecs * 1000;

    // The log goes to zarkel.log only: standard output is the report. Reads
    // only: an account that may read the data but not write it can run it.
    ctx.options().logToStderr = false;
    ctx.options().readOnly = true;
    clsThisClass *module = nullptr;
    try {
        module = &roadModule(ctx, false);
        module->ServerURL = ctx.serverUrl(false); // stored by other commands, not here
    } catch (const std::exception &e) {
        return failed(3, describe(e).simplified());
    }
    clsThisClass &m = *module;

    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    auto report = [&] {
        StatusReport r;
        try {
            r = gatherStatus(m, options);
        } catch (const std::exception &e) {
            return failed(3, describe(e).simplified());
        }
        if (parser.isSet(json)) {
            ctx.out << QString::fromUtf8(QJsonDocument(r.toJson())
                                             .toJson(parser.isSet(watch) ? QJsonDocument::Compact
                                                                         : QJsonDocument::Indented))
                    << Qt::flush;
            if (parser.isSet(watch))
                ctx.out << Qt::endl;
        } else {
            if (parser.isSet(watch) && terminal)
                ctx.out << "\x1b[H\x1b[2J"; // home, clear the screen
            else if (parser.isSet(watch))
                ctx.out << '\n';
            ctx.out << r.text() << Qt::flush;
        }
        return r.attention.isEmpty() ? 0 : 1;
    };

    code = report();
    if (!parser.isSet(watch))
        return code;
    QTimer timer;
    bool inReport = false;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (inReport) // a slow modem or server: the next tick waits its turn
            return;
        inReport = true;
        // A catalog read as an unchanging file is opened anew, so the
        // report shows what the senders did since.
        ctx.host().reopenIfSnapshot();
        code = report();
        inReport = false;
    });
    timer.start(seconds * 1000);
    const StopOnSignal stop([] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    return code;
}

} // namespace

ZARKEL_COMMAND("status", "queue, last send, central server and modem at a glance (--json, --watch)",
               status, false, false, true);

} // namespace zarkel::app
