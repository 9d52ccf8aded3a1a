// The configuration of the reference host: the default data, config and
// settings dirs (XDG), the config file read into HostOptions (applyConfig),
// and the masking of passwords in database addresses.

#include "core/error.h"
#include "host/referencehost.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zarkel::host {

namespace {

QString envDir(const char *var, const char *fallback)
{
    const QString v = qEnvironmentVariable(var);
    if (!v.isEmpty())
        return v;
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallback);
}

// The password of scheme://user:password@host: up to the last '@' of the
// authority, since a password may hold an '@' of its own.
const QRegularExpression &urlPassword()
{
    static const QRegularExpression re(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^/?#@:\\s]*:)[^/?#\\s]*@"));
    return re;
}

const QRegularExpression &keywordPassword()
{
    static const QRegularExpression re(
        QStringLiteral("(\\b(?:ssl)?password\\s*=\\s*)('(?:[^'\\\\]|\\\\.)*'?|[^&\\s;\"']*)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

Error unreadableConfig(const QString &file, int err)
{
    return Error(QStringLiteral("Cannot read the config file %1 (%2): run as a user who may read "
                                "it (the service's account or a member of its group: ls -l %1), "
                                "or name another file with --config")
                     .arg(file, QString::fromLocal8Bit(std::strerror(err))));
}

} // namespace

QString defaultDataDir()
{
    return envDir("XDG_DATA_HOME", ".local/share") + QStringLiteral("/zarkel");
}

QString defaultSettingsDir()
{
    return envDir("XDG_CONFIG_HOME", ".config") + QStringLiteral("/zarkel");
}

QString defaultConfigFile()
{
    return envDir("XDG_CONFIG_HOME", ".config") + QStringLiteral("/zarkel/zarkel.conf");
}

QString maskSecrets(const QString &text)
{
    QString masked = text;
    masked.replace(urlPassword(), QStringLiteral("\\1********@"));
    masked.replace(keywordPassword(), QStringLiteral("\\1********"));
    return masked;
}

bool holdsPassword(const QString &address)
{
    return maskSecrets(address) != address;
}

void applyConfig(HostOptions &o)
{
    if (o.configFile.isEmpty())
        o.configFile = defaultConfigFile();
    // No config file is fine (every value has a default), but one that is
    // there and cannot be read is not: the defaults would put the work into
    // this user's private data dir, where nothing ever sends it.
    const int fd =
        ::open(QFile::encodeName(o.configFile).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return;
        throw unreadableConfig(o.configFile, errno);
    }
    ::close(fd);
    QSettings s(o.configFile, QSettings::IniFormat);
    if (s.status() == QSettings::AccessError)
        throw unreadableConfig(o.configFile, EACCES);
    // A password is only as private as the file it is in.
    if (holdsPassword(s.value(QStringLiteral("Db")).toString()) &&
        (QFileInfo(o.configFile).permissions() & QFileDevice::ReadOther))
        throw Error(QStringLiteral("The config file %1 holds a database password (Db=) and every "
                                   "local user can read it: make it readable by its owner and "
                                   "group only (chmod o-r %1), or leave the password out and put "
                                   "it in the PostgreSQL password file (~/.pgpass, mode 0600)")
                        .arg(o.configFile));
    auto fill = [&](QString &target, const char *key) {
        if (target.isEmpty())
            target = s.value(QLatin1String(key)).toString().trimmed();
    };
    fill(o.name, "Name");
    fill(o.companyName, "CompanyName");
    fill(o.staffId, "StaffId");
    fill(o.logFile, "LogFile");
    if (const QVariant mb = s.value(QStringLiteral("LogMaxMB")); mb.isValid()) {
        bool ok = false;
        const qint64 v = mb.toString().trimmed().toLongLong(&ok);
        if (!ok || v < 0 || v > 1000000)
            throw Error(QStringLiteral("The config file %1: LogMaxMB \"%2\" is not a size in MB "
                                       "(0 for no limit)")
                            .arg(o.configFile, mb.toString()));
        o.logMaxBytes = v << 20;
    }
    fill(o.settingsDir, "SettingsDir");
    if (o.dataDir.isEmpty() && o.dbUrl.isEmpty()) {
        fill(o.dbUrl, "Db");
        if (o.dbUrl.isEmpty())
            fill(o.dataDir, "DataDir");
    }
}

} // namespace zarkel::host
