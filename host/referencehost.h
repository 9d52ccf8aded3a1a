#pragma once

// The reference host: a real Program for running the module on its own, over
// SQLite (one file per catalog, attached to one connection) or PostgreSQL (one
// schema per catalog). The production executable and the tests both use it.

#include "core/clsthisclass.h"
#include "core/program.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <functional>
#include <memory>

namespace zarkel::host {

struct HostOptions {
    QString dataDir; // SQLite: DIR/<Catalog>.db; also holds zarkel.log
    // postgresql://user[:password]@host[:port]/dbname, and in the query
    // host=/socketdir, port=N, sslmode= (default verify-full over TCP) and
    // sslrootcert=/path (the authority file; default ~/.postgresql/root.crt).
    QString dbUrl;
    // QSettings INI, read by applyConfig; default $XDG_CONFIG_HOME/zarkel/zarkel.conf
    QString configFile;
    // The per-user settings (GetSetting/SaveSetting: <dir>/<application>.ini);
    // default $XDG_CONFIG_HOME/zarkel, whatever dir the config file is in.
    QString settingsDir;
    QString name; // host Name (and its own catalog); default "HIS"
    QString companyName;
    QString staffId;
    bool staffAllowAdmin = false;
    bool logToStderr = true;
    QString logFile; // default DIR/zarkel.log; with PostgreSQL $XDG_DATA_HOME/zarkel/zarkel.log
    // The log is moved to <log>.1 (.1 to .2, .2 to .3, .3 dropped) before a
    // line would take it past this size; 0: never (config LogMaxMB).
    qint64 logMaxBytes = qint64(10) << 20;
    QString connectionName;    // QtSql connection name; unique default when empty
    int busyTimeoutMs = 10000; // SQLite: how long a write waits for another process's lock
    // Reads only (`zarkel status`, a monitoring account with read access):
    // nothing is created, switched or written, not even the log file; a
    // catalog that is not there is an error.
    bool readOnly = false;
};

// Default data dir: $XDG_DATA_HOME/zarkel (~/.local/share/zarkel).
QString defaultDataDir();
QString defaultConfigFile();

// Default per-user settings dir: $XDG_CONFIG_HOME/zarkel (~/.config/zarkel).
QString defaultSettingsDir();

// Fills options not given on the command line from the config file (keys
// Name, CompanyName, StaffId, DataDir, Db, LogFile, SettingsDir; Db wins over
// DataDir, and either given on the command line keeps both of the file's
// unused). A Db with a password in a file that every user may read is
// refused (Error naming the file).
void applyConfig(HostOptions &options);

// The text with every password in it masked: the password of a URL's user
// part, and a password setting of a URL query or of the key=value form of
// a connection string ("password=...", "sslpassword=...").
QString maskSecrets(const QString &text);
// True when a database address (URL or key=value form) carries a password.
bool holdsPassword(const QString &address);

class ReferenceHost final : public Program, public HostDatabase, public HostUtils {
public:
    explicit ReferenceHost(HostOptions options);
    ~ReferenceHost() override;

    // Opens (and on first use creates) the catalogs. Throws Error naming what
    // failed: an unreachable server, a corrupt file, a read-only data dir.
    void open();
    bool isOpen() const;
    QSqlDatabase connection() const;
    bool isPostgres() const;
    const HostOptions &options() const;
    // A read-only connection that could attach a catalog only as a file that
    // does not change (no writer had it open, and this account cannot make
    // its shared-memory file) shows the catalog as it was at the open: a
    // reader that keeps the host (status --watch) calls this before it reads
    // again, and the connection is opened anew then. False when that fails
    // (logged).
    bool reopenIfSnapshot();

    // The SQL name of a catalog table in any of the accepted forms
    // ("Zarkel.SMSLog", "Zarkel..SMSLog", "Zarkel.dbo.SMSLog", "SMSLog" with a
    // default catalog). Throws Error for an unknown catalog.
    QString sqlTableName(const QString &table, const QString &defaultCatalog = {}) const;

    // Test and GUI hooks.
    void setClock(std::function<QDateTime()> clock); // default: system clock
    // Receives the text of every addlog call (as given, without time or flag).
    void setLogSink(std::function<void(const QString &text, bool flagged)> sink);
    // Whether log lines are also written to standard error (HostOptions::logToStderr).
    void setLogToStderr(bool on);
    void setStaff(const QString &staffId, bool allowAdmin);
    void setCompanyName(const QString &companyName);
    // The desktop side installs the system beep; without it beep does nothing.
    void setBeepHook(std::function<void(int frequencyHz, int durationMs)> beep);
    // The desktop side installs these; without them showwindow/newbrowse
    // throw Error("No desktop ...").
    void setWindowHandler(std::function<void(QObject *&window)> showWindow);
    void setBrowseHandler(std::function<void(const BrowseRequest &)> browse);
    void setDBUtilsHandler(std::function<void(clsThisClass *&)> dbUtils);
    std::function<void(const BrowseRequest &)> browseHandler() const;
    QString logFilePath() const;

    // --- Program ---
    void addlog(const QString &text, bool flagged = false) override;
    void showwindow(QObject *&window) override;
    QString staffid() override;
    bool staffallowadmin() override;
    QString Name() override;
    QString CompanyName() override;
    BrowseRequest Browse() override;
    void newbrowse(const BrowseRequest &request) override;
    HostDatabase &db() override { return *this; }
    HostUtils &utils() override { return *this; }

    // --- HostDatabase ---
    bool opentablesql(RecordSet &rs, const QString &query,
                      const QVariantList &params = {}) override;
    QString lastQueryError() const override;
    QString sqlDialect() const override;
    void opentable(RecordSet &rs, const QString &table) override;
    QString loadvalue(const QString &section, const QString &key) override;
    void SaveValue(const QString &section, const QString &key, const QString &value) override;
    QString winloadsetting(const QString &section, const QString &key,
                           const QString &defaultValue = {}) override;
    void winsavesetting(const QString &section, const QString &key, const QString &value) override;
    bool LoadWindowSettings(QObject *window) override;
    void SaveWindowSettings(QObject *window) override;
    void DefaultSettingsWindowSize(const QString &windowName, int sizeCode) override;
    void MakeTable(const QString &moduleName, const QString &table,
                   const QString &fieldSpec) override;
    void addfield(const QString &table, const QString &field, const QString &type) override;
    void MakeIndex(const QString &table, const QString &indexName, const QString &columns) override;
    void converttable(const QString &table, clsThisClass &module) override;
    void SaveModuleSettings(clsThisClass &module) override;
    void ShowDBUtils(clsThisClass *&module) override;
    bool Connect() override;
    void Disconnect() override;
    bool BeginTrans() override;
    void CommitTrans() override;
    void RollbackTrans() override;
    void LockKey(const QString &key) override;
    std::optional<double> ComputeHospitalBill(const QString &idNum) override;
    std::optional<double> ComputeMedicalFee(const QString &idNum) override;
    std::optional<double> ComputeTotalPayment(const QString &idNum) override;

    // --- HostUtils ---
    QString getword(QString &text, const QString &separator) override;
    void addtoformula(QString &text, const QString &item, const QString &separator) override;
    QString Formatdate(const QDateTime &moment) override;
    QString formattime(const QDateTime &moment) override;
    QDateTime parseDateTime(const QString &text) override;
    QDateTime now() override;
    QString Full_Name(const QString &lastName, const QString &firstName,
                      const QString &middleName) override;
    void beep(int frequencyHz, int durationMs) override;
    QString GetSetting(const QString &application, const QString &section, const QString &key,
                       const QString &defaultValue) override;
    void SaveSetting(const QString &application, const QString &section, const QString &key,
                     const QString &value) override;

    // Runs one statement with bound values; throws Error with the database's
    // message. For the host's own tools (demo data, staff, installer).
    void exec(const QString &sql, const QVariantList &params = {});

    // True when the table (any accepted form) exists.
    bool hasTable(const QString &table);
    // The columns of a table (any accepted form) with their declared types in
    // lower case ("datetime", "timestamp without time zone", "integer", ...),
    // in table order; empty when the table does not exist.
    QList<QPair<QString, QString>> columnTypes(const QString &table);

    // The catalogs: Zarkel, Build_File, Patient_Data, Billing, Password, Name().
    QStringList catalogs() const;

    // True when the option store holds the key (even with an empty value).
    bool hasValue(const QString &section, const QString &key);

    // Module version stored by SaveModuleSettings (0 when none).
    int storedModuleVersion(const QString &moduleName = QStringLiteral("Zarkel"));

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Parses a FieldSpec into (name, type) pairs; names keep their brackets
// stripped ("[Password..tbPasswordMainIDX]" -> "Password..tbPasswordMainIDX").
// Throws Error on a malformed entry or an unknown type.
QList<QPair<QString, QString>> parseFieldSpec(const QString &fieldSpec);

// SQL type of a FieldSpec type on a backend ("string(50)" -> "VARCHAR(50)").
QString sqlType(const QString &specType, bool postgres);

} // namespace zarkel::host
