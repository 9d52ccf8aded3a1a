#pragma once

// Files the host creates or writes (the log, the catalogs, the settings
// files), opened so that a link or a file planted by another user is never
// written through: the last part of the path is not followed when it is a
// symbolic link, and the file opened must be a regular file with one name,
// owned by this user or by the owner of its directory. Modes are changed on
// the opened file, never through a path. Every refusal is a zarkel::Error
// naming the file and what is wrong with it.

#include <QString>

namespace zarkel::host::safefile {

// Opens path with flags (O_WRONLY | O_APPEND, O_RDWR, ...), creating it with
// mode 0600 when create is set and it is missing, and checks what was
// opened. A file root makes in a directory of another account is given to
// that account (and its group). Returns the descriptor (the caller closes it).
int open(const QString &path, int flags, bool create);

// Checks an existing path as open does (a missing one passes), and takes
// other users' access away from it (the owner's group keeps what it had,
// unless ownerOnly).
void makePrivate(const QString &path, bool ownerOnly = false);

// Refuses a directory every user may write into: the files in it could be
// swapped under the program.
void checkDirectory(const QString &dir);

} // namespace zarkel::host::safefile
