// dispatch, read and send-window: the workstation with the phone.

#include "progress.h"
#include "road.h"

#include "core/error.h"
#include "modem/modemconnection.h"
#include "queue/dispatch.h"
#include "queue/modemlink.h"
#include "queue/reader.h"
#include "queue/sendwindow.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <csignal>
#include <memory>

namespace zarkel::app {
namespace {

// The options every sender command takes: the modems (--device, repeatable)
// and the claim lease.
struct SenderOptions {
    // The option objects are also the keys by which values are looked up after parsing, so the
    // struct has to stay in scope as long as the parser is being read.
    QCommandLineOption device{
        QStringLiteral("device"),
        QStringLiteral("The modem's device, over the ModemDevice option. Given more than once: "
                       "one sender process per modem, all on this queue."),
        QStringLiteral("PATH")};
    QCommandLineOption lease{
        QStringLiteral("claim-lease"),
        QStringLiteral("Seconds a sender's claim on a message holds without renewal (default "
                       "120): after that another sender takes over the messages of one that "
                       "died."),
        QStringLiteral("SECS")};
    void add(QCommandLineParser &parser) { parser.addOptions({device, lease}); }
};

// Applies the lease and the one device; false (with the message) on a bad value.
bool applySenderOptions(Context &ctx, const QCommandLineParser &parser, const SenderOptions &o,
                        const char *command)
{
    // The lease is checked and applied before the device. The limits are inclusive: 1 second and
    // 86400 seconds, one day, both pass. Without the option the lease is left as it was.
    if (parser.isSet(o.lease)) {
        bool ok = false;
        const int secs = parser.value(o.lease).toInt(&ok);
        if (!ok || secs < 1 || secs > 86400) {
            ctx.err << "zarkel " << command
                    << ": --claim-lease takes seconds from 1 to 86400, not '"
                    << parser.value(o.lease) << "'" << Qt::endl;
            return false;
        }
        dispatch::setClaimLease(std::chrono::seconds(secs));
    }
    // Exactly one device is applied here. With none, the configured one stays in force; with
    // several, the callers have already gone to runPerDevice and do not get this far.
    const QStringList devices = parser.values(o.device);
    if (devices.size() == 1) {
        // Only an absolute path passes, so a bare "ttyUSB0" is refused here with a clear message
        // and not later when the port is opened.
        if (!devices[0].startsWith(QLatin1Char('/'))) {
            ctx.err << "zarkel " << command << ": --device takes a device path such as "
                    << "/dev/ttyUSB0, not '" << devices[0] << "'" << Qt::endl;
            return false;
        }
        modemLink().setModemDevice(devices[0]);
    }
    return true;
}

// Several --device: this process runs one child per modem (the same command
// line with one --device each), passes SIGTERM/SIGINT on, and exits with the
// worst status of them.
int runPerDevice(const QStringList &devices)
{
    QStringList base = QCoreApplication::arguments();
    const QString program = base.takeFirst();
    QStringList args;
    // Both spellings of the option are dropped, the separate form together with the value after
    // it. From "dispatch --device /dev/a --claim-lease 60 --device=/dev/b" there remains "dispatch
    // --claim-lease 60". Other options pass through unread, so a bad lease is reported by each
    // child.
    for (qsizetype i = 0; i < base.size(); ++i) {
        if (base[i] == QLatin1String("--device")) {
            ++i;
            continue;
        }
        if (base[i].startsWith(QLatin1String("--device=")))
            continue;
        args << base[i];
    }
    std::vector<std::unique_ptr<QProcess>> children;
    QEventLoop loop;
    int running = 0;
    int worst = 0;
    for (const QString &d : devices) {
        auto child = std::make_unique<QProcess>();
        // The children write straight to this process's output and error streams, so their
        // messages need no relaying here.
        child->setProcessChannelMode(QProcess::ForwardedChannels);
        // Connected before the start so that a child which ends quickly is still counted. The
        // lambda refers to locals of this function, which stay alive while the loop below runs.
        QObject::connect(child.get(), &QProcess::finished, [&](int code, QProcess::ExitStatus st) {
            // A crashed child has no usable exit code and counts as 1. Children ending with 0, 1
            // and 3 give 3.
            worst = std::max(worst, st == QProcess::NormalExit ? code : 1);
            if (--running == 0)
                QTimer::singleShot(0, &loop, &QEventLoop::quit);
        });
        child->start(program, args + QStringList{QStringLiteral("--device"), d});
        // A child that cannot start is dropped and the others go on, but the final status is then
        // at least 1.
        if (!child->waitForStarted()) {
            worst = 1;
            continue;
        }
        ++running;
        children.push_back(std::move(child));
    }
    // With no child running, nothing would ever end the loop.
    if (running == 0)
        return 1;
    const StopOnSignal stop([&] {
        // The state check matters: a QProcess that has ended reports process id 0, and kill with 0
        // would signal this whole process group. Children are sent SIGTERM whichever signal
        // arrived here.
        for (const auto &c : children)
            if (c->state() != QProcess::NotRunning)
                ::kill(pid_t(c->processId()), SIGTERM);
    });
    loop.exec();
    return worst;
}

// This function has the same name as the dispatch namespace. That works because a name in front of
// "::" is looked up among namespaces and types only, so dispatch::Resend still reaches the queue's
// code.
int dispatch(Context &ctx)
{
    QCommandLineParser parser;
    const QCommandLineOption resend(QStringLiteral("resend-failed"),
                                    QStringLiteral("Resend the rows that failed yesterday or today "
                                                   "instead of sending new ones."));
    const QCommandLineOption resendNotKnown(
        QStringLiteral("resend-not-known"),
        QStringLiteral("Send again the rows of yesterday or today whose outcome is not known (the "
                       "phone took a part but never answered): only once a person has found "
                       "that the phone did not send them."));
    const QCommandLineOption all(QStringLiteral("allow-all-providers"),
                                 QStringLiteral("Send to every network (no prefix check)."));
    parser.addOptions({resend, resendNotKnown, all});
    SenderOptions sender;
    sender.add(parser);
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Sends the pending SMSLog rows through the modem (one dispatch "
                                  "pass) and prints how many were sent, failed and not "
                                  "supported. Exits 1 when the pass could not send what it "
                                  "selected, with the reason on standard error."),
                   code))
        return code;
    // Must come before the choice below, which tests --resend-failed first and would silently
    // ignore the other option.
    if (parser.isSet(resend) && parser.isSet(resendNotKnown)) {
        ctx.err << "zarkel dispatch: --resend-failed and --resend-not-known are separate passes: "
                   "give one of them"
                << Qt::endl;
        return 2;
    }
    const dispatch::Resend what = parser.isSet(resend)           ? dispatch::Resend::Failed
                                  : parser.isSet(resendNotKnown) ? dispatch::Resend::NotKnown
                                                                 : dispatch::Resend::None;
    // Each child gets a single --device and so takes the path below instead of starting children
    // again. The parent leaves before roadModule and acts as a supervisor only.
    if (parser.values(sender.device).size() > 1)
        return runPerDevice(parser.values(sender.device));
    roadModule(ctx, false);
    if (!applySenderOptions(ctx, parser, sender, "dispatch"))
        return 2;
    const StopOnSignal stop([] { StopDispatch(); });
    // On a terminal: how many of the messages waiting when the pass began it
    // has taken up, as the pass tells its listener before each part.
    Progress progress(QStringLiteral("Sending"));
    if (progress.active()) {
        progress.takeOverLog(ctx);
        // The listener refers to the local progress object, so it is removed straight after the
        // pass, before that object goes away.
        dispatch::setProgressListener([&progress](const dispatch::Progress &p) {
            progress.setTotal(p.messages);
            progress.step(p.message);
        });
    }
    const DispatchResult r = SendQueuedMessages(parser.isSet(all), what);
    dispatch::setProgressListener({});
    progress.finish();
    ctx.out << "sent " << r.sent << ", failed " << r.failed << ", not supported " << r.notSupported;
    if (r.notKnown)
        ctx.out << ", outcome not known " << r.notKnown;
    if (r.pending)
        ctx.out << ", left for the next pass " << r.pending;
    ctx.out << Qt::endl;
    // Status 0 needs allSent(); every other result falls through to a reason on standard error and
    // status 1, including a pass that was stopped on request.
    if (r.allSent())
        return 0;
    QString why = r.reason.isEmpty() ? QStringLiteral("see the log") : r.reason;
    // The first matching cause is reported, so the order is a ranking: an error that ended the
    // pass hides the counts of single messages, which are explained only when nothing broader went
    // wrong.
    if (r.error)
        ctx.err << "zarkel dispatch: the pass ended on "
                << (r.databaseError ? "a database error: " : "an error: ") << why << Qt::endl;
    else if (r.skipped)
        ctx.err << "zarkel dispatch: nothing sent: " << why << Qt::endl;
    else if (r.modemSilent)
        ctx.err << "zarkel dispatch: the modem stopped answering; " << r.pending
                << " message(s) wait for the next pass: " << why << Qt::endl;
    else if (r.portTrouble)
        ctx.err << "zarkel dispatch: the modem's port cannot be used; " << r.pending
                << " message(s) wait for the next pass: " << why << Qt::endl;
    else if (r.notKnown || r.failed) {
        // Unknown and failed messages can occur in the same pass and call for different action, so
        // each gets its own line.
        if (r.notKnown)
            ctx.err << "zarkel dispatch: " << r.notKnown
                    << " message(s) of unknown outcome (the phone took them but never answered): "
                       "see `zarkel status`; `zarkel dispatch --resend-not-known` sends them again"
                    << Qt::endl;
        if (r.failed)
            ctx.err << "zarkel dispatch: " << r.failed << " message(s) not sent: " << why
                    << Qt::endl;
    } else
        ctx.err << "zarkel dispatch: stopped; " << r.pending << " message(s) wait for the next pass"
                << Qt::endl;
    return 1;
}

int read(Context &ctx)
{
    QCommandLineParser parser;
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Seconds to wait for each reply (default 20)."),
                                     QStringLiteral("SECS"));
    parser.addOption(timeout);
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Reads the phone's messages into ReadMessages and deletes them "
                                  "from the phone. Exits 1 when the modem does not answer or the "
                                  "listing fails."),
                   code))
        return code;
    double secs = 20;
    if (parser.isSet(timeout)) {
        bool ok = false;
        secs = parser.value(timeout).toDouble(&ok);
        // Fractions are allowed: 2.5 passes and becomes 2500 milliseconds below. The upper limit
        // of 3600 is one hour.
        if (!ok || secs <= 0 || secs > 3600) {
            ctx.err << "zarkel read: --timeout needs seconds, not '" << parser.value(timeout) << "'"
                    << Qt::endl;
            return 2;
        }
    }
    roadModule(ctx, false);
    modemLink().setReplyTimeout(int(secs * 1000));
    ReadPhoneMessages();
    // The read call hands nothing back here; its result is fetched from the reader right
    // afterwards.
    const reader::Reading r = reader::LastReading();
    // A listing that failed is the case for status 1. Unreadable entries in a good listing give a
    // warning and still end with 0.
    if (!r.listed) {
        ctx.err << "zarkel read: nothing read: " << r.why << Qt::endl;
        return 1;
    }
    // Left on the phone and logged with their raw lines; the others are read.
    if (r.unreadable > 0)
        ctx.err << "zarkel read: " << r.unreadable
                << " entry(ies) of the listing could not be read and stay on the phone (see the "
                   "log)"
                << Qt::endl;
    return 0;
}

int sendWindow(Context &ctx)
{
    QCommandLineParser parser;
    // The default is given to the parser, so value() yields 300 even when the option is absent and
    // one conversion covers both cases.
    const QCommandLineOption giveUp(
        QStringLiteral("give-up-after"),
        QStringLiteral("Exit with status 3 when the database has not answered for SECS seconds "
                       "(default 300; 0: never), so that the service manager restarts the "
                       "sender."),
        QStringLiteral("SECS"), QStringLiteral("300"));
    const QCommandLineOption reconnect(
        QStringLiteral("reconnect-every"),
        QStringLiteral("While the database is away, try to reconnect every SECS seconds "
                       "(default 15)."),
        QStringLiteral("SECS"), QStringLiteral("15"));
    parser.addOptions({giveUp, reconnect});
    SenderOptions sender;
    sender.add(parser);
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Runs the send window without a desktop until SIGTERM or "
                                  "SIGINT: dispatch at the SendIntervalMins option, resend of "
                                  "failed rows at three times it, reading after each dispatch. "
                                  "The log goes to standard error."),
                   code))
        return code;
    bool okGiveUp = false;
    bool okReconnect = false;
    const double giveUpSecs = parser.value(giveUp).toDouble(&okGiveUp);
    const double reconnectSecs = parser.value(reconnect).toDouble(&okReconnect);
    // The two limits differ on purpose: 0 is a valid give-up time meaning never, while a reconnect
    // interval of 0 is refused.
    if (!okGiveUp || giveUpSecs < 0 || !okReconnect || reconnectSecs <= 0) {
        ctx.err << "zarkel send-window: --give-up-after takes seconds (0 or more) and "
                   "--reconnect-every seconds above 0"
                << Qt::endl;
        return 2;
    }
    if (parser.values(sender.device).size() > 1)
        return runPerDevice(parser.values(sender.device));
    roadModule(ctx, false);
    if (!applySenderOptions(ctx, parser, sender, "send-window"))
        return 2;
    SendWindowLogic logic;
    // The reconnect interval comes first and the give-up time second, the reverse of the order in
    // the help. The defaults become 15000 and 300000 milliseconds.
    logic.setReconnect(std::chrono::milliseconds(qint64(reconnectSecs * 1000)),
                       std::chrono::milliseconds(qint64(giveUpSecs * 1000)));
    // These three flags link the signal handlers, the logic's signals and the final return.
    // Whoever finds a pass in progress only sets a flag; the busyChanged handler acts on it when
    // the pass ends.
    bool stopping = false;
    int exitCode = 0;
    bool reloadWanted = false;
    // SIGHUP: the options and the modem settings are read again, between
    // passes (a pass in progress finishes with what it started with).
    auto reload = [&] {
        // Cleared first, so a request is served once. Several SIGHUPs during one pass lead to a
        // single reload.
        reloadWanted = false;
        roadModule(ctx, false);
        module().modem().loadSettings();
        // Applied after the stored settings are loaded, so the device from the command line stays
        // in force across a reload.
        if (parser.values(sender.device).size() == 1)
            module().modem().setModemDevice(parser.value(sender.device));
        logic.load();
        ctx.host().addlog(QStringLiteral("Send window reloaded its options; interval %1 minute(s).")
                              .arg(module().SendIntervalMins));
    };
    const StopOnSignal stop(
        [&] {
            // Set before stop(), so that a busyChanged arriving from that call already finds the
            // program on its way out.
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
        // Ignored until the phone has answered, and afterwards unless the ability to send has
        // changed. Only the first answer is logged here; later changes just update couldSend.
        if (!h.answered || (healthShown && h.canSend() == couldSend))
            return;
        if (!healthShown)
            ctx.host().addlog(QStringLiteral("Modem: ") + h.summary() + QLatin1Char('.'));
        healthShown = true;
        couldSend = h.canSend();
    });
    QObject::connect(&logic, &SendWindowLogic::busyChanged, [&](bool busy) {
        // Stopping is tested before reloading, so a reload still waiting when the program ends is
        // dropped.
        if (!busy && stopping)
            QCoreApplication::quit();
        else if (!busy && reloadWanted)
            reload();
    });
    QObject::connect(&logic, &SendWindowLogic::databaseUnreachable, [&](const QString &why) {
        ctx.err << "zarkel send-window: " << why << Qt::endl;
        // Takes the same way out as a stop signal but with status 3, which tells the service
        // manager that the database was lost.
        exitCode = 3;
        stopping = true;
        logic.stop();
        if (!logic.busy())
            QCoreApplication::quit();
    });
    // Loaded after the connections are made, so no signal raised while loading is missed.
    logic.load();
    ctx.host().addlog(QStringLiteral("Send window running; interval %1 minute(s).")
                          .arg(module().SendIntervalMins));
    QCoreApplication::exec();
    // A failure to save the window's settings is reported but does not change the exit status,
    // which keeps a 3 intact for the service manager.
    try {
        logic.unload();
    } catch (const std::exception &e) {
        ctx.err << "zarkel send-window: the window's settings were not saved: " << describe(e)
                << Qt::endl;
    }
    ctx.host().addlog(QStringLiteral("Send window stopped."));
    return exitCode;
}

} // namespace

ZARKEL_COMMAND("dispatch", "send the pending messages through the modem (one pass)", dispatch);
ZARKEL_COMMAND("read", "read the phone's messages into ReadMessages", read);
ZARKEL_COMMAND("send-window", "run the send window headless until SIGTERM/SIGINT", sendWindow);

} // namespace zarkel::app
