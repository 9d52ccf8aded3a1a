// The per-user settings store of the reference host (GetSetting/SaveSetting):
// <settings dir>/<application>.ini, one group per section, written owner-only
// and never through a link; root is refused a settings dir another account
// owns.

#include "core/error.h"
#include "host/referencehost_p.h"
#include "host/safefile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <unistd.h>

namespace zarkel::host {

namespace {

// <dir>/<application>.ini. Never beside the config file: a system config in
// /etc is not the service account's to write.
QString settingsFile(const QString &settingsDir, const QString &application)
{
    QString app = application;
    static const QRegularExpression bad(QStringLiteral("[^A-Za-z0-9_.-]"));
    app.replace(bad, QStringLiteral("_"));
    if (app.isEmpty() || app.startsWith(QLatin1Char('.')))
        app.prepend(QStringLiteral("app"));
    const QString dir = settingsDir.isEmpty() ? defaultSettingsDir() : settingsDir;
    return QDir(dir).absoluteFilePath(app + QStringLiteral(".ini"));
}

} // namespace

QString ReferenceHost::GetSetting(const QString &application, const QString &section,
                                  const QString &key, const QString &defaultValue)
{
    const QString file = settingsFile(d->o.settingsDir, application);
    if (!d->o.readOnly)
        safefile::makePrivate(file, true); // no link, nobody else's file
    QSettings s(file, QSettings::IniFormat);
    s.beginGroup(section);
    return s.value(key, defaultValue).toString();
}

void ReferenceHost::SaveSetting(const QString &application, const QString &section,
                                const QString &key, const QString &value)
{
    const QString file = settingsFile(d->o.settingsDir, application);
    const QFileInfo dir(QFileInfo(file).absolutePath());
    // root writing the service account's settings would leave a file the
    // services cannot read.
    if (::geteuid() == 0 && dir.isDir() && dir.ownerId() != 0)
        throw Error(QStringLiteral("Cannot write the setting %1 to %2 as root: the settings there "
                                   "belong to the account %3 (run the command as %3, for "
                                   "instance with sudo -u %3)")
                        .arg(key, file, dir.owner()));
    makePrivateDir(dir.absoluteFilePath());
    // Written as a new file put in place (never through a link), readable
    // by this user only.
    safefile::makePrivate(file, true);
    QSettings s(file, QSettings::IniFormat);
    s.beginGroup(section);
    s.setValue(key, value);
    s.endGroup();
    s.sync();
    if (s.status() != QSettings::NoError)
        throw Error(QStringLiteral("Cannot write the setting %1 to %2").arg(key, s.fileName()));
    safefile::makePrivate(file, true);
}

} // namespace zarkel::host
