/*
 * Passes bytes between a pseudo-terminal master and the rest of the simulator without blocking the
 * Qt event loop. Output goes from write() into a queue; next() takes one segment at a time and
 * pump() sends it, resumed by the timer or by the write notifier. Input is read as it arrives and
 * emitted as received(). A negative m_master means closed, and the output methods then return
 * without effect. open() has to succeed first, since it creates both notifiers.
 */
#include "pty.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace modemsim {

Pty::Pty()
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    // One timer serves both the delay before a segment and the gaps between paced chunks; clearing
    // the flag does nothing in the second case.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_delaying = false;
        pump();
    });
}

Pty::~Pty()
{
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
}

bool Pty::open(QString &why)
{
    // Reads errno, so it has to be called straight after the failing step. Descriptors already
    // opened stay in the members for the destructor to close.
    auto fail = [&](const char *step) {
        why = QStringLiteral("%1: %2").arg(QLatin1String(step),
                                           QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return fail("posix_openpt");
    if (grantpt(m_master) != 0)
        return fail("grantpt");
    if (unlockpt(m_master) != 0)
        return fail("unlockpt");
    char name[256];
    if (ptsname_r(m_master, name, sizeof name) != 0)
        return fail("ptsname");
    m_slavePath = QString::fromLocal8Bit(name);

    // Raw, so that nothing written before the module opens the port is
    // echoed back by the line discipline. On a master the terminal settings
    // are those of its slave.
    termios t{};
    if (tcgetattr(m_master, &t) != 0)
        return fail("tcgetattr");
    cfmakeraw(&t);
    if (tcsetattr(m_master, TCSANOW, &t) != 0)
        return fail("tcsetattr");
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0)
        return fail("open slave");
    // readMaster() relies on non-blocking mode: it reads until EAGAIN.
    if (fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK) != 0 ||
        fcntl(m_master, F_SETFD, FD_CLOEXEC) != 0)
        return fail("fcntl");

    m_reader = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_reader, &QSocketNotifier::activated, this, &Pty::readMaster);
    m_writer = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    // A write notifier keeps firing while there is room, so it is enabled only when output is
    // waiting and turned off again on each activation.
    m_writer->setEnabled(false);
    connect(m_writer, &QSocketNotifier::activated, this, [this] {
        m_writer->setEnabled(false);
        pump();
    });
    return true;
}

void Pty::readMaster()
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
            Q_EMIT received(QByteArray(buf, n));
            if (m_master < 0)
                return; // the engine hung up while handling the bytes
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        // End of file or an error: nobody can talk to this modem any more.
        hangUp();
        return;
    }
}

void Pty::write(const QByteArray &data, int delayMs)
{
    if (m_master < 0 || (data.isEmpty() && delayMs == 0))
        return;
    m_queue.enqueue({data, delayMs, false});
    next();
}

// The drop queues like data, so earlier segments and their delays finish first; anything queued
// behind it is discarded by hangUp().
void Pty::dropAfterQueued()
{
    if (m_master < 0)
        return;
    m_queue.enqueue({{}, 0, true});
    next();
}

void Pty::next()
{
    // While m_busy is set a segment is in progress, and pump() calls back here when it is done.
    if (m_busy || m_queue.isEmpty() || m_master < 0)
        return;
    Segment s = m_queue.dequeue();
    if (s.drop) {
        hangUp();
        return;
    }
    m_busy = true;
    m_current = s.data;
    if (s.delayMs > 0) {
        m_delaying = true;
        m_timer.start(s.delayMs);
    } else {
        pump();
    }
}

void Pty::pump()
{
    if (m_master < 0 || m_delaying)
        return;
    // At a simulated line speed a byte takes 10 bit times (8N1).
    qsizetype chunk = m_current.size();
    int tickMs = 0;
    // At 9600 baud this gives 0.96 bytes per ms, so 9 bytes every 10 ms. At 300 baud it gives
    // 0.03, so a 33 ms tick whose 0.99 bytes truncate to 0 and are raised to 1.
    if (m_baud > 0) {
        const double bytesPerMs = m_baud / 10000.0;
        tickMs = bytesPerMs >= 0.1 ? 10 : int(1 / bytesPerMs);
        chunk = qMax<qsizetype>(1, qsizetype(bytesPerMs * tickMs));
    }
    // An empty segment gives 0 here, skips the loop and so acts as a pure pause.
    chunk = qMin(chunk, m_current.size());
    while (chunk > 0) {
        const ssize_t n = ::write(m_master, m_current.constData(), size_t(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            m_writer->setEnabled(true);
            return;
        }
        if (n < 0) {
            hangUp();
            return;
        }
        m_current.remove(0, n);
        chunk -= n;
    }
    if (!m_current.isEmpty()) {
        if (tickMs > 0)
            m_timer.start(tickMs);
        else
            m_writer->setEnabled(true);
        return;
    }
    m_busy = false;
    next();
}

void Pty::hangUp()
{
    if (m_master < 0)
        return;
    m_timer.stop();
    delete m_reader;
    delete m_writer;
    m_reader = m_writer = nullptr;
    ::close(m_master);
    ::close(m_slave);
    // Reset before the signal, so that a handler calling write() is ignored and a second hangUp()
    // neither closes nor emits again.
    m_master = m_slave = -1;
    m_queue.clear();
    Q_EMIT dropped();
}

} // namespace modemsim
