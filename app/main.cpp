/*
 * Turns the command line into one run of one registered command. main reads the global options up
 * to the first word without a dash, which names the command, and looks that up in the list the
 * ZARKEL_COMMAND registrars filled. It then creates the Qt application object, applies the config
 * and calls the command with a Context, which opens the host and creates the module on first use.
 * Bad usage ends with 2, a missing display with 3, an exception with 1; otherwise the command's
 * own result is passed on.
 */
#include "command.h"

#include "core/error.h"
#include "queue/sync.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryFile>
#include <QUrl>
#include <cstdio>
#include <cstring>

namespace zarkel::app {

QList<Command> &commands()
{
    // Built on the first call, so a registrar in another source file can append during static
    // initialisation, whatever order the files are initialised in.
    static QList<Command> list;
    return list;
}

Context::Context(host::HostOptions options, QStringList a, QString serverUrl)
    : args(std::move(a)), out(stdout), err(stderr), m_options(std::move(options)),
      m_serverUrl(std::move(serverUrl))
{
}

Context::~Context()
{
    // The module goes before the host because its program pointer refers to the host.
    m_module.reset();
    m_host.reset();
}

// The host is built from m_options on the first call, so a command that changes options(), as
// status does, must do it before it calls host(), module() or serverUrl().
host::ReferenceHost &Context::host()
{
    if (!m_host) {
        auto h = std::make_unique<host::ReferenceHost>(m_options);
        // open() may throw; m_host is set only afterwards, so a failed open leaves it empty and a
        // later call tries again.
        h->open();
        m_host = std::move(h);
    }
    return *m_host;
}

clsThisClass &Context::module()
{
    if (!m_module) {
        host::ReferenceHost &h = host();
        m_module = std::make_unique<clsThisClass>();
        m_module->program = &h;
    }
    return *m_module;
}

QString Context::serverUrl(bool save)
{
    // Opened in each case, so a host that cannot open throws here even when the address came from
    // the command line.
    host::ReferenceHost &h = host();
    if (!m_serverUrl.isEmpty() && !save)
        return m_serverUrl;
    // The workstation's address (the same one the main window keeps).
    if (!m_serverUrl.isEmpty()) {
        SaveServerURL(h, m_serverUrl);
        return m_serverUrl;
    }
    return StoredServerURL(h);
}

bool Context::parse(QCommandLineParser &parser, const QString &summary, int &exitCode)
{
    parser.setApplicationDescription(summary);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    parser.addOption(help);
    // parse() takes the first entry as the program name and skips it, which is why args starts
    // with the command. This test comes before the one for help, so an unknown option beside
    // --help is still an error.
    if (!parser.parse(args)) {
        err << "zarkel " << args.value(0) << ": " << parser.errorText() << Qt::endl;
        exitCode = 2;
        return false;
    }
    if (parser.isSet(help)) {
        // Qt's first line reads "Usage: <program> [options] ...": name the command instead.
        QStringList lines = parser.helpText().split(QLatin1Char('\n'));
        // section() drops the first two words: "Usage: zarkel [options]" becomes "Usage: zarkel
        // [global options] status [options]" for status.
        lines[0] = QStringLiteral("Usage: zarkel [global options] ") + args.value(0) +
                   QLatin1Char(' ') + lines[0].section(QLatin1Char(' '), 2);
        out << lines.join(QLatin1Char('\n')) << Qt::flush;
        exitCode = 0;
        return false;
    }
    return true;
}

bool Context::number(const QCommandLineParser &parser, const QCommandLineOption &option, int low,
                     int high, int &target)
{
    // An unset option leaves target alone, so the caller's initial value is the default.
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    // Read as 64 bits so that 3000000000 fails the range test instead of wrapping. The cast to int
    // below loses nothing, as low and high are ints themselves.
    const qlonglong v = parser.value(option).toLongLong(&ok);
    if (!ok || v < low || v > high) {
        err << "zarkel " << args.value(0) << ": --" << option.names().constFirst()
            << " needs a number from " << low << " to " << high << ", not '" << parser.value(option)
            << "'" << Qt::endl;
        return false;
    }
    target = int(v);
    return true;
}

} // namespace zarkel::app

using namespace zarkel;
using namespace zarkel::app;

namespace {

// An option added to the loop in main needs its line here too; the commands are appended by
// printHelp.
const char kGlobalHelp[] =
    "Usage: zarkel [--data DIR | --db URL] [--config FILE] [--server-url ADDRESS] COMMAND "
    "[options]\n"
    "\n"
    "SMS messaging for the hospital: queue, send through a GSM modem, notices.\n"
    "Without a command the desktop application starts.\n"
    "\n"
    "Global options:\n"
    "  --data DIR            SQLite data dir (default $XDG_DATA_HOME/zarkel)\n"
    "  --db URL              PostgreSQL database instead: postgresql://user@host:port/dbname\n"
    "  --config FILE         config file (default $XDG_CONFIG_HOME/zarkel/zarkel.conf)\n"
    "  --server-url ADDRESS  central SMS server address, host or host:port (also kept as the\n"
    "                        workstation's address)\n"
    "  --staff ID            staff id of this run (default from the config file)\n"
    "  --version             print the version\n"
    "  -h, --help            this help; `zarkel COMMAND --help` for a command\n"
    "\n"
    "Commands:\n";

void printHelp()
{
    QTextStream out(stdout);
    out << kGlobalHelp;
    QList<Command> list = commands();
    std::sort(list.begin(), list.end(),
              [](const Command &a, const Command &b) { return a.name < b.name; });
    for (const Command &c : list)
        out << "  " << c.name.leftJustified(16) << " " << c.summary << "\n";
}

bool haveDisplay()
{
    // Any value counts, including the offscreen one main sets itself, so an offscreen command
    // passes without DISPLAY.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty())
        return true;
    return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

} // namespace

int main(int argc, char **argv)
{
    // Global options come before the command.
    host::HostOptions options;
    QString serverUrl;
    QStringList rest;
    QString command;
    bool wantHelp = false;
    bool wantVersion = false;
    QString bad;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        // Everything after the command's name belongs to its own parser, even a word spelt like a
        // global option.
        if (!command.isEmpty()) {
            rest << a;
            continue;
        }
        // Takes `--db=URL` or `--db URL`. In the second form it moves i on, so the loop does not
        // see the value again; the next word is taken even when it starts with a dash.
        auto value = [&](QString &target) {
            const int eq = int(a.indexOf(QLatin1Char('=')));
            if (eq > 0) {
                target = a.mid(eq + 1);
            } else if (i + 1 < argc) {
                target = QString::fromLocal8Bit(argv[++i]);
            } else {
                bad = QStringLiteral("option %1 needs a value").arg(a);
            }
        };
        if (a == QLatin1String("--data") || a.startsWith(QLatin1String("--data=")))
            value(options.dataDir);
        else if (a == QLatin1String("--db") || a.startsWith(QLatin1String("--db=")))
            value(options.dbUrl);
        else if (a == QLatin1String("--config") || a.startsWith(QLatin1String("--config=")))
            value(options.configFile);
        else if (a == QLatin1String("--server-url") || a.startsWith(QLatin1String("--server-url=")))
            value(serverUrl);
        else if (a == QLatin1String("--staff") || a.startsWith(QLatin1String("--staff=")))
            value(options.staffId);
        else if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            wantHelp = true;
        else if (a == QLatin1String("--version"))
            wantVersion = true;
        else if (a.startsWith(QLatin1Char('-')))
            bad = QStringLiteral("unknown option %1").arg(a);
        else {
            command = a;
            rest << a;
        }
        if (!bad.isEmpty())
            break;
    }
    if (!bad.isEmpty()) {
        std::fprintf(stderr, "zarkel: %s (see zarkel --help)\n", qPrintable(bad));
        return 2;
    }
    if (!options.dataDir.isEmpty() && !options.dbUrl.isEmpty()) {
        std::fprintf(stderr, "zarkel: give either --data or --db, not both\n");
        return 2;
    }
    // Every local user can read a command line (ps, /proc): a password in
    // --db would be theirs. libpq reads it from the password file instead.
    if (!options.dbUrl.isEmpty() && host::holdsPassword(options.dbUrl)) {
        std::fprintf(stderr,
                     "zarkel: --db holds a password, which every local user can read in the "
                     "process list; leave it out of the address and put it in the PostgreSQL "
                     "password file (~/.pgpass, or the file PGPASSFILE names, mode 0600)\n");
        return 2;
    }
    if (wantVersion) {
        std::printf("zarkel %s\n", ZARKEL_VERSION);
        return 0;
    }
    if (wantHelp && command.isEmpty()) {
        QCoreApplication app(argc, argv);
        printHelp();
        return 0;
    }
    if (command.isEmpty())
        command = QStringLiteral("gui"), rest << command;

    // found points into the list, so nothing may be appended while it is in use. The loop runs to
    // the end: of two commands with the same name the last registered wins.
    const Command *found = nullptr;
    for (const Command &c : commands())
        if (c.name == command)
            found = &c;
    if (!found) {
        std::fprintf(stderr, "zarkel: unknown command '%s' (see zarkel --help)\n",
                     qPrintable(command));
        return 2;
    }

    // Declared outside the try block so that it outlives ctx, and with it the host and the module.
    std::unique_ptr<QCoreApplication> app;
    // Offscreen windows are drawn as on a 1280x800 screen (the platform's
    // own is 800x800, which would cut wider windows to fit).
    static QTemporaryFile screens(
        QDir::temp().filePath(QStringLiteral("zarkel-screen-XXXXXX.json")));
    // The platform is chosen when QApplication is constructed, so the variable must be set before
    // that. Without the temporary file the command still runs, on the platform's own screen size.
    if (found->offscreen) {
        QByteArray platform = "offscreen";
        if (screens.open()) {
            screens.write(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1280,)"
                          R"( "height": 800, "logicalDpi": 96}]})");
            // The platform opens the file by name, so the buffered bytes must be written out
            // first.
            screens.flush();
            platform += ":configfile=" + screens.fileName().toLocal8Bit();
        }
        qputenv("QT_QPA_PLATFORM", platform);
    }
    // `zarkel gui --help` prints its help without a display.
    const bool helpOnly =
        rest.contains(QLatin1String("--help")) || rest.contains(QLatin1String("-h"));
    if (found->needsGui && !helpOnly) {
        if (!haveDisplay()) {
            std::fprintf(stderr,
                         "zarkel: no display is available for the desktop application; headless "
                         "commands: install, option, queue, dispatch, send-window, console "
                         "(zarkel --help lists them all)\n");
            return 3;
        }
        app = std::make_unique<QApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("zarkel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZARKEL_VERSION));

    QString configError;
    // The error is kept instead of thrown at once, so that a command with reportsConfigError, such
    // as status, can run and report it in its own form.
    try {
        host::applyConfig(options);
    } catch (const std::exception &e) {
        configError = host::maskSecrets(describe(e)).simplified();
    }
    try {
        if (!configError.isEmpty() && !found->reportsConfigError)
            throw Error(configError);
        Context ctx(options, rest, serverUrl);
        ctx.configError = configError;
        return found->run(ctx);
    } catch (const std::exception &e) {
        // Whatever the error quotes, no password goes to the journal.
        std::fprintf(stderr, "zarkel %s: %s\n", qPrintable(command),
                     qPrintable(host::maskSecrets(describe(e)).simplified()));
        return 1;
    }
}
