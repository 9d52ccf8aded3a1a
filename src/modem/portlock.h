#pragma once

// The lock files of a serial device ("LCK..ttyUSB0" in /run/lock and the
// other places the serial port library looks). The library takes a lock
// file whose content it cannot read (an empty file left by a process that
// was killed while writing it) for taken for half a minute; a lock whose
// owner is gone is stale and is removed before the port is opened.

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
};

// The lock file paths that exist for device, in the order the serial port
// library looks for them.
QStringList existingLockFiles(const QString &device);

// What the lock file says. A file without a process id counts as stale once
// it is older than emptyGrace (a lock being written has its id within
// microseconds); a file naming another machine is never stale.
LockInfo inspect(const QString &path,
                 std::chrono::milliseconds emptyGrace = std::chrono::milliseconds(1000));

// Removes the stale lock files of device; one line per removed file saying
// why, for the log.
QStringList removeStale(const QString &device);

// The process that holds device's lock, when one runs.
std::optional<LockInfo> liveOwner(const QString &device);

} // namespace zarkel::portlock
