/*
 * Draws a one-line counter on standard error and keeps log output from running into it. step()
 * records the count and asks draw() for a redraw; m_drawn says whether the line is on screen, so
 * that clearLine() and printAbove() know what to remove and put back. finish(), which the
 * destructor also calls, clears the line and returns the log to the host, which must still exist
 * then.
 */
#include "progress.h"

#include "command.h"

#include <cstdio>
#include <unistd.h>

namespace zarkel::app {

namespace {

// A log line as the host writes it to its log file.
QByteArray logLine(host::ReferenceHost &h, const QString &text, bool flagged)
{
    QString oneLine = text;
    // CR LF is replaced first, as a pair, so that one line end gives one separator and not two.
    oneLine.replace(QStringLiteral("\r\n"), QStringLiteral(" | "));
    oneLine.replace(QLatin1Char('\n'), QStringLiteral(" | "));
    oneLine.replace(QLatin1Char('\r'), QStringLiteral(" | "));
    return (h.now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
            (flagged ? QStringLiteral(" ! ") : QStringLiteral("   ")) + oneLine + QLatin1Char('\n'))
        .toUtf8();
}

} // namespace

Progress::Progress(QString what, qint64 total)
    : m_what(std::move(what)), m_total(total), m_active(onTerminal())
{
    bool ok = false;
    const qint64 after = qEnvironmentVariableIntValue("ZARKEL_PROGRESS_AFTER_MS", &ok);
    // Unset or not a number leaves the 500 ms; 0 allows drawing from the first step.
    if (ok && after >= 0)
        m_after = after;
    m_clock.start();
}

Progress::~Progress()
{
    finish();
}

bool Progress::onTerminal()
{
    return isatty(STDERR_FILENO) && qgetenv("TERM") != "dumb";
}

void Progress::setTotal(qint64 total)
{
    m_total = total;
}

void Progress::step(qint64 done)
{
    m_done = done;
    draw(false);
}

void Progress::finish()
{
    clearLine();
    m_active = false;
    if (m_host) {
        m_host->setLogSink({});
        m_host->setLogToStderr(m_hostLogToStderr);
        m_host = nullptr;
    }
}

void Progress::printAbove(const QByteArray &line)
{
    // Saved because clearLine() resets it; a log line does not bring up a progress line that was
    // not yet shown.
    const bool wasDrawn = m_drawn;
    clearLine();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    if (wasDrawn)
        draw(true);
    std::fflush(stderr);
}

void Progress::takeOverLog(Context &ctx, std::function<void(const QString &)> seen)
{
    if (!m_active)
        return;
    host::ReferenceHost &h = ctx.host();
    m_host = &h;
    // Read before it is switched off, since finish() restores it.
    m_hostLogToStderr = h.options().logToStderr;
    h.setLogToStderr(false);
    h.setLogSink([this, &h, seen](const QString &text, bool flagged) {
        // seen first: the line drawn again below the log line counts it.
        if (seen)
            seen(text);
        printAbove(logLine(h, text, flagged));
    });
}

void Progress::draw(bool force)
{
    if (!m_active)
        return;
    const qint64 now = m_clock.elapsed();
    // force lifts the 100 ms spacing but not the initial wait: with 500 ms, steps at 499, 520, 580
    // and 620 draw at 520 and 620.
    if (now < m_after || (!force && now - m_lastDraw < 100))
        return;
    m_lastDraw = now;
    QString text = m_what + QStringLiteral(": ") + QString::number(m_done);
    // Whole-number division rounds down: 999 of 1000 shows 99%.
    if (m_total > 0)
        text += QStringLiteral("/%1 (%2%)")
                    .arg(m_total)
                    .arg(qBound(qint64(0), m_done * 100 / m_total, qint64(100)));
    const QByteArray bytes = "\r\033[K" + text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    m_drawn = true;
}

void Progress::clearLine()
{
    if (!m_drawn)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_drawn = false;
}

} // namespace zarkel::app
