#pragma once

// The lock files of a serial device ("LCK..ttyUSB0" in /run/lock and the
// other places the serial port library looks). The library takes a lock
// file whose content it cannot read (an empty file left by a process that
// was killed while writing it) for taken for half a minute; a lock whose
// owner is gone is stale and is removed before the port is opened. So is a
// lock that names a running process which does not have the port open (any
// user can write such a file into /tmp, naming any process): it holds
// nobody off. Whatever is said about a lock names whose it is: the file's
// owner, the process, its program and its user.

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace zarkel::portlock {

struct LockInfo {
    QString path;
    qint64 pid = 0;     // 0: no process id in the file
    bool alive = false; // the owning process runs (on this machine)
    bool stale = false; // nobody owns it: safe to remove
    // The named process runs but does not have the device open (seen in
    // /proc; a lock younger than the grace is still being taken).
    bool notHolding = false;
    // The process's open files could not be seen (another user's process,
    // and this user is not root): it is taken for holding the port.
    bool holdingUnknown = false;
    QString fileOwner;   // the lock file's owner (user name)
    QString program;     // the named process's program (its name in /proc)
    QString processUser; // and its user
};

// The lock file paths that exist for device, in the order the serial port
// library looks for them.
QStringList existingLockFiles(const QString &device);

// What the lock file says. A file without a process id counts as stale once
// it is older than emptyGrace (a lock being written has its id within
// microseconds); a file naming another machine is never stale.
// For a device given, a running process that does not have it open (and
// whose lock is older than takeGrace) makes the lock stale too.
LockInfo inspect(const QString &path,
                 std::chrono::milliseconds emptyGrace = std::chrono::milliseconds(1000),
                 const QString &device = {},
                 std::chrono::milliseconds takeGrace = std::chrono::milliseconds(2000));

// Whose the lock is, for messages: "process 123 (minicom, user ana; lock file
// /run/lock/LCK..ttyUSB0 of user ana)".
QString describe(const LockInfo &info);

// Removes the stale lock files of device; one line per removed file saying
// why, for the log.
QStringList removeStale(const QString &device);

// The process that holds device's lock, when one runs.
std::optional<LockInfo> liveOwner(const QString &device);

} // namespace zarkel::portlock
