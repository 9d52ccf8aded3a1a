// zarkel-modemsim: a GSM modem on a pseudo-terminal, for trying Zarkel
// without a phone and for the tests of the AT dialogue.

#include "engine.h"
#include "inbox.h"
#include "pty.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace modemsim;

namespace {

// Printed as it stands for --help. The parser's options carry no descriptions of their own, so a
// new option or control command has to be described here by hand.
const char kHelp[] = R"(Usage: zarkel-modemsim [options]

A GSM modem on a pseudo-terminal. It prints the device path of the
pseudo-terminal on standard output; point the module's option "ModemDevice"
at it (zarkel option set ModemDevice PATH). It answers AT commands like a
GSM modem (TS 27.005 text and PDU mode), keeps an inbox the module can list
and delete, and appends every message it accepts to an outbox file.

Files:
  --path-file FILE     write the device path to FILE (whole file, then stdout)
  --link PATH          make PATH a symbolic link to the device (replaced if
                       it is a link already; removed on exit)
  --outbox FILE        append each accepted message to FILE as one JSON line
  --inbox FILE         load the message store from FILE (JSON lines)
  --control FIFO       read control commands from FIFO (created if missing)
  -v, --verbose        log every command and reply on standard error
  --version            print the version

Behaviour and faults (also settable while running: "set NAME VALUE"):
  --reply-delay MS     wait MS milliseconds before each reply and prompt
  --baud N             pace output at N bit/s (N/10 bytes a second); 0 = at once
  --send-delay SEC     extra wait before the reply to a message (network time)
  --silence WHAT       none (default), all (no echo, no reply), prompt (no "> "
                       after AT+CMGS), send (no reply to a message text)
  --fail-every N       every N-th message send fails ...
  --fail-with R        ... with ERROR (default) or +CMS ERROR: R (give R)
  --urc LINE           the unsolicited line to inject (default +CMTI: "ME",1)
  --urc-every N        inject it into every N-th reply, after the echo or
                       after the first listed message
  --garbage-every N    put noise bytes (never CR, LF or >) before every N-th reply
  --garbage-length N   bytes of noise (default 8)
  --drop-at WHEN       hang up: prompt (instead of "> "), send (instead of the
                       reply to a message), or N (on the N-th command line)
  --pin PIN            ask for a SIM PIN (AT+CPIN) before SMS commands
  --rssi N             signal quality AT+CSQ reports (default 20; 0-9 is weak,
                       99 unknown)
  --registration R     network registration: home (default), roaming,
                       searching, denied or none; only home and roaming send
  --operator NAME      the network name AT+COPS? reports (default SIMNET)
  --smsc NUMBER        service centre written into inbox PDUs
  --stored-reports off AT+CNMI <ds> 2 refused: status reports come as +CDS
  --direct-delivery on new messages are handed over as +CMT and not stored
  --esc-in-line on     an ESC outside a message text stays in the next line
  --garbage-any on     the noise is random bytes of any value, CR and LF among them
  --cds-idle on        a +CDS goes out on its own right after the reply, not
                       in the middle of the next one

Control commands (one a line, written to the --control FIFO; each is
answered on standard output with "ok: COMMAND" or "error: WHY"):
  inbox JSON           add a message to the store (same format as --inbox);
                       announced with +CMTI when AT+CNMI set <mode> 1 or 2
                       and <mt> 1
  urc LINE             write an unsolicited line now
  urc-next LINE        inject an unsolicited line into the middle of the next reply
  garbage N            write N noise bytes now
  line N               write a line of N bytes ("x"), then CR LF
  line-open N          write N bytes ("x") with no line end
  random N             write N random bytes (any value, CR and LF among them)
  flood N [LINE]       write LINE (default +CMTI: "ME",1) N times at once
  set NAME VALUE       change a behaviour setting (names as the options above)
  drop                 hang up now and exit
  quit                 exit

The simulator exits on SIGTERM, SIGINT or SIGHUP, when its parent process
ends, and after it hangs up. See docs/MODEMSIM.md for the inbox and outbox
formats.
)";

// Element 1 is written by the signal handler and element 0 is watched by the event loop. It is
// global because a signal handler gets no context argument.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where Qt calls, allocation and stdio are not allowed; write is one of
// the few calls that are. The real work, quitting, happens later in the event loop.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// Goes to standard error because standard output carries the device path and the answers to
// control commands, which scripts read.
void logLine(bool verbose, const QString &line)
{
    if (verbose)
        std::fprintf(stderr, "modemsim: %s\n", qPrintable(line));
}

} // namespace

int main(int argc, char **argv)
{
    // End with the process that started us (a test, a script).
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have ended before prctl took effect, and then no signal would ever come. In
    // that case the process has been handed to another parent, so the id differs from the one
    // noted above and the simulator leaves at once.
    if (getppid() != parent)
        return 0;

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zarkel-modemsim"));

    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, {});
    const QCommandLineOption pathFile(QStringLiteral("path-file"), {}, QStringLiteral("FILE"));
    const QCommandLineOption link(QStringLiteral("link"), {}, QStringLiteral("PATH"));
    const QCommandLineOption outboxOpt(QStringLiteral("outbox"), {}, QStringLiteral("FILE"));
    const QCommandLineOption inboxOpt(QStringLiteral("inbox"), {}, QStringLiteral("FILE"));
    const QCommandLineOption controlOpt(QStringLiteral("control"), {}, QStringLiteral("FIFO"));
    const QCommandLineOption verboseOpt({QStringLiteral("v"), QStringLiteral("verbose")}, {});
    const QCommandLineOption versionOpt(QStringLiteral("version"), {});
    parser.addOptions(
        {help, pathFile, link, outboxOpt, inboxOpt, controlOpt, verboseOpt, versionOpt});
    QList<QCommandLineOption> behaviourOpts;
    // The option names come from Behaviour, the same object that the "set" control command
    // changes, so a name listed there is accepted on the command line without a change here.
    for (const QString &name : Behaviour::names())
        behaviourOpts.append(QCommandLineOption(name, {}, QStringLiteral("VALUE")));
    parser.addOptions(behaviourOpts);
    // parse, unlike process, neither prints nor exits by itself, which leaves the messages, the
    // help text and the exit status to this function.
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "zarkel-modemsim: %s (see --help)\n", qPrintable(parser.errorText()));
        // Status 2 stands for a bad command line, setting or inbox file; 1 is used further down
        // when a file, FIFO, link or device cannot be set up.
        return 2;
    }
    if (parser.isSet(help)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (parser.isSet(versionOpt)) {
        std::printf("zarkel-modemsim %s\n", ZARKEL_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "zarkel-modemsim: unexpected argument '%s' (see --help)\n",
                     qPrintable(parser.positionalArguments().first()));
        return 2;
    }
    const bool verbose = parser.isSet(verboseOpt);

    Behaviour behaviour;
    for (const QCommandLineOption &o : behaviourOpts) {
        // Options not given are skipped, so Behaviour keeps its own defaults for them.
        if (!parser.isSet(o))
            continue;
        QString why;
        if (!behaviour.set(o.names().first(), parser.value(o), why)) {
            std::fprintf(stderr, "zarkel-modemsim: --%s\n", qPrintable(why));
            return 2;
        }
    }

    // Loaded after the behaviour options because text entries are written as PDUs with the service
    // centre from --smsc. Changing smsc later does not rewrite messages already in the store.
    Inbox inbox;
    if (parser.isSet(inboxOpt)) {
        QString why;
        if (!inbox.loadFile(parser.value(inboxOpt), behaviour.smsc, QDateTime::currentDateTime(),
                            why)) {
            std::fprintf(stderr, "zarkel-modemsim: --inbox %s\n", qPrintable(why));
            return 2;
        }
    }

    QFile outbox;
    if (parser.isSet(outboxOpt)) {
        outbox.setFileName(parser.value(outboxOpt));
        // Append mode keeps the lines of earlier runs. Without --outbox the file stays closed, and
        // the engine's callback below tests for that.
        if (!outbox.open(QIODevice::WriteOnly | QIODevice::Append)) {
            std::fprintf(stderr, "zarkel-modemsim: --outbox %s: %s\n",
                         qPrintable(outbox.fileName()), qPrintable(outbox.errorString()));
            return 1;
        }
    }

    // Signals arrive through a socket pair, so the handler only writes a byte.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
        std::perror("zarkel-modemsim: socketpair");
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // Lets many system calls that a signal interrupts carry on instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaction(s, &sa, nullptr);
    // With SIGPIPE ignored, writing to a standard output whose reader has gone returns an error
    // instead of killing the process, so the clean-up after the event loop still runs.
    std::signal(SIGPIPE, SIG_IGN);
    // A signal that comes before exec is not lost: its byte waits in the socket and ends the loop
    // as soon as it starts. The byte is never read, since the first one already makes the program
    // quit.
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app,
                     [] { QCoreApplication::quit(); });

    Pty pty;
    QString why;
    if (!pty.open(why)) {
        std::fprintf(stderr, "zarkel-modemsim: cannot open a pseudo-terminal: %s\n",
                     qPrintable(why));
        return 1;
    }
    pty.setBaud(behaviour.baud);
    const QString device = pty.slavePath();

    // The callbacks capture local variables of main by reference. The engine is declared after the
    // inbox, outbox and terminal, so it is destroyed before them; keep that order.
    Engine engine(behaviour, inbox,
                  {[&](const QByteArray &data, int delayMs) {
                       // Read again at each write, so that "set baud 9600" on the control FIFO
                       // applies from the next output on.
                       pty.setBaud(behaviour.baud);
                       pty.write(data, delayMs);
                   },
                   [&] { pty.dropAfterQueued(); },
                   [&](const QByteArray &json) {
                       if (outbox.isOpen()) {
                           outbox.write(json + '\n');
                           // Flushed line by line so that a test watching the file sees a message
                           // as soon as it is recorded.
                           outbox.flush();
                       }
                       logLine(verbose, QStringLiteral("outbox %1").arg(QString::fromUtf8(json)));
                   },
                   [&](const QString &line) { logLine(verbose, line); }});
    // Closes the circle: bytes the module writes to the terminal go to the engine, and its output
    // comes back through the write callback above.
    QObject::connect(&pty, &Pty::received, &app, [&](const QByteArray &d) { engine.feed(d); });
    // A hang-up ends the program here, whether the engine asked for it through its callback or the
    // "drop" command did.
    QObject::connect(&pty, &Pty::dropped, &app, [&] {
        logLine(verbose, QStringLiteral("hung up"));
        QCoreApplication::quit();
    });

    // The control FIFO. Opened read-write so that it never reports end of
    // file when a writer closes it.
    QString controlPath;
    // Remembers whether the FIFO was made by this run, since one that already existed must be left
    // in place on exit.
    bool controlCreated = false;
    int controlFd = -1;
    std::unique_ptr<QSocketNotifier> controlNotifier;
    QByteArray controlBuffer;
    // Runs one command line: the first word selects the action and the remainder is its argument.
    // An action reports failure by filling error, and the reply at the end depends on that alone.
    auto control = [&](const QByteArray &raw) {
        const QByteArray line = raw.trimmed();
        const QByteArray word = line.split(' ').value(0);
        const QByteArray rest = line.mid(word.size()).trimmed();
        QString error;
        // Blank lines and comments get no answer, so a script must not wait for one after sending
        // them.
        if (line.isEmpty() || line.startsWith('#'))
            return;
        if (word == "inbox") {
            // The message has to be in the store before the engine is told, because it is passed
            // on by its index.
            if (!inbox.addJson(rest, behaviour.smsc, QDateTime::currentDateTime(), error))
                error = QStringLiteral("inbox: ") + error;
            else
                engine.arrived(inbox.lastIndex());
        } else if (word == "urc" || word == "urc-next") {
            engine.unsolicited(rest, word == "urc-next");
        } else if (word == "garbage") {
            // A missing, malformed or negative count reads as 0 or less and is raised to 1, here
            // and in the commands below that take a count.
            engine.garbage(qMax(1, rest.toInt()));
        } else if (word == "line" || word == "line-open") {
            engine.longLine(qMax<qint64>(1, rest.toLongLong()), word == "line");
        } else if (word == "random") {
            engine.randomBytes(qMax<qint64>(1, rest.toLongLong()));
        } else if (word == "flood") {
            // Splits off the count first: "flood 3 RING" gives "3" and "RING". A bare "flood" has
            // neither and sends the default line once.
            const QByteArray count = rest.split(' ').value(0);
            const QByteArray what = rest.mid(count.size()).trimmed();
            engine.flood(qMax(1, count.toInt()), what.isEmpty() ? "+CMTI: \"ME\",1" : what);
        } else if (word == "set") {
            // For "set silence prompt" the argument is "silence prompt", which gives the name
            // "silence" and the value "prompt". The value may contain spaces, as an operator name
            // or an unsolicited line can.
            const QString name = QString::fromLatin1(rest.split(' ').value(0));
            const QString value = QString::fromLatin1(rest.mid(name.size()).trimmed());
            behaviour.set(name, value, error);
        } else if (word == "drop") {
            pty.dropAfterQueued();
        } else if (word == "quit") {
            // Only asks the event loop to end; this function still runs on and prints its "ok:
            // quit".
            QCoreApplication::quit();
        } else {
            error = QStringLiteral("unknown control command '%1'").arg(QString::fromLatin1(word));
        }
        // Each command is answered on standard output, so that a script or
        // a test knows when it has taken effect.
        if (!error.isEmpty()) {
            std::fprintf(stderr, "zarkel-modemsim: control: %s\n", qPrintable(error));
            std::printf("error: %s\n", qPrintable(error));
        } else {
            logLine(verbose, QStringLiteral("control: %1").arg(QString::fromLatin1(line)));
            // Echoes the command word without its argument: "set baud 9600" is answered with "ok:
            // set".
            std::printf("ok: %s\n", word.constData());
        }
        // Standard output is fully buffered when it is a pipe, so without the flush a waiting
        // script would not see the answer.
        std::fflush(stdout);
    };
    if (parser.isSet(controlOpt)) {
        controlPath = parser.value(controlOpt);
        struct stat st {};
        if (::stat(QFile::encodeName(controlPath).constData(), &st) != 0) {
            // Mode 0600 lets only the same user send commands. If stat failed for a reason other
            // than a missing file, mkfifo fails as well and its error is the one reported.
            if (mkfifo(QFile::encodeName(controlPath).constData(), 0600) != 0) {
                std::fprintf(stderr, "zarkel-modemsim: --control %s: %s\n", qPrintable(controlPath),
                             std::strerror(errno));
                return 1;
            }
            controlCreated = true;
        } else if (!S_ISFIFO(st.st_mode)) {
            std::fprintf(stderr, "zarkel-modemsim: --control %s exists and is not a FIFO\n",
                         qPrintable(controlPath));
            return 1;
        }
        // O_NONBLOCK makes the read loop below stop with an error once the FIFO is empty; a
        // blocking read would hold up the event loop, and the modem with it.
        controlFd =
            ::open(QFile::encodeName(controlPath).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (controlFd < 0) {
            std::fprintf(stderr, "zarkel-modemsim: --control %s: %s\n", qPrintable(controlPath),
                         std::strerror(errno));
            return 1;
        }
        controlNotifier = std::make_unique<QSocketNotifier>(controlFd, QSocketNotifier::Read);
        QObject::connect(controlNotifier.get(), &QSocketNotifier::activated, &app, [&] {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(controlFd, buf, sizeof buf)) > 0)
                controlBuffer.append(buf, n);
            qsizetype nl;
            // Takes out complete lines and leaves the rest in the buffer for the next read. If
            // "set baud 96" arrives first and "00" with its line end later, one command with 9600
            // is run.
            while ((nl = controlBuffer.indexOf('\n')) >= 0) {
                const QByteArray line = controlBuffer.left(nl);
                controlBuffer.remove(0, nl + 1);
                control(line);
            }
        });
    }

    // The link and the path file, then the path on standard output.
    QString linkPath;
    if (parser.isSet(link)) {
        linkPath = parser.value(link);
        const QFileInfo fi(linkPath);
        // A link left by an earlier run is replaced, even when its device is gone. Anything else
        // at that path is kept and stops the start.
        if (fi.isSymLink())
            QFile::remove(linkPath);
        else if (fi.exists()) {
            std::fprintf(stderr, "zarkel-modemsim: --link %s exists and is not a link\n",
                         qPrintable(linkPath));
            return 1;
        }
        if (::symlink(QFile::encodeName(device).constData(),
                      QFile::encodeName(linkPath).constData()) != 0) {
            std::fprintf(stderr, "zarkel-modemsim: --link %s: %s\n", qPrintable(linkPath),
                         std::strerror(errno));
            return 1;
        }
    }
    if (parser.isSet(pathFile)) {
        // QSaveFile writes a temporary file and renames it on commit, so a process polling for the
        // path never reads half of it.
        QSaveFile f(parser.value(pathFile));
        if (!f.open(QIODevice::WriteOnly) || f.write(QFile::encodeName(device) + '\n') < 0 ||
            !f.commit()) {
            std::fprintf(stderr, "zarkel-modemsim: --path-file %s: %s\n",
                         qPrintable(parser.value(pathFile)), qPrintable(f.errorString()));
            return 1;
        }
    }
    // Printed last, when the terminal, the FIFO, the link and the path file are all in place, so a
    // script can take this line as the sign that it may begin.
    std::printf("%s\n", qPrintable(device));
    std::fflush(stdout);
    logLine(verbose, QStringLiteral("ready on %1").arg(device));

    // A signal, "quit" and a hang-up all end this loop and so pass through the clean-up below.
    const int rc = QCoreApplication::exec();

    // Removed only while it still points to this run's device: another simulator started with the
    // same --link may have replaced it in the meantime.
    if (!linkPath.isEmpty() && QFile::symLinkTarget(linkPath) == device)
        QFile::remove(linkPath);
    if (controlFd >= 0)
        ::close(controlFd);
    if (controlCreated)
        QFile::remove(controlPath);
    return rc;
}
