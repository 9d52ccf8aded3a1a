// The key/value stores of the reference host, in tables of its own catalog:
// the option store (Options: loadvalue/SaveValue), the window settings
// (WinSetting: winloadsetting/winsavesetting), the window geometry
// (WindowSize) and the module's stored version (ModuleSetting). Sections,
// keys and names compare without regard to case.

#include "core/error.h"
#include "host/referencehost_p.h"

#include <QRect>
#include <QSize>
#include <QSqlQuery>

namespace zarkel::host {

namespace {

// Windows without an object name are stored under their class name, so two unnamed windows of one
// class share a row, and the last one saved sets the geometry for both.
QString windowNameOf(const QObject *window)
{
    const QString n = window->objectName();
    return n.isEmpty() ? QString::fromLatin1(window->metaObject()->className()) : n;
}

} // namespace

// Returns false and leaves *value alone when there is no row. A row whose value is NULL counts as
// found and gives an empty text, which is why the callers look at the result and not at the text.
bool ReferenceHost::Impl::readKeyValue(const KeyValueTable &t, const QString &section,
                                       const QString &key, QString *value)
{
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE lower(%3) = lower(?) AND "
                                       "lower(%4) = lower(?)")
                            .arg(QLatin1String(t.valueColumn), table(QLatin1String(t.table)),
                                 QLatin1String(t.sectionColumn), QLatin1String(t.keyColumn));
    if (conn.postgres) {
        // Options are read often (a sender's every pass): kept prepared.
        QString error;
        // runKept reports a failure through a null pointer where mustRun throws. Throwing here
        // makes both branches fail alike for the callers.
        const std::shared_ptr<QSqlQuery> q = runKept(conn, sql, {section, key}, &error);
        if (!q)
            throw Error(error);
        const bool found = q->next();
        if (found)
            *value = q->value(0).toString();
        // Closes the result so that the kept statement can be run again. The value has to be
        // copied out before this, as the row is gone afterwards.
        q->finish();
        return found;
    }
    QSqlQuery q = mustRun(conn, sql, {section, key});
    if (!q.next())
        return false;
    *value = q.value(0).toString();
    return true;
}

void ReferenceHost::Impl::writeKeyValue(const KeyValueTable &t, const QString &section,
                                        const QString &key, const QString &value)
{
    const QString update = QStringLiteral("UPDATE %1 SET %2 = ? WHERE lower(%3) = lower(?) AND "
                                          "lower(%4) = lower(?)")
                               .arg(table(QLatin1String(t.table)), QLatin1String(t.valueColumn),
                                    QLatin1String(t.sectionColumn), QLatin1String(t.keyColumn));
    // The update matches without regard to case, so saving "Color" when "color" exists changes
    // that row's value and keeps its old spelling. The two parameter lists differ in order: the
    // update takes the value first, the insert takes the key twice, for Name and for the key
    // column.
    upsertRow(conn, update, {value, section, key},
              QStringLiteral("INSERT INTO %1 (Name, %2, %3, %4) VALUES (?, ?, ?, ?)")
                  .arg(table(QLatin1String(t.table)), QLatin1String(t.sectionColumn),
                       QLatin1String(t.keyColumn), QLatin1String(t.valueColumn)),
              {key, section, key, value});
}

// A missing option and one saved as empty both come back as an empty text; hasValue tells them
// apart.
QString ReferenceHost::loadvalue(const QString &section, const QString &key)
{
    QString v;
    return d->readKeyValue(kOptions, section, key, &v) ? v : QString();
}

bool ReferenceHost::hasValue(const QString &section, const QString &key)
{
    QString v;
    return d->readKeyValue(kOptions, section, key, &v);
}

void ReferenceHost::SaveValue(const QString &section, const QString &key, const QString &value)
{
    d->writeKeyValue(kOptions, section, key, value);
}

QString ReferenceHost::winloadsetting(const QString &section, const QString &key,
                                      const QString &defaultValue)
{
    QString v;
    // The default stands in for a missing row only. A setting saved as empty comes back empty.
    return d->readKeyValue(kWinSettings, section, key, &v) ? v : defaultValue;
}

void ReferenceHost::winsavesetting(const QString &section, const QString &key, const QString &value)
{
    d->writeKeyValue(kWinSettings, section, key, value);
}

bool ReferenceHost::LoadWindowSettings(QObject *window)
{
    if (!window)
        return false;
    QSqlQuery q = mustRun(d->conn,
                          QStringLiteral("SELECT X, Y, Width, Height FROM %1 WHERE "
                                         "lower(WindowName) = lower(?)")
                              .arg(d->table(QStringLiteral("WindowSize"))),
                          {windowNameOf(window)});
    if (!q.next())
        return false;
    const int w = q.value(2).toInt();
    const int h = q.value(3).toInt();
    // NULL reads as 0 through toInt, so a row without a usable size is treated like no row, and
    // the window is left as it is.
    if (w <= 0 || h <= 0)
        return false;
    // A row first made by DefaultSettingsWindowSize has no X and Y. Only the size is set then,
    // because reading the NULLs as 0 would move the window to the corner at 0,0.
    if (q.value(0).isNull() || q.value(1).isNull())
        window->setProperty("size", QSize(w, h));
    else
        window->setProperty("geometry", QRect(q.value(0).toInt(), q.value(1).toInt(), w, h));
    return true;
}

void ReferenceHost::SaveWindowSettings(QObject *window)
{
    if (!window)
        return;
    // property gives an invalid value for an object without a geometry, so such an object is
    // skipped silently and no row is written.
    const QVariant g = window->property("geometry");
    if (g.metaType().id() != QMetaType::QRect)
        return;
    const QRect r = g.toRect();
    const QString name = windowNameOf(window);
    const QString t = d->table(QStringLiteral("WindowSize"));
    upsertRow(d->conn,
              QStringLiteral("UPDATE %1 SET X = ?, Y = ?, Width = ?, Height = ? WHERE "
                             "lower(WindowName) = lower(?)")
                  .arg(t),
              {r.x(), r.y(), r.width(), r.height(), name},
              QStringLiteral("INSERT INTO %1 (Name, WindowName, X, Y, Width, Height) VALUES (?, ?, "
                             "?, ?, ?, ?)")
                  .arg(t),
              {name, name, r.x(), r.y(), r.width(), r.height()});
}

void ReferenceHost::DefaultSettingsWindowSize(const QString &windowName, int sizeCode)
{
    // Size codes: 1 small (640x480), 2 medium (800x600), 3 large (1024x720),
    // 4 wide (1200x800); anything else is medium.
    QSize size(800, 600);
    switch (sizeCode) {
    case 1:
        size = QSize(640, 480);
        break;
    case 3:
        size = QSize(1024, 720);
        break;
    case 4:
        size = QSize(1200, 800);
        break;
    default:
        break;
    }
    const QString t = d->table(QStringLiteral("WindowSize"));
    // X and Y are not named in the update, so a position saved earlier stays. The code is stored
    // as it was passed: 7 writes 800x600 together with SizeCode 7.
    upsertRow(
        d->conn,
        QStringLiteral("UPDATE %1 SET Width = ?, Height = ?, SizeCode = ? WHERE "
                       "lower(WindowName) = lower(?)")
            .arg(t),
        {size.width(), size.height(), sizeCode, windowName},
        QStringLiteral("INSERT INTO %1 (Name, WindowName, Width, Height, SizeCode) VALUES (?, "
                       "?, ?, ?, ?)")
            .arg(t),
        {windowName, windowName, size.width(), size.height(), sizeCode});
}

void ReferenceHost::SaveModuleSettings(clsThisClass &module)
{
    const QString t = d->table(QStringLiteral("ModuleSetting"));
    const QString name = clsThisClass::ModuleName();
    // Both statements share these three values, so their order must follow DBVersion,
    // ProgramVersion, SavedAt in each. The update adds the name at the end for its WHERE; the
    // insert puts it twice in front, for Name and ModuleName.
    const QVariantList values = {int(module.DBVersionDetected), int(clsThisClass::VersionProgram()),
                                 now()};
    upsertRow(
        d->conn,
        QStringLiteral("UPDATE %1 SET DBVersion = ?, ProgramVersion = ?, SavedAt = ? "
                       "WHERE lower(ModuleName) = lower(?)")
            .arg(t),
        values + QVariantList{name},
        QStringLiteral("INSERT INTO %1 (Name, ModuleName, DBVersion, ProgramVersion, SavedAt) "
                       "VALUES (?, ?, ?, ?, ?)")
            .arg(t),
        QVariantList{name, name} + values);
}

int ReferenceHost::storedModuleVersion(const QString &moduleName)
{
    QSqlQuery q = mustRun(d->conn,
                          QStringLiteral("SELECT DBVersion FROM %1 WHERE lower(ModuleName) = "
                                         "lower(?)")
                              .arg(d->table(QStringLiteral("ModuleSetting"))),
                          {moduleName});
    // 0 stands for a module that has no row yet, and also for a row whose DBVersion is NULL or 0;
    // the caller cannot tell these apart.
    return q.next() ? q.value(0).toInt() : 0;
}

} // namespace zarkel::host
