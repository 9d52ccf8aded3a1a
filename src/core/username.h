#pragma once

// The name of a user account, for messages that say whose a file or a
// process is.

#include <QString>
#include <sys/types.h>

namespace zarkel {

// The account's login name, or "uid N" when the system does not know it.
QString userName(uid_t uid);

} // namespace zarkel
