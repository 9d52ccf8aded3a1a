/*
 * Finds the lock files that may name a serial device, judges each by its content and by /proc, and
 * removes those that hold nobody off. Both removeStale and liveOwner walk existingLockFiles and
 * pass each path through inspect, whose LockInfo describe turns into message text. Nothing is kept
 * between calls, so each one reads the file system afresh. A stale file that could not be deleted
 * still does not count in liveOwner, which goes by alive and notHolding.
 */
#include "modem/portlock.h"
#include "core/username.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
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
    // Only the leading "/dev/" is dropped; deeper slashes become underscores, so
    // /dev/serial/by-id/x gives "LCK..serial_by-id_x".
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

bool processRuns(qint64 pid)
{
    // kill() takes zero and negative numbers as process groups, and a larger value would not
    // survive the cast to pid_t.
    if (pid <= 0 || pid > 0x7fffffff)
        return false;
    // Signal 0 delivers nothing and only checks the target; EPERM means the process exists but may
    // not be signalled by this user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// Unknown is kept apart from No because only No lets inspect mark a running process's lock as
// stale.
enum class Holds { Yes, No, Unknown };

// Whether process pid has device open: one of its descriptors is that
// device (the same file, whatever name it was opened by).
Holds holdsDevice(qint64 pid, const QString &device)
{
    // stat follows symbolic links, so a link to the device is compared as the device itself.
    struct stat dev = {};
    if (::stat(QFile::encodeName(device).constData(), &dev) != 0)
        return Holds::Unknown;
    const QByteArray fdDir = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR *d = ::opendir(fdDir.constData());
    if (!d)
        return Holds::Unknown; // not ours to look into
    Holds result = Holds::No;
    while (const dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        struct stat st = {};
        // Following the descriptor's link gives the open file; a descriptor closed since readdir
        // fails here and is passed over.
        if (::stat((fdDir + '/' + e->d_name).constData(), &st) != 0)
            continue;
        // Character devices are compared by device number, so two nodes for one port match;
        // anything else needs the same file system and inode.
        const bool same = S_ISCHR(dev.st_mode) ? S_ISCHR(st.st_mode) && st.st_rdev == dev.st_rdev
                                               : st.st_dev == dev.st_dev && st.st_ino == dev.st_ino;
        if (same) {
            result = Holds::Yes;
            break;
        }
    }
    ::closedir(d);
    return result;
}

} // namespace

QStringList existingLockFiles(const QString &device)
{
    QStringList out;
    const QString name = lockFileName(device);
    for (const QString &dir : lockDirectories()) {
        const QString path = QDir(dir).filePath(name);
        // The temporary directory may be /tmp again, hence the check for duplicates. It compares
        // text only: if one directory is a link to another, the same file is listed under both
        // paths.
        if (QFileInfo(path).isFile() && !out.contains(path))
            out << path;
    }
    return out;
}

// An early return before the process check leaves stale and alive false, so such a file is neither
// removed nor reported as a live owner.
LockInfo inspect(const QString &path, std::chrono::milliseconds emptyGrace, const QString &device,
                 std::chrono::milliseconds takeGrace)
{
    LockInfo info;
    info.path = path;
    struct stat st = {};
    // lstat reports the owner of the entry itself, even when it is a symbolic link.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
        info.fileOwner = userName(st.st_uid);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return info; // unreadable: leave it to the library
    const QList<QByteArray> lines = f.read(4096).split('\n');
    bool ok = false;
    info.pid = lines.value(0).trimmed().toLongLong(&ok);
    if (!ok || info.pid <= 0) {
        info.pid = 0;
        const QDateTime modified = QFileInfo(path).lastModified();
        // With a grace of 1000 ms, a file changed 300 ms ago stays and one changed 1500 ms ago is
        // stale. A modification time in the future gives a negative age and stays too.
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
    if (!info.alive)
        return info;
    const QByteArray proc = "/proc/" + QByteArray::number(info.pid);
    QFile comm(QString::fromLatin1(proc + "/comm"));
    if (comm.open(QIODevice::ReadOnly))
        info.program = QString::fromUtf8(comm.readAll().trimmed());
    if (::stat(proc.constData(), &st) == 0)
        info.processUser = userName(st.st_uid);
    if (device.isEmpty())
        return info;
    const QDateTime modified = QFileInfo(path).lastModified();
    // alive is already true here, so liveOwner reports the process as owner during this grace.
    if (modified.msecsTo(QDateTime::currentDateTime()) < takeGrace.count())
        return info; // being taken: the port opens next
    switch (holdsDevice(info.pid, device)) {
    case Holds::Yes:
        break;
    // alive stays true beside stale, so callers need notHolding to tell this case from a process
    // that is gone.
    case Holds::No:
        info.notHolding = true;
        info.stale = true;
        break;
    case Holds::Unknown:
        info.holdingUnknown = true;
        break;
    }
    return info;
}

QString describe(const LockInfo &info)
{
    QStringList about;
    if (!info.program.isEmpty())
        about << info.program;
    if (!info.processUser.isEmpty())
        about << QStringLiteral("user ") + info.processUser;
    // The last four values go in with one arg call, so a "%" sequence inside a path or name is not
    // taken for a placeholder. With no program or user known the text is "process 123 (lock file
    // /tmp/LCK..ttyUSB0)".
    QString text =
        QStringLiteral("process %1 (%2%3lock file %4%5)")
            .arg(info.pid)
            .arg(about.join(QStringLiteral(", ")),
                 about.isEmpty() ? QString() : QStringLiteral("; "), info.path,
                 info.fileOwner.isEmpty() ? QString()
                                          : QStringLiteral(" of user ") + info.fileOwner);
    if (info.holdingUnknown)
        text += QStringLiteral("; this user cannot see whether that process has the port open: if "
                               "it does not, remove the lock file");
    return text;
}

QStringList removeStale(const QString &device)
{
    QStringList removed;
    for (const QString &path : existingLockFiles(device)) {
        // A file already removed under another path of the list cannot be opened, so it comes back
        // as not stale and is skipped.
        const LockInfo info = inspect(path, std::chrono::milliseconds(1000), device);
        if (!info.stale)
            continue;
        if (!QFile::remove(path)) {
            // Only a lock naming a running process is reported when removal fails; other failures
            // add no line.
            if (info.notHolding)
                removed << QStringLiteral("Com: the lock file %1 of %2 names %3, which does not "
                                          "have the port open, and cannot be removed by this "
                                          "user; it is not taken for a lock.")
                               .arg(path, device, describe(info));
            continue;
        }
        if (info.notHolding) {
            removed << QStringLiteral("Com: removed the lock file %1 of %2: it names %3, which "
                                      "does not have the port open.")
                           .arg(path, device, describe(info));
            continue;
        }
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
        const LockInfo info = inspect(path, std::chrono::milliseconds(1000), device);
        // The first match in directory order wins. A process whose open files cannot be seen
        // counts as the owner, with holdingUnknown set for describe.
        if (info.alive && !info.notHolding)
            return info;
    }
    return std::nullopt;
}

} // namespace zarkel::portlock
