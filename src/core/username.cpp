/*
 * Resolves a uid through the reentrant account lookup, with printable text in every case.
 */
#include "core/username.h"

#include <pwd.h>

namespace zarkel {

QString userName(uid_t uid)
{
    char buf[1024];
    passwd pw{};
    passwd *found = nullptr;
    // A lookup that finds no account can still return 0, with found left null.
    if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("uid %1").arg(uid);
}

} // namespace zarkel
