/*
 * Runs the modem simulator as a child process: commands go in through a FIFO, the device path and
 * the answers come back on standard output, and the outbox and log are files in a temporary
 * directory. start() has to succeed before control(), because it takes the first printed line as
 * the path. readLine() cuts lines in order from one shared buffer, so each answer belongs to the
 * command sent just before it.
 */
#include "support/simmodem.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zarkel::test {

SimModem::SimModem(QStringList args, QString linkPath)
    : m_args(std::move(args)), m_link(std::move(linkPath))
{
}

SimModem::~SimModem()
{
    // The child has ended before the members are destroyed, so the temporary directory is not
    // removed under it. A simulator stopped by freeze() does not act on SIGTERM, so it takes the
    // full five seconds and then SIGKILL.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool SimModem::start()
{
    QStringList args{QStringLiteral("--path-file"), m_dir.filePath(QStringLiteral("path")),
                     QStringLiteral("--outbox"),    outboxPath(),
                     QStringLiteral("--control"),   m_dir.filePath(QStringLiteral("control")),
                     QStringLiteral("--verbose")};
    if (!m_link.isEmpty())
        args << QStringLiteral("--link") << m_link;
    args << m_args;
    // The log goes to a file: a pipe nobody reads would stop the simulator.
    m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("modemsim.log")));
    m_process.start(QStringLiteral(ZARKEL_MODEMSIM), args);
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start %1: %2")
                      .arg(QStringLiteral(ZARKEL_MODEMSIM), m_process.errorString());
        return false;
    }
    QString line;
    if (!readLine(line, 10000)) {
        m_error =
            QStringLiteral("the simulator gave no device path; its log: %1").arg(stderrText());
        return false;
    }
    // The path file is written before the path is printed.
    QFile f(m_dir.filePath(QStringLiteral("path")));
    if (!f.open(QIODevice::ReadOnly) || QString::fromLocal8Bit(f.readAll()).trimmed() != line) {
        m_error = QStringLiteral("the path file does not hold the printed path %1").arg(line);
        return false;
    }
    m_pty = line;
    return true;
}

QString SimModem::device() const
{
    return m_link.isEmpty() ? m_pty : m_link;
}

QString SimModem::outboxPath() const
{
    return m_dir.filePath(QStringLiteral("outbox.jsonl"));
}

QList<QJsonObject> SimModem::outbox() const
{
    QList<QJsonObject> out;
    QFile f(outboxPath());
    if (!f.open(QIODevice::ReadOnly))
        return out;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        // A line that does not parse still adds an entry, an empty object, so the list's size is
        // the number of non-empty lines.
        if (!line.isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    }
    return out;
}

bool SimModem::readLine(QString &line, int ms)
{
    QDeadlineTimer deadline(ms);
    for (;;) {
        // The buffer is searched before anything is waited for: if one read brought "a\nb\n", the
        // first call returns a and the next returns b at once.
        const qsizetype nl = m_stdout.indexOf('\n');
        if (nl >= 0) {
            line = QString::fromLocal8Bit(m_stdout.left(nl)).trimmed();
            m_stdout.remove(0, nl + 1);
            return true;
        }
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        if (m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            m_stdout += m_process.readAllStandardOutput();
    }
}

bool SimModem::control(const QString &command)
{
    const QByteArray path = QFile::encodeName(m_dir.filePath(QStringLiteral("control")));
    // With O_NONBLOCK the open fails at once when no process has the FIFO open for reading,
    // instead of blocking the test until one does.
    const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        m_error = QStringLiteral("cannot open the control FIFO: %1").arg(errno);
        return false;
    }
    const QByteArray line = command.toUtf8() + '\n';
    const bool written = ::write(fd, line.constData(), size_t(line.size())) == line.size();
    ::close(fd);
    if (!written) {
        m_error = QStringLiteral("cannot write to the control FIFO");
        return false;
    }
    QString answer;
    if (!readLine(answer, 10000)) {
        m_error = QStringLiteral("no answer to control command '%1'").arg(command);
        return false;
    }
    if (!answer.startsWith(QLatin1String("ok:"))) {
        m_error = answer;
        return false;
    }
    return true;
}

bool SimModem::waitForExit(int ms)
{
    // waitForFinished() returns false for a process that is not running, so that state is tested
    // first and counts as ended.
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(ms);
}

bool SimModem::freeze(bool on)
{
    // processId() is 0 when nothing runs, and kill() with pid 0 would signal the test's own
    // process group.
    const qint64 pid = m_process.processId();
    return pid > 0 && ::kill(pid_t(pid), on ? SIGSTOP : SIGCONT) == 0;
}

QString SimModem::stderrText()
{
    QFile f(m_dir.filePath(QStringLiteral("modemsim.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}

} // namespace zarkel::test
