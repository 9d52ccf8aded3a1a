// console, admissions, discharges, bills: the hospital notices and the
// automation engine of the administration console, without a window.

#include "command.h"
#include "road.h"

#include "admin/automation.h"
#include "core/settings.h"
#include "notices/notices.h"

#include <QCoreApplication>

namespace zarkel::app {
namespace {

// Shared by several commands below: each function adds the ones it accepts to its own parser and
// later asks that parser whether they were set, so these objects hold no state from a run.
const QCommandLineOption kIncludeDiag(QStringLiteral("include-diag"),
                                      QStringLiteral("Put the diagnosis into the notices."));
const QCommandLineOption
    kIncludeDischarge(QStringLiteral("include-discharge"),
                      QStringLiteral("Run the discharge pass after the admissions pass."));
const QCommandLineOption
    kIncludeBill(QStringLiteral("include-bill"),
                 QStringLiteral("Add the doctor's professional-fee summary to discharge notices."));

// A console box as stored by the console (per-user store, section "Zarkel").
bool storedBox(Context &ctx, const char *key)
{
    // A box counts as ticked when its stored text has the leading number 1. A key that was never
    // stored reads as "0" and so as unticked.
    host::ReferenceHost &h = ctx.host();
    return settings::leadingNumericValue(h.GetSetting(
               h.Name(), QStringLiteral("Zarkel"), QLatin1String(key), QStringLiteral("0"))) == 1;
}

// The three "Include" settings: the stored boxes, ticked further by the options.
void applyIncludes(Context &ctx, bool diag, bool discharge, bool bill)
{
    // An option can tick a box but not clear one: with the stored box at 1 and no option, the
    // result is still true. The values go into the module's fields and not back into the settings,
    // so the stored boxes keep their state. It has to run before the pass it is meant for.
    clsThisClass &m = roadModule(ctx);
    m.IncludeAdmDaig = diag || storedBox(ctx, "IncludeDiag");
    m.IncludeDischarge = discharge || storedBox(ctx, "IncludeDischarge");
    m.IncludeBill = bill || storedBox(ctx, "IncludeBill");
}

// Prints what one pass queued, as the growth of the notices counters since the snapshot, and turns
// it into the exit code. With queued at 5 before and 6 after it prints "1 message queued."; with
// no growth it prints "0 messages queued." and that is still a success. Growth of the error
// counter gives 1, even if some messages were queued first.
int report(Context &ctx, const notices::Counters &before)
{
    const notices::Counters &after = notices::counters();
    const quint64 queued = after.queued - before.queued;
    ctx.out << queued << (queued == 1 ? " message" : " messages") << " queued." << Qt::endl;
    if (after.errors != before.errors) {
        ctx.err << "zarkel " << ctx.args.value(0)
                << ": the pass ended early on an error (see the log)." << Qt::endl;
        return 1;
    }
    return 0;
}

int admissions(Context &ctx)
{
    QCommandLineParser parser;
    parser.addOption(kIncludeDiag);
    parser.addOption(kIncludeDischarge);
    parser.addOption(kIncludeBill);
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Queues the notices of today's admissions to their attending "
                                  "doctors (and of today's discharges with --include-discharge). "
                                  "The console's stored boxes are the defaults."),
                   code))
        return code;
    applyIncludes(ctx, parser.isSet(kIncludeDiag), parser.isSet(kIncludeDischarge),
                  parser.isSet(kIncludeBill));
    // The snapshot is a copy taken before the pass. Taken afterwards, the difference in report()
    // would be zero and an error would go unseen.
    const notices::Counters before = notices::counters();
    CheckNewAdmissions();
    return report(ctx, before);
}

int discharges(Context &ctx)
{
    QCommandLineParser parser;
    parser.addOption(kIncludeDiag);
    parser.addOption(kIncludeBill);
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Queues the notices of today's discharges to their attending "
                                  "doctors. The console's stored boxes are the defaults."),
                   code))
        return code;
    // The discharge pass is called directly below, so this command has no option for it; the false
    // leaves IncludeDischarge to the stored box.
    applyIncludes(ctx, parser.isSet(kIncludeDiag), false, parser.isSet(kIncludeBill));
    const notices::Counters before = notices::counters();
    CheckDischarges();
    return report(ctx, before);
}

int bills(Context &ctx)
{
    QCommandLineParser parser;
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Queues today's bill summary to every patient in the hospital "
                                  "who asked for it (once a day)."),
                   code))
        return code;
    // Called for its effect alone, since the result is dropped. No Include settings are applied,
    // as this command offers no such options.
    roadModule(ctx);
    const notices::Counters before = notices::counters();
    CheckBill();
    return report(ctx, before);
}

int console(Context &ctx)
{
    QCommandLineParser parser;
    const QCommandLineOption autoCheck(
        QStringLiteral("auto-check"), QStringLiteral("Tick Auto-check: admissions every "
                                                     "CheckIntervalMins, bills at CheckBillTime."));
    const QCommandLineOption autoSms(QStringLiteral("auto-sms"),
                                     QStringLiteral("Tick Auto-SMS: the Zarkel.AutoSMS schedule."));
    const QCommandLineOption autoPost(
        QStringLiteral("auto-post"),
        QStringLiteral("Tick Auto-Post SMS: post unposted messages to the central server."));
    // The parser must know all six options before parse() runs, and the checks further down look
    // them up by the same objects.
    for (const auto &o :
         {autoCheck, autoSms, autoPost, kIncludeDiag, kIncludeDischarge, kIncludeBill})
        parser.addOption(o);
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Runs the administration console's automation without a window "
                                  "until SIGTERM or SIGINT. The console's stored boxes are the "
                                  "defaults; the options tick boxes for this run only."),
                   code))
        return code;
    roadModule(ctx);

    // SIGTERM and SIGINT are caught from here on: one that comes while the
    // engine loads ends the run as soon as the event loop starts.
    auto stop = std::make_unique<StopOnSignal>([] { QCoreApplication::quit(); });

    AutomationEngine engine;
    // The stored boxes are loaded first and the options laid over them. The other way round,
    // load() could put a stored 0 over a box ticked on the command line.
    engine.load();
    // The setters are called with true alone, so an absent option leaves the loaded value as it
    // is. The Include boxes come before the three Auto boxes, so that what a notice contains is
    // settled before automation is switched on.
    if (parser.isSet(kIncludeDiag))
        engine.setIncludeDiag(true);
    if (parser.isSet(kIncludeDischarge))
        engine.setIncludeDischarge(true);
    if (parser.isSet(kIncludeBill))
        engine.setIncludeBill(true);
    if (parser.isSet(autoCheck))
        engine.setAutoCheck(true);
    if (parser.isSet(autoSms))
        engine.setAutoSMS(true);
    if (parser.isSet(autoPost))
        engine.setAutoPost(true);

    // The lambda holds ctx by reference. That works because the engine is local to this function
    // and ctx outlives it.
    QObject::connect(&engine, &AutomationEngine::passFinished,
                     [&ctx](const QString &pass, int count) {
                         // Passes that did nothing stay silent, which keeps a long run's output
                         // short.
                         if (count > 0)
                             ctx.out << pass << " pass: " << count << Qt::endl;
                     });

    auto onOff = [](bool on) { return on ? "on" : "off"; };
    // The states are read back from the engine and the module, not from the parser, so the line
    // shows the stored boxes and the options combined. An empty CheckBillTime is shown as "never".
    ctx.out << "Zarkel console: Auto-check " << onOff(engine.autoCheck()) << " (every "
            << ctx.module().CheckIntervalMins << " min, bills at "
            << (ctx.module().CheckBillTime.isEmpty() ? QStringLiteral("never")
                                                     : ctx.module().CheckBillTime)
            << "), Auto-SMS " << onOff(engine.autoSMS()) << " (" << engine.schedule().size()
            << " entries), Auto-Post " << onOff(engine.autoPost()) << "; diagnosis "
            << onOff(engine.includeDiag()) << ", discharges " << onOff(engine.includeDischarge())
            << ", fees " << onOff(engine.includeBill()) << ". Stop with Ctrl-C." << Qt::endl;

    // Blocks here until the signal callback calls quit(). The engine's work needs this event loop,
    // and its return value is not used: a stop by signal is the normal end and gives 0.
    QCoreApplication::exec();

    // Ends the signal object's life before the engine is stopped, instead of leaving it to the end
    // of the function.
    stop.reset();
    engine.stop();
    ctx.out << "Zarkel console stopped." << Qt::endl;
    return 0;
}

} // namespace

ZARKEL_COMMAND("console", "run the console's automation headless until SIGTERM/SIGINT", console);
ZARKEL_COMMAND("admissions", "queue today's admission notices (--include-discharge: discharges)",
               admissions);
ZARKEL_COMMAND("discharges", "queue today's discharge notices", discharges);
ZARKEL_COMMAND("bills", "queue today's bill notices to the patients who asked", bills);

} // namespace zarkel::app
