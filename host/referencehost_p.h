#pragma once

// What the files of the reference host share: ReferenceHost::Impl, the state
// behind one host (options, connection, transaction depth, log file,
// desktop hooks), the key/value tables of the host's catalog and
// makePrivateDir. Each concern's member functions are defined in its own
// file: connection.cpp (connection, catalogs, layout, transactions, file
// modes), stores.cpp (key/value stores), usersettings.cpp (the per-user
// settings files), logfile.cpp (the log file), billing.cpp (the billing
// lines); referencehost.cpp is the facade. The connection handle and the
// statement runners are sqlsource.h's, the config file and the masking of
// passwords config.cpp's (free functions, declared in referencehost.h).

#include "host/referencehost.h"
#include "host/sqlsource.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace zarkel::host {

// Key/value tables: compared without regard to case through a unique index
// on the lower-cased key columns.
struct KeyValueTable {
    const char *table;
    const char *sectionColumn;
    const char *keyColumn;
    const char *valueColumn;
};
inline constexpr KeyValueTable kOptions{"Options", "Section", "OptionKey", "OptionValue"};
inline constexpr KeyValueTable kWinSettings{"WinSetting", "Section", "SettingKey", "SettingValue"};

// Files and dirs the host creates, kept from other users.
// Creates dir when it is missing (parents with the usual mode), the dir
// itself readable by its owner only. An existing dir is left as it is.
bool makePrivateDir(const QString &dir);

struct ReferenceHost::Impl {
    HostOptions o;
    Conn conn;
    bool opened = false;
    std::function<QDateTime()> clock;
    std::function<void(const QString &, bool)> sink;
    std::function<void(QObject *&)> showWindow;
    std::function<void(const BrowseRequest &)> browse;
    std::function<void(clsThisClass *&)> dbUtils;
    std::function<void(int, int)> beep;
    // The log file, kept open between lines.
    QFile logFile;
    QString logPath;         // the name logFile was opened under
    bool logRefused = false; // said once on standard error
    void writeLog(const QString &path, const QByteArray &line);
    void rotateLog(const QString &path);

    QString dataDir() const { return o.dataDir.isEmpty() ? defaultDataDir() : o.dataDir; }
    QString hostCatalog() const { return o.name; }
    QStringList catalogs() const
    {
        return {QStringLiteral("Zarkel"),       QStringLiteral("Build_File"),
                QStringLiteral("Patient_Data"), QStringLiteral("Billing"),
                QStringLiteral("Password"),     o.name};
    }
    QString canonicalCatalog(const QString &c) const
    {
        for (const QString &k : catalogs())
            if (k.compare(c, Qt::CaseInsensitive) == 0)
                return k;
        return {};
    }

    QString lastQueryError; // why the last opentablesql failed
    // A read-only catalog is attached immutable: what it shows is the moment
    // of the open (reopenIfSnapshot).
    bool snapshot = false;

    // Transactions, nested through savepoints (txDepth: how many are open,
    // kept with the connection, whose statement runners need it too).
    int &txDepth() const { return *conn.txDepth; }
    void beginTx();
    void commitTx();
    void rollbackTx();

    void openConnection();
    void openSqlite();
    QSqlDatabase openSqliteConnection(const QString &extraOptions = {});
    void openSqliteReadOnly();
    void openPostgres();
    void createHostTables();
    bool hostTablesCurrent();
    void lockLayout();
    void changeLayout(const std::function<void()> &change);

    bool tableExists(const QString &catalog, const QString &table);
    QStringList columnsOf(const QString &catalog, const QString &table);
    void ensureTable(const QString &catalog, const QString &table,
                     const QList<QPair<QString, QString>> &fields);
    void createIndex(const QString &catalog, const QString &table, const QString &indexName,
                     const QString &columnsSql, bool unique);

    bool readKeyValue(const KeyValueTable &t, const QString &section, const QString &key,
                      QString *value);
    void writeKeyValue(const KeyValueTable &t, const QString &section, const QString &key,
                       const QString &value);

    struct BillLine {
        QString drcr;
        QString revenue;
        double amount;
    };
    std::optional<QList<BillLine>> billLines(const QString &idNum);

    QString table(const QString &t) const { return o.name + QLatin1Char('.') + t; }
};

} // namespace zarkel::host
