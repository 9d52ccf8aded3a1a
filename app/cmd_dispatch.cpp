// dispatch, read and send-window: the workstation with the phone.

#include "road.h"

#include "modem/modemconnection.h"
#include "queue/dispatch.h"
#include "queue/reader.h"
#include "queue/sendwindow.h"

#include <QCoreApplication>

namespace zarkel::app {
namespace {

int dispatch(Context &ctx)
{
    QCommandLineParser parser;
    const QCommandLineOption resend(QStringLiteral("resend-failed"),
                                    QStringLiteral("Resend the rows that failed yesterday or today "
                                                   "instead of sending new ones."));
    const QCommandLineOption all(QStringLiteral("allow-all-providers"),
                                 QStringLiteral("Send to every network (no prefix check)."));
    parser.addOptions({resend, all});
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Sends the pending SMSLog rows through the modem (one dispatch "
                                  "pass) and prints how many were sent, failed and not "
                                  "supported."),
                   code))
        return code;
    roadModule(ctx, false);
    const DispatchResult r = SendQueuedMessages(parser.isSet(all), parser.isSet(resend));
    ctx.out << "sent " << r.sent << ", failed " << r.failed << ", not supported " << r.notSupported
            << Qt::endl;
    if (r.error) {
        ctx.err << "zarkel dispatch: the pass ended on an error; see the log" << Qt::endl;
        return 1;
    }
    return 0;
}

int read(Context &ctx)
{
    QCommandLineParser parser;
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Reads the phone's messages into ReadMessages and deletes them "
                                  "from the phone."),
                   code))
        return code;
    roadModule(ctx, false);
    ReadPhoneMessages();
    return 0;
}

int sendWindow(Context &ctx)
{
    QCommandLineParser parser;
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Runs the send window without a desktop until SIGTERM or "
                                  "SIGINT: dispatch at the SendIntervalMins option, resend of "
                                  "failed rows at three times it, reading after each dispatch. "
                                  "The log goes to standard error."),
                   code))
        return code;
    roadModule(ctx, false);
    SendWindowLogic logic;
    bool stopping = false;
    bool reloadWanted = false;
    // SIGHUP: the options and the modem settings are read again, between
    // passes (a pass in progress finishes with what it started with).
    auto reload = [&] {
        reloadWanted = false;
        roadModule(ctx, false);
        module().modem().loadSettings();
        logic.load();
        ctx.host().addlog(QStringLiteral("Send window reloaded its options; interval %1 minute(s).")
                              .arg(module().SendIntervalMins));
    };
    const StopOnSignal stop(
        [&] {
            stopping = true;
            logic.stop();
            // A pass in progress ends after the row in hand.
            if (!logic.busy())
                QCoreApplication::quit();
        },
        [&] {
            if (logic.busy())
                reloadWanted = true;
            else
                reload();
        });
    // The first answer of the phone, and each change between able and not
    // able to send (the logic logs a problem in words once).
    bool healthShown = false, couldSend = false;
    QObject::connect(&logic, &SendWindowLogic::healthChanged, [&] {
        const ModemHealth &h = logic.health();
        if (!h.answered || (healthShown && h.canSend() == couldSend))
            return;
        if (!healthShown)
            ctx.host().addlog(QStringLiteral("Modem: ") + h.summary() + QLatin1Char('.'));
        healthShown = true;
        couldSend = h.canSend();
    });
    QObject::connect(&logic, &SendWindowLogic::busyChanged, [&](bool busy) {
        if (!busy && stopping)
            QCoreApplication::quit();
        else if (!busy && reloadWanted)
            reload();
    });
    logic.load();
    ctx.host().addlog(QStringLiteral("Send window running; interval %1 minute(s).")
                          .arg(module().SendIntervalMins));
    QCoreApplication::exec();
    logic.unload();
    ctx.host().addlog(QStringLiteral("Send window stopped."));
    return 0;
}

} // namespace

ZARKEL_COMMAND("dispatch", "send the pending messages through the modem (one pass)", dispatch);
ZARKEL_COMMAND("read", "read the phone's messages into ReadMessages", read);
ZARKEL_COMMAND("send-window", "run the send window headless until SIGTERM/SIGINT", sendWindow);

} // namespace zarkel::app
