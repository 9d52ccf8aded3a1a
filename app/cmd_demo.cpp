// demo-data: a small believable hospital in the host's catalogs.

#include "command.h"

#include "host/demodata.h"
#include "progress.h"

namespace zarkel::app {
namespace {

// Fills the host's catalogs with generated data and prints a count of what was written. The
// numeric options are checked one by one, and the first bad one ends the command with status 2
// before any data is written. The accepted values travel in a DemoOptions to fillDemoData, which
// reports its progress through a callback and returns the totals for the closing sentence.
int demoData(Context &ctx)
{
    QCommandLineParser parser;
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Seed of the generated data (default 1)."),
                                  QStringLiteral("N"));
    const QCommandLineOption doctors(QStringLiteral("doctors"),
                                     QStringLiteral("Number of doctors (default 12)."),
                                     QStringLiteral("N"));
    const QCommandLineOption admissions(QStringLiteral("admissions"),
                                        QStringLiteral("Number of admissions (default 24)."),
                                        QStringLiteral("N"));
    const QCommandLineOption replace(
        QStringLiteral("replace"),
        QStringLiteral("Empty the doctor, patient, bill, staff and subscriber tables first."));
    parser.addOptions({seed, doctors, admissions, replace});
    int code = 0;
    if (!ctx.parse(
            parser,
            QStringLiteral("Fills the host's catalogs with a small demo hospital: doctors, "
                           "patients admitted and discharged around today, bills, staff "
                           "and, when the module is installed, subscribers, templates, "
                           "mobile providers, Auto-SMS entries and messages read. The same seed "
                           "gives the same data."),
            code))
        return code;
    host::DemoOptions o;
    // The number check writes into an int, so the seed passes through one. The upper limit of
    // 2147483647 is the largest 32-bit int, which lets the value go back to quint32 unchanged.
    int s = int(o.seed);
    if (!ctx.number(parser, seed, 0, 2147483647, s) ||
        !ctx.number(parser, doctors, 1, 100000, o.doctors) ||
        !ctx.number(parser, admissions, 0, 1000000, o.admissions))
        return 2;
    o.seed = quint32(s);
    o.replace = parser.isSet(replace);
    // No total is known yet. The callback sets it before every step, and may refer to this local
    // object because the call that uses it returns first.
    Progress progress(QStringLiteral("Writing demo data"));
    progress.takeOverLog(ctx);
    const host::DemoSummary sum =
        host::fillDemoData(ctx.host(), o, [&progress](qint64 done, qint64 total) {
            progress.setTotal(total);
            progress.step(done);
        });
    // The progress display is ended before the summary goes out, so the two do not mix on a
    // terminal.
    progress.finish();
    ctx.out << "Demo data written: " << sum.doctors << " doctors (" << sum.doctorsWithoutMobile
            << " without a mobile number), " << sum.patients << " patients, " << sum.admissions
            << " admissions (" << sum.admittedToday << " today, " << sum.admittedYesterday
            << " yesterday, " << sum.dischargedToday << " discharged today), " << sum.billLines
            << " bill lines, " << sum.staff << " staff, " << sum.subscribers << " subscribers";
    // The module's own figures are added only when templates were written; otherwise the sentence
    // ends after the subscribers.
    if (sum.templates > 0)
        ctx.out << ", " << sum.templates << " message templates, " << sum.providers
                << " mobile providers, " << sum.autoSms << " Auto-SMS entries, " << sum.readMessages
                << " messages read";
    ctx.out << "." << Qt::endl;
    return 0;
}

} // namespace

ZARKEL_COMMAND("demo-data", "fill the host's catalogs with a small demo hospital", demoData);

} // namespace zarkel::app
