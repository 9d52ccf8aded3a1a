#pragma once

// The command line: `zarkel [global options] COMMAND [options]`. Each command
// lives in its own cmd_*.cpp file and registers itself with ZARKEL_COMMAND.

#include "core/clsthisclass.h"
#include "host/referencehost.h"

#include <QCommandLineParser>
#include <QStringList>
#include <QTextStream>
#include <functional>
#include <memory>

namespace zarkel::app {

// What a command runs with: its own arguments and, on demand, the host and
// the module object over the database chosen by the global options.
class Context {
public:
    Context(host::HostOptions options, QStringList args, QString serverUrl);
    ~Context();

    QStringList args; // the command's name first, then its arguments
    QTextStream out;  // standard output
    QTextStream err;  // standard error

    // Opens the host (throws Error when it cannot) and creates the module.
    host::ReferenceHost &host();
    clsThisClass &module();
    host::HostOptions &options() { return m_options; }
    // Why the config file cannot be used (applyConfig's error, passwords
    // masked), or empty. Only a command registered to report it itself runs
    // with one (status: with --json, one object in every case).
    QString configError;
    // The central server address: --server-url (stored as the per-user
    // setting when save is true), else the per-user setting.
    QString serverUrl(bool save = true);

    // Parses args with parser (adds --help); on --help prints and returns
    // false with exitCode 0, on an error prints a one-line cause, exitCode 2.
    bool parse(QCommandLineParser &parser, const QString &summary, int &exitCode);
    // Reads a whole-number option into target when it is set; a value that is
    // not a number from low to high is reported on err and gives false.
    bool number(const QCommandLineParser &parser, const QCommandLineOption &option, int low,
                int high, int &target);

private:
    host::HostOptions m_options;
    QString m_serverUrl;
    std::unique_ptr<host::ReferenceHost> m_host;
    std::unique_ptr<clsThisClass> m_module;
};

using CommandFn = std::function<int(Context &)>;

struct Command {
    QString name;
    QString summary;
    CommandFn run;
    bool needsGui = false;
    bool offscreen = false;          // renders without a display (QT_QPA_PLATFORM=offscreen)
    bool reportsConfigError = false; // runs with Context::configError set, and says it
};

QList<Command> &commands();

struct Registrar {
    Registrar(const char *name, const char *summary, CommandFn run, bool needsGui = false,
              bool offscreen = false, bool reportsConfigError = false)
    {
        commands().append({QString::fromLatin1(name), QString::fromLatin1(summary), std::move(run),
                           needsGui, offscreen, reportsConfigError});
    }
};

#define ZARKEL_CONCAT2(a, b) a##b
#define ZARKEL_CONCAT(a, b) ZARKEL_CONCAT2(a, b)
#define ZARKEL_COMMAND(name, summary, ...)                                                         \
    static const ::zarkel::app::Registrar ZARKEL_CONCAT(zarkelCommand_, __LINE__)(name, summary,   \
                                                                                  __VA_ARGS__)

} // namespace zarkel::app
