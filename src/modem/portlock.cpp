#include "modem/portlock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace zarkel::portlock {
namespace {

// The serial port library's places for lock files, in its order.
QStringList lockDirectories()
{
    return {QStringLiteral("/var/lock"),
            QStringLiteral("/etc/locks"),
            QStringLiteral("/var/spool/locks"),
            QStringLiteral("/var/spool/uucp"),
            QStringLiteral("/tmp"),
            QStringLiteral("/var/tmp"),
            QStringLiteral("/var/lock/lockdev"),
            QStringLiteral("/run/lock"),
            QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
}

// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK.._tmp_modem" for /tmp/modem.
QString lockFileName(const QString &device)
{
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

bool processRuns(qint64 pid)
{
    if (pid <= 0 || pid > 0x7fffffff)
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace

QStringList existingLockFiles(const QString &device)
{
    QStringList out;
    const QString name = lockFileName(device);
    for (const QString &dir : lockDirectories()) {
        const QString path = QDir(dir).filePath(name);
        if (QFileInfo(path).isFile() && !out.contains(path))
            out << path;
    }
    return out;
}

LockInfo inspect(const QString &path, std::chrono::milliseconds emptyGrace)
{
    LockInfo info;
    info.path = path;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return info; // unreadable: leave it to the library
    const QList<QByteArray> lines = f.read(4096).split('\n');
    bool ok = false;
    info.pid = lines.value(0).trimmed().toLongLong(&ok);
    if (!ok || info.pid <= 0) {
        info.pid = 0;
        const QDateTime modified = QFileInfo(path).lastModified();
        info.stale = modified.msecsTo(QDateTime::currentDateTime()) >= emptyGrace.count();
        return info;
    }
    // The library's own format is "pid\nprogram\nhost"; the older one only
    // the pid. A lock taken on another machine (a shared /var/lock) is not
    // ours to judge.
    const QString host = QString::fromUtf8(lines.value(2).trimmed());
    if (!host.isEmpty() && host != QSysInfo::machineHostName())
        return info;
    info.alive = processRuns(info.pid);
    info.stale = !info.alive;
    return info;
}

QStringList removeStale(const QString &device)
{
    QStringList removed;
    for (const QString &path : existingLockFiles(device)) {
        const LockInfo info = inspect(path);
        if (!info.stale || !QFile::remove(path))
            continue;
        removed << (info.pid ? QStringLiteral("Com: removed the stale lock file %1 of %2 "
                                              "(process %3 is gone).")
                                   .arg(path, device)
                                   .arg(info.pid)
                             : QStringLiteral("Com: removed the stale lock file %1 of %2 (it "
                                              "names no process).")
                                   .arg(path, device));
    }
    return removed;
}

std::optional<LockInfo> liveOwner(const QString &device)
{
    for (const QString &path : existingLockFiles(device)) {
        const LockInfo info = inspect(path);
        if (info.alive)
            return info;
    }
    return std::nullopt;
}

} // namespace zarkel::portlock
