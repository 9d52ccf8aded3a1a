#include "host/safefile.h"
#include "core/username.h"

#include "core/error.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarkel::host::safefile {

namespace {

[[noreturn]] void refuse(const QString &path, const QString &why)
{
    throw Error(QStringLiteral("%1 %2; nothing was written to it").arg(path, why));
}

// What was opened (or found) must be a regular file with one name, of this
// user or of the directory's owner.
void check(const QString &path, const struct stat &st)
{
    if (!S_ISREG(st.st_mode))
        refuse(path, QStringLiteral("is not a regular file"));
    if (st.st_nlink > 1)
        refuse(path, QStringLiteral("has %1 names (hard links): it may be another file under "
                                    "this name")
                         .arg(st.st_nlink));
    if (st.st_uid == ::geteuid())
        return;
    struct stat dir = {};
    const QByteArray parent = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::stat(parent.constData(), &dir) == 0 && dir.st_uid == st.st_uid)
        return;
    refuse(path, QStringLiteral("belongs to user %1, not to %2 (who runs this) or the owner of its "
                                "directory")
                     .arg(userName(st.st_uid), userName(::geteuid())));
}

} // namespace

int open(const QString &path, int flags, bool create)
{
    const QByteArray name = QFile::encodeName(path);
    const int common = flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // Made here (O_EXCL), or there already: only a file made here is given
    // to the directory's owner below.
    bool created = false;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 3; ++attempt) {
        if (create) {
            fd = ::open(name.constData(), common | O_CREAT | O_EXCL, 0600);
            created = fd >= 0;
            if (fd >= 0 || errno != EEXIST)
                break;
        }
        fd = ::open(name.constData(), common, 0600);
        if (fd >= 0 || !create || errno != ENOENT)
            break; // else removed between the two opens: made anew
    }
    if (fd < 0) {
        const int e = errno;
        struct stat st = {};
        if (e == ELOOP || (::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode)))
            refuse(path, QStringLiteral("is a symbolic link"));
        throw Error(QStringLiteral("Cannot open %1: %2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(e))));
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        throw Error(QStringLiteral("Cannot read the state of %1").arg(path));
    }
    // root making a file in another account's directory (the service's log,
    // rotated by a command run as root) gives it to that account, which
    // could not open it otherwise.
    if (created && ::geteuid() == 0) {
        struct stat dir = {};
        const QByteArray parent = QFile::encodeName(QFileInfo(path).absolutePath());
        if (::stat(parent.constData(), &dir) == 0 && dir.st_uid != 0 &&
            ::fchown(fd, dir.st_uid, dir.st_gid) == 0) {
            st.st_uid = dir.st_uid;
            st.st_gid = dir.st_gid;
        }
    }
    try {
        check(path, st);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Blocking writes from here on.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void makePrivate(const QString &path, bool ownerOnly)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st = {};
    if (::lstat(name.constData(), &st) != 0)
        return; // not there (yet)
    if (S_ISLNK(st.st_mode))
        refuse(path, QStringLiteral("is a symbolic link"));
    const int fd = open(path, O_RDONLY, false);
    const mode_t keep = ownerOnly ? 07700 : 07770;
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777 & ~keep))
        ::fchmod(fd, st.st_mode & keep);
    ::close(fd);
}

void checkDirectory(const QString &dir)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0)
        return;
    if (st.st_mode & S_IWOTH)
        throw Error(QStringLiteral("The directory %1 can be written by every user (mode %2), so "
                                   "its files could be swapped: use a directory of your own")
                        .arg(dir)
                        .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
}

} // namespace zarkel::host::safefile
