/*
 * Looks up one fixed account in the user database and, for a test run as root, has useradd make it
 * first when it is missing. Callers get an empty optional when not root or when the account still
 * cannot be found.
 */
#include "support/seconduser.h"

#include <QProcess>
#include <pwd.h>
#include <unistd.h>

namespace zarkel::test {

namespace {

const char kName[] = "zarkel-other";

std::optional<LocalUser> lookUp()
{
    const passwd *pw = ::getpwnam(kName);
    if (!pw)
        return std::nullopt;
    return LocalUser{QString::fromLatin1(kName), pw->pw_uid, pw->pw_gid};
}

} // namespace

std::optional<LocalUser> secondUser()
{
    // This comes before the lookup, so without root even an existing account is not returned.
    if (::geteuid() != 0)
        return std::nullopt;
    if (auto u = lookUp())
        return u;
    QProcess p;
    p.start(QStringLiteral("useradd"),
            {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
             QStringLiteral("--user-group"), QStringLiteral("--shell"),
             QStringLiteral("/usr/sbin/nologin"), QString::fromLatin1(kName)});
    p.waitForFinished(30000);
    return lookUp(); // another test may have made it at the same moment
}

QString secondUserSkipReason()
{
    return QStringLiteral("needs a second local user: run as root to have \"%1\" made")
        .arg(QString::fromLatin1(kName));
}

} // namespace zarkel::test
