/*
 * Reads one password from standard input, piped or typed. Piped input supplies a single line, with
 * no prompt and no confirmation; at a terminal the prompt goes to standard error and ask() turns
 * the echo off while it reads. The caller may use secret only when the result is true, since a
 * failed confirmation leaves the first entry in it.
 */
#include "secretinput.h"

#include <cstdio>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace zarkel::app {
namespace {

// One line from standard input, without its line end; false at end of input.
bool readLine(std::string &line)
{
    line.clear();
    int c;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n')
        line.push_back(char(c));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // An empty line counts as a line, and so does a last one without a line end; only end of input
    // with nothing read gives false.
    return c != EOF || !line.empty();
}

} // namespace

bool readSecret(Context &ctx, const QString &prompt, bool confirm, QString &secret)
{
    const QString command = ctx.args.value(0);
    std::string line;
    if (!isatty(STDIN_FILENO)) {
        if (!readLine(line)) {
            ctx.err << "zarkel " << command << ": no password on standard input" << Qt::endl;
            return false;
        }
        secret = QString::fromUtf8(line.data(), qsizetype(line.size()));
        std::fill(line.begin(), line.end(), '\0');
        return true;
    }
    auto ask = [&](const QString &text, QString &out) {
        termios saved{};
        const bool haveTerm = tcgetattr(STDIN_FILENO, &saved) == 0;
        if (haveTerm) {
            termios quiet = saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            // With ECHO off, ECHONL still shows the line end, so the next output starts on a new
            // line. TCSAFLUSH drops anything typed before the prompt.
            quiet.c_lflag |= ECHONL;
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
        std::fputs(text.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        const bool ok = readLine(line);
        if (haveTerm)
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        out = QString::fromUtf8(line.data(), qsizetype(line.size()));
        std::fill(line.begin(), line.end(), '\0');
        return ok;
    };
    if (!ask(prompt, secret)) {
        ctx.err << "zarkel " << command << ": no password given; nothing changed" << Qt::endl;
        return false;
    }
    if (confirm) {
        QString again;
        if (!ask(QStringLiteral("Again: "), again))
            return false;
        if (again != secret) {
            ctx.err << "zarkel " << command << ": the two passwords differ; nothing changed"
                    << Qt::endl;
            return false;
        }
    }
    return true;
}

} // namespace zarkel::app
