#pragma once

// Progress of a long command on the terminal: one line on standard error
// ("Queueing: 400/1000 (40%)"), redrawn at most ten times a second, shown
// only once the work has taken half a second, and cleared at the end. Quiet
// when standard error is not a terminal (a pipe, a file, the journal), so
// scripts and logs see only what they saw before.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <functional>

namespace zarkel::host {
class ReferenceHost;
}

namespace zarkel::app {

class Context;

class Progress {
public:
    // what names the work; total is the number of steps (0: not known).
    explicit Progress(QString what, qint64 total = 0);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // True when standard error is a terminal that can redraw a line.
    static bool onTerminal();
    bool active() const { return m_active; }

    void setTotal(qint64 total);
    // done steps of the total are finished.
    void step(qint64 done);
    void advance() { step(m_done + 1); }
    // Clears the line; nothing is drawn afterwards.
    void finish();

    // Writes a line of other output (ending in a line end) above the
    // progress line, so that the two do not run into each other.
    void printAbove(const QByteArray &line);

    // On a terminal, the host's log lines (which it would write to standard
    // error itself) are written above the progress line instead; each also
    // goes to seen first (which may step the progress). finish() gives them back to the host.
    void takeOverLog(Context &ctx, std::function<void(const QString &text)> seen = {});

private:
    void draw(bool force);
    void clearLine();

    QString m_what;
    qint64 m_total = 0;
    qint64 m_done = 0;
    bool m_active = false;
    bool m_drawn = false;
    qint64 m_after = 500; // ms before the first drawing
    qint64 m_lastDraw = -1000;
    QElapsedTimer m_clock;
    host::ReferenceHost *m_host = nullptr; // whose log lines this progress writes
    bool m_hostLogToStderr = true;
};

} // namespace zarkel::app
