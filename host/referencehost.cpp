#include "host/referencehost.h"

#include "core/error.h"
#include "host/hostsql.h"
#include "host/safefile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QLockFile>
#include <QRect>
#include <QRegularExpression>
#include <QSettings>
#include <QSize>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <sys/stat.h>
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

// The tables of the host's catalogs, created (empty) on first open. Every
// table also gets the standard columns ID and Name.
struct HostTable {
    const char *catalog; // empty: the host's own catalog (Name)
    const char *table;
    const char *spec;
    const char *indexes; // "name:col1,col2;name2:col" (unique when the name ends in "!")
};

const HostTable kHostTables[] = {
    {"Build_File", "tbCoDoctor",
     ",DoctorID string(20),LastName string(50),FirstName string(50),MiddleName string(50)"
     ",UserID string(50),Status string(1),TelNo string(50),CellPhone string(50)"
     ",CellNum string(50),IsResident string(1),IsConsultant string(1),SpecialtyID string(20)",
     "tbCoDoctor_byDoctorID:DoctorID"},
    {"Patient_Data", "tbMaster",
     ",HospNum string(20),LastName string(50),FirstName string(50),MiddleName string(50)"
     ",Telnum string(50)",
     "tbMaster_byHospNum:HospNum"},
    {"Patient_Data", "tbPatient",
     ",IdNum string(20),HospNum string(20),AdmDate datetime,DcrDate datetime,RoomID string(20)"
     ",AttendingDr1 string(20),AttendingDr2 string(20),AdmittingDr string(20)"
     ",ReferringDr string(20),SMSnotification string(2)",
     "tbPatient_byIdNum:IdNum;tbPatient_byHospNum:HospNum;tbPatient_byAdmDate:AdmDate;"
     "tbPatient_byDcrDate:DcrDate"},
    {"Patient_Data", "tbpatienthistory",
     ",IDNum string(20),AdmDiagnosis text,ChiefComplaint text,AdmImpression text"
     ",FinalDiagnosis text",
     "tbpatienthistory_byIDNum:IDNum"},
    {"Billing", "tbBillDailyBill",
     ",idnum string(20),BillDate datetime,RevenueID string(10),itemid string(20)"
     ",DRCR string(1),Amount double",
     "tbBillDailyBill_byidnum:idnum"},
    {"Password", "tbPasswordMain",
     ",EmployeeID string(20),Initial string(10),LastName string(50),FirstName string(50)"
     ",MiddleName string(50),PasswordHash string(128),PasswordSalt string(64)"
     ",PasswordIterations long,IsAdmin long",
     "tbPasswordMain_byEmployeeID:EmployeeID"},
    {"", "ListView",
     ",TableName string(100),ViewName string(50),ModuleTPX string(50),FieldList text"
     ",FieldSizes text,JoinClause text,FilterClause text,AutoRefreshListSecs long",
     "ListView_byTable:TableName,ViewName"},
    {"", "Options", ",Section string(100),OptionKey string(100),OptionValue text", ""},
    {"", "WinSetting", ",Section string(100),SettingKey string(100),SettingValue text", ""},
    {"", "WindowSize", ",WindowName string(100),X long,Y long,Width long,Height long,SizeCode long",
     ""},
    {"", "ModuleSetting", ",ModuleName string(50),DBVersion long,ProgramVersion long,SavedAt date",
     ""},
    {"", "HostSchema", ",Mark string(40)", ""},
};

// The mark of this layout of the host tables, stored in HostSchema once they
// are made: an open that finds it (and every table) skips the full check.
// Raise the revision when createHostTables changes what it makes besides
// the tables above.
QString hostSchemaMark()
{
    static const QString mark = [] {
        QCryptographicHash h(QCryptographicHash::Sha1);
        h.addData(QByteArrayView("host tables, revision 1\n"));
        for (const HostTable &t : kHostTables)
            for (const char *part : {t.catalog, t.table, t.spec, t.indexes, "\n"}) {
                h.addData(QByteArrayView(part));
                h.addData(QByteArrayView("|"));
            }
        return QString::fromLatin1(h.result().toHex().left(16));
    }();
    return mark;
}

// Key/value tables: compared without regard to case through a unique index
// on the lower-cased key columns.
struct KeyValueTable {
    const char *table;
    const char *sectionColumn;
    const char *keyColumn;
    const char *valueColumn;
};
const KeyValueTable kOptions{"Options", "Section", "OptionKey", "OptionValue"};
const KeyValueTable kWinSettings{"WinSetting", "Section", "SettingKey", "SettingValue"};

QString describeSql(const QSqlError &e)
{
    QString t = e.databaseText().trimmed();
    if (t.isEmpty())
        t = e.text().trimmed();
    if (t.isEmpty())
        t = QStringLiteral("unknown database error");
    return t;
}

std::atomic<int> g_connectionCounter{0};

// Prepared statements kept for the connection: on PostgreSQL each prepared
// query costs a round trip to prepare and one to deallocate besides the one
// that runs it; a statement run again (a sender's claim, its records) runs
// in one. Forgotten whenever the connection opens or closes and whenever a
// table's layout changes (a kept "select *" would no longer fit).
struct StatementCache {
    QHash<QString, std::shared_ptr<QSqlQuery>> queries;
    void clear() { queries.clear(); }
};

struct Conn {
    QString name;
    bool postgres = false;
    std::shared_ptr<StatementCache> statements = std::make_shared<StatementCache>();
    QSqlDatabase db() const { return QSqlDatabase::database(name, false); }
};

// Runs a statement; false with *error set when it fails.
bool runQuery(const Conn &c, QSqlQuery &q, const QString &sql, const QVariantList &params,
              QString *error)
{
    QSqlDatabase db = c.db();
    if (!db.isOpen()) {
        if (error)
            *error = QStringLiteral("The database connection is closed.");
        return false;
    }
    q = QSqlQuery(db);
    q.setForwardOnly(true);
    bool ok;
    if (params.isEmpty()) {
        ok = q.exec(sql);
    } else {
        ok = q.prepare(sql);
        if (ok) {
            for (int i = 0; i < params.size(); ++i)
                q.bindValue(i, sql::bindValue(params[i]));
            ok = q.exec();
        }
    }
    if (!ok && error)
        *error = describeSql(q.lastError());
    return ok;
}

// Runs a statement with values kept prepared for the connection (its rows
// are to be read at once); nullptr with *error set when it fails.
std::shared_ptr<QSqlQuery> runKept(const Conn &c, const QString &sql, const QVariantList &params,
                                   QString *error)
{
    QSqlDatabase db = c.db();
    if (!db.isOpen()) {
        if (error)
            *error = QStringLiteral("The database connection is closed.");
        return nullptr;
    }
    auto &kept = c.statements->queries[sql];
    bool ok = true;
    if (!kept) {
        kept = std::make_shared<QSqlQuery>(db);
        kept->setForwardOnly(true);
        ok = kept->prepare(sql);
    }
    if (ok) {
        for (int i = 0; i < params.size(); ++i)
            kept->bindValue(i, sql::bindValue(params[i]));
        ok = kept->exec();
    }
    if (!ok) {
        if (error)
            *error = describeSql(kept->lastError());
        c.statements->queries.remove(sql);
        return nullptr;
    }
    std::shared_ptr<QSqlQuery> q = kept;
    if (c.statements->queries.size() > 256) // SQL built anew each time: keep none of it
        c.statements->clear();
    return q;
}

QSqlQuery mustRun(const Conn &c, const QString &sql, const QVariantList &params = {})
{
    QSqlQuery q;
    QString error;
    if (!runQuery(c, q, sql, params, &error))
        throw Error(error);
    return q;
}

// Updates the row the update statement finds, or else inserts it. When
// another process inserted the same key meanwhile (the unique index refuses
// the second row), its row is updated instead.
void upsertRow(const Conn &c, const QString &update, const QVariantList &updateParams,
               const QString &insert, const QVariantList &insertParams)
{
    if (mustRun(c, update, updateParams).numRowsAffected() > 0)
        return;
    QSqlQuery q;
    QString error;
    if (runQuery(c, q, insert, insertParams, &error))
        return;
    if (mustRun(c, update, updateParams).numRowsAffected() == 0)
        throw Error(error);
}

QString stripBrackets(const QString &name)
{
    const QString n = name.trimmed();
    if (n.size() >= 2 && n.startsWith(QLatin1Char('[')) && n.endsWith(QLatin1Char(']')))
        return n.mid(1, n.size() - 2).trimmed();
    return n;
}

void checkColumnName(const QString &name)
{
    // Letters, digits, '_' and '.' only.
    const bool ok = !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
               (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
               c == QLatin1Char('.');
    });
    if (!ok)
        throw Error(QStringLiteral("Bad column name \"%1\"").arg(name));
}

// The record source behind every host record set: one query's rows, and for
// a set over one table the statements that add and save rows by ID.
class SqlSource final : public RecordSource {
public:
    SqlSource(Conn conn, QString table) : m_conn(std::move(conn)), m_table(std::move(table)) {}

    // Runs the query now and keeps its rows.
    bool runNow(const QString &query, const QVariantList &params, QString *error)
    {
        if (m_conn.postgres && !params.isEmpty()) {
            const std::shared_ptr<QSqlQuery> kept = runKept(m_conn, query, params, error);
            if (!kept)
                return false;
            if (kept->isSelect()) {
                readColumns(kept->record());
                while (kept->next())
                    m_rows.append(readRow(*kept));
                kept->finish();
            }
            m_fetched = true;
            return true;
        }
        return runFresh(query, params, error);
    }

    bool runFresh(const QString &query, const QVariantList &params, QString *error)
    {
        QSqlQuery q;
        if (!runQuery(m_conn, q, query, params, error))
            return false;
        if (q.isSelect()) {
            readColumns(q.record());
            while (q.next())
                m_rows.append(readRow(q));
        }
        m_fetched = true;
        return true;
    }

    // Reads only the column names; rows are read on first use.
    void openLazy()
    {
        QSqlQuery q = mustRun(m_conn, QStringLiteral("SELECT * FROM %1 WHERE 1 = 0").arg(m_table));
        readColumns(q.record());
        m_fetchSql = QStringLiteral("SELECT * FROM %1 ORDER BY ID").arg(m_table);
    }

    QStringList columns() override { return m_columns; }

    QList<QVariantList> fetch() override
    {
        if (!m_fetched) {
            m_fetched = true;
            QSqlQuery q = mustRun(m_conn, m_fetchSql);
            while (q.next())
                m_rows.append(readRow(q));
        }
        return std::exchange(m_rows, {});
    }

    bool updatable() const override { return !m_table.isEmpty(); }

    QVariant insert(const FieldValues &values) override
    {
        QStringList cols;
        QStringList marks;
        QVariantList params;
        for (const auto &[name, value] : values) {
            const QString n = stripBrackets(name);
            checkColumnName(n);
            cols << sql::quoteIdent(n, m_conn.postgres);
            marks << QStringLiteral("?");
            params << value;
        }
        QString stmt = cols.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(m_table)
                                      : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                            .arg(m_table, cols.join(QLatin1Char(',')),
                                                 marks.join(QLatin1Char(',')));
        if (m_conn.postgres)
            stmt += QStringLiteral(" RETURNING ID");
        if (params.isEmpty()) {
            QSqlQuery q = mustRun(m_conn, stmt);
            if (m_conn.postgres)
                return q.next() ? q.value(0) : QVariant();
            return q.lastInsertId();
        }
        // Rows added one after another with the same fields (a queue call's
        // recipients) share one prepared statement. One prepared before the
        // connection was opened again no longer runs: it is prepared anew.
        for (bool reused = stmt == m_insertSql;; reused = false) {
            if (!reused) {
                m_insertSql.clear();
                m_insert = QSqlQuery(m_conn.db());
                if (!m_conn.db().isOpen())
                    throw Error(QStringLiteral("The database connection is closed."));
                if (!m_insert.prepare(stmt))
                    throw Error(describeSql(m_insert.lastError()));
                m_insertSql = stmt;
            }
            for (int i = 0; i < params.size(); ++i)
                m_insert.bindValue(i, sql::bindValue(params[i]));
            if (m_insert.exec())
                break;
            const QString error = describeSql(m_insert.lastError());
            m_insertSql.clear();
            m_insert = QSqlQuery();
            if (!reused || !m_conn.db().isOpen())
                throw Error(error);
        }
        QVariant id;
        if (m_conn.postgres)
            id = m_insert.next() ? m_insert.value(0) : QVariant();
        else
            id = m_insert.lastInsertId();
        m_insert.finish();
        return id;
    }

    void update(const QVariant &id, const FieldValues &values) override
    {
        if (values.isEmpty())
            return;
        QStringList sets;
        QVariantList params;
        for (const auto &[name, value] : values) {
            const QString n = stripBrackets(name);
            checkColumnName(n);
            sets << sql::quoteIdent(n, m_conn.postgres) + QStringLiteral(" = ?");
            params << value;
        }
        params << id;
        QSqlQuery q = mustRun(m_conn,
                              QStringLiteral("UPDATE %1 SET %2 WHERE ID = ?")
                                  .arg(m_table, sets.join(QStringLiteral(", "))),
                              params);
        if (q.numRowsAffected() == 0)
            throw Error(QStringLiteral("The row with ID %1 of %2 no longer exists.")
                            .arg(RecordSet::text(id), m_table));
    }

private:
    void readColumns(const QSqlRecord &r)
    {
        m_columns.clear();
        for (int i = 0; i < r.count(); ++i)
            m_columns << r.fieldName(i);
    }
    QVariantList readRow(const QSqlQuery &q) const
    {
        QVariantList row;
        row.reserve(m_columns.size());
        for (int i = 0; i < m_columns.size(); ++i)
            row << q.value(i);
        return row;
    }

    Conn m_conn;
    QString m_table; // SQL name of the table saved to; empty: read-only
    QString m_fetchSql;
    QString m_insertSql; // the statement m_insert is prepared with
    QSqlQuery m_insert;
    QStringList m_columns;
    QList<QVariantList> m_rows;
    bool m_fetched = false;
};

double round2(double v)
{
    return std::round(v * 100.0) / 100.0;
}

// Owner-only modes: the catalogs hold the options (the server password among
// them) and the log names patients' doctors.
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kPrivateDir =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kOtherAccess =
    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

// Creates dir when it is missing (parents with the usual mode), the dir
// itself readable by its owner only. An existing dir is left as it is.
bool makePrivateDir(const QString &dir)
{
    if (QFileInfo(dir).isDir())
        return true;
    if (!QDir().mkpath(dir))
        return false;
    QFile::setPermissions(dir, kPrivateDir);
    return true;
}

// Takes away the access of other users from a file written by an earlier
// version with the usual mode (the owner's group keeps what it had). A
// link, or a file that is not this user's, is refused (Error).
void dropOtherAccess(const QString &path)
{
    safefile::makePrivate(path);
}

// Creates an empty file readable by its owner only, unless it exists.
void makePrivateFile(const QString &path)
{
    ::close(safefile::open(path, O_RDONLY, true));
    safefile::makePrivate(path);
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

namespace {

const QRegularExpression &urlPassword()
{
    static const QRegularExpression re(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^/?#@:\\s]*:)[^/?#@\\s]*@"));
    return re;
}

const QRegularExpression &keywordPassword()
{
    static const QRegularExpression re(
        QStringLiteral("(\\b(?:ssl)?password\\s*=\\s*)('(?:[^'\\\\]|\\\\.)*'?|[^&\\s;\"']*)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

} // namespace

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
    if (!QFileInfo::exists(o.configFile))
        return;
    QSettings s(o.configFile, QSettings::IniFormat);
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

    // Transactions, nested through savepoints (txDepth: how many are open).
    int txDepth = 0;
    void beginTx();
    void commitTx();
    void rollbackTx();

    void openConnection();
    void openSqlite();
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

// --- log file -------------------------------------------------------------

void ReferenceHost::Impl::writeLog(const QString &path, const QByteArray &line)
{
    if (o.readOnly)
        return;
    // Reopened when the path names another file now (moved away by log
    // rotation, or deleted), so lines never go to a file nobody reads.
    if (logFile.isOpen()) {
        struct stat named = {};
        struct stat held = {};
        if (logPath != path || ::lstat(QFile::encodeName(path).constData(), &named) != 0 ||
            ::fstat(logFile.handle(), &held) != 0 || named.st_ino != held.st_ino ||
            named.st_dev != held.st_dev)
            logFile.close();
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!logFile.isOpen()) {
            if (!QFileInfo(path).absoluteDir().exists())
                return;
            try {
                const int fd = safefile::open(path, O_WRONLY | O_APPEND, true);
                if (!logFile.open(fd, QIODevice::WriteOnly | QIODevice::Append,
                                  QFileDevice::AutoCloseHandle)) {
                    ::close(fd);
                    return;
                }
                logPath = path;
            } catch (const std::exception &e) {
                if (!logRefused)
                    std::fprintf(stderr, "zarkel: the log is not written: %s\n",
                                 qPrintable(describe(e)));
                logRefused = true;
                return;
            }
        }
        struct stat held = {};
        if (attempt > 0 || o.logMaxBytes <= 0 || ::fstat(logFile.handle(), &held) != 0 ||
            held.st_size == 0 || held.st_size + line.size() <= o.logMaxBytes)
            break;
        rotateLog(path);
        logFile.close();
    }
    logFile.write(line);
    logFile.flush();
}

void ReferenceHost::Impl::rotateLog(const QString &path)
{
    // Only the file this process holds is moved: another process may have
    // rotated it a moment ago.
    struct stat named = {};
    struct stat held = {};
    if (::lstat(QFile::encodeName(path).constData(), &named) != 0 ||
        ::fstat(logFile.handle(), &held) != 0 || named.st_ino != held.st_ino)
        return;
    // rename moves names, never what a link points to.
    constexpr int kKept = 3;
    for (int i = kKept - 1; i >= 1; --i)
        ::rename(QFile::encodeName(path + QStringLiteral(".%1").arg(i)).constData(),
                 QFile::encodeName(path + QStringLiteral(".%1").arg(i + 1)).constData());
    ::rename(QFile::encodeName(path).constData(),
             QFile::encodeName(path + QStringLiteral(".1")).constData());
}

// --- connection -----------------------------------------------------------

void ReferenceHost::Impl::beginTx()
{
    // SQLite: IMMEDIATE takes the write lock now (waiting for it as long as
    // the busy time-out allows), so a transaction that reads before it
    // writes is never refused halfway for a write made meanwhile.
    if (txDepth == 0) {
        mustRun(conn, conn.postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
        if (conn.postgres) {
            // A key lock held elsewhere for long ends the wait with an error,
            // as SQLite's busy time-out does.
            try {
                mustRun(conn, QStringLiteral("SET LOCAL lock_timeout = '10s'"));
            } catch (...) {
                QSqlQuery q;
                runQuery(conn, q, QStringLiteral("ROLLBACK"), {}, nullptr);
                throw;
            }
        }
    } else
        mustRun(conn, QStringLiteral("SAVEPOINT zarkel_tx%1").arg(txDepth));
    ++txDepth;
}

void ReferenceHost::Impl::commitTx()
{
    if (txDepth == 0)
        // None was begun, or the connection was made anew since (the
        // server rolled the work back).
        throw Error(QStringLiteral("No transaction to commit: the database connection was made "
                                   "anew and the transaction's work was rolled back"));
    if (txDepth > 1) {
        try {
            mustRun(conn, QStringLiteral("RELEASE SAVEPOINT zarkel_tx%1").arg(txDepth - 1));
        } catch (...) {
            rollbackTx();
            throw;
        }
        --txDepth;
        return;
    }
    try {
        mustRun(conn, QStringLiteral("COMMIT"));
    } catch (...) {
        // A refused COMMIT (SQLite: busy) leaves the transaction open.
        rollbackTx();
        throw;
    }
    txDepth = 0;
}

void ReferenceHost::Impl::rollbackTx()
{
    if (txDepth == 0)
        return;
    --txDepth;
    QSqlQuery q;
    if (txDepth == 0) {
        runQuery(conn, q, QStringLiteral("ROLLBACK"), {}, nullptr);
        return;
    }
    const QString sp = QStringLiteral("zarkel_tx%1").arg(txDepth);
    if (runQuery(conn, q, QStringLiteral("ROLLBACK TO SAVEPOINT %1").arg(sp), {}, nullptr))
        runQuery(conn, q, QStringLiteral("RELEASE SAVEPOINT %1").arg(sp), {}, nullptr);
}

void ReferenceHost::Impl::openConnection()
{
    conn.statements->clear();
    txDepth = 0;
    if (o.dbUrl.isEmpty())
        openSqlite();
    else
        openPostgres();
}

namespace {

// Puts an attached SQLite catalog in WAL mode (a file in it stays so).
bool walMode(const Conn &conn, const QString &catalog, QString *error)
{
    QSqlQuery q;
    if (!runQuery(conn, q, QStringLiteral("PRAGMA %1.journal_mode").arg(catalog), {}, error))
        return false;
    if (q.next() && q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0)
        return true;
    q = QSqlQuery();
    return runQuery(conn, q, QStringLiteral("PRAGMA %1.journal_mode = WAL").arg(catalog), {},
                    error);
}

} // namespace

void ReferenceHost::Impl::openSqliteReadOnly()
{
    const QString dir = QDir(dataDir()).absolutePath();
    if (!QFileInfo(dir).isDir())
        throw Error(QStringLiteral("The data dir %1 is not there").arg(dir));
    QSqlDatabase db = QSqlDatabase::contains(conn.name)
                          ? QSqlDatabase::database(conn.name, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn.name);
    if (!db.isValid())
        throw Error(QStringLiteral("The Qt SQLite driver (QSQLITE) is not available"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1")
                             .arg(std::max(0, o.busyTimeoutMs)));
    if (!db.open())
        throw Error(QStringLiteral("Cannot open SQLite: %1").arg(describeSql(db.lastError())));
    for (const QString &c : catalogs()) {
        const QString path = dir + QLatin1Char('/') + c + QStringLiteral(".db");
        if (!QFileInfo(path).isFile()) {
            db.close();
            throw Error(QStringLiteral("Catalog %1: %2 is not there (is the database "
                                       "installed?)")
                            .arg(c, path));
        }
        QUrl uri = QUrl::fromLocalFile(path);
        uri.setQuery(QStringLiteral("mode=ro"));
        QString error;
        QSqlQuery q;
        auto attach = [&](const QUrl &u) {
            return runQuery(conn, q, QStringLiteral("ATTACH DATABASE ? AS %1").arg(c),
                            {u.toString(QUrl::FullyEncoded)}, &error) &&
                   runQuery(conn, q, QStringLiteral("SELECT count(*) FROM %1.sqlite_master").arg(c),
                            {}, &error);
        };
        bool ok = attach(uri);
        // A WAL catalog that no writer has open has no shared-memory file,
        // and an account that cannot write the dir cannot make one: then
        // the file itself is the whole database.
        if (!ok && !QFileInfo::exists(path + QStringLiteral("-wal"))) {
            runQuery(conn, q, QStringLiteral("DETACH DATABASE %1").arg(c), {}, nullptr);
            uri.setQuery(QStringLiteral("mode=ro&immutable=1"));
            ok = attach(uri);
        }
        if (!ok) {
            db.close();
            throw Error(QStringLiteral("Catalog %1: cannot read %2: %3").arg(c, path, error));
        }
    }
}

void ReferenceHost::Impl::openSqlite()
{
    if (o.readOnly) {
        openSqliteReadOnly();
        return;
    }
    const QString dir = QDir(dataDir()).absolutePath();
    if (!makePrivateDir(dir))
        throw Error(QStringLiteral("Cannot create the data dir %1").arg(dir));
    // Other users could put links in place of the catalogs' files there.
    safefile::checkDirectory(dir);
    const QFileInfo dirInfo(dir);
    if (!dirInfo.isDir())
        throw Error(QStringLiteral("The data dir %1 is not a directory").arg(dir));
    // Check every catalog file before anything is created or attached, so a
    // bad data dir leaves nothing half-written.
    const bool dirWritable =
        dirInfo.isWritable() && QFileInfo(dir + QStringLiteral("/.")).isWritable();
    if (!dirWritable)
        throw Error(QStringLiteral("The data dir %1 is not writable").arg(dir));
    // A catalog file not there yet, or not yet in WAL mode (header bytes 18
    // and 19), is set up under a lock file, so that first starts at the same
    // moment do not refuse each other the switch to WAL.
    bool setUp = false;
    for (const QString &c : catalogs()) {
        const QString path = dir + QLatin1Char('/') + c + QStringLiteral(".db");
        QFileInfo fi(path);
        if (!fi.exists()) {
            setUp = true;
            continue;
        }
        if (fi.isSymLink())
            throw Error(QStringLiteral("Catalog %1: %2 is a symbolic link; nothing was written "
                                       "to it")
                            .arg(c, path));
        if (!fi.isFile())
            throw Error(QStringLiteral("Catalog %1: %2 is not a file").arg(c, path));
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            throw Error(
                QStringLiteral("Catalog %1: cannot read %2: %3").arg(c, path, f.errorString()));
        const QByteArray head = f.read(20);
        if (head.size() < 20 || head.at(18) != 2 || head.at(19) != 2)
            setUp = true;
        if (fi.size() > 0 && !head.startsWith(QByteArray("SQLite format 3\0", 16)))
            throw Error(QStringLiteral("Catalog %1: %2 is not a SQLite database (corrupt or "
                                       "another kind of file)")
                            .arg(c, path));
        if (!fi.isWritable())
            throw Error(QStringLiteral("Catalog %1: %2 is read-only").arg(c, path));
    }

    std::unique_ptr<QLockFile> setUpLock;
    if (setUp) {
        setUpLock = std::make_unique<QLockFile>(dir + QStringLiteral("/.setup.lock"));
        if (!setUpLock->tryLock(std::max(0, o.busyTimeoutMs)))
            throw Error(QStringLiteral("The data dir %1 is being set up by another process (lock "
                                       "file %2)")
                            .arg(dir, setUpLock->fileName()));
    }

    QSqlDatabase db = QSqlDatabase::contains(conn.name)
                          ? QSqlDatabase::database(conn.name, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn.name);
    if (!db.isValid())
        throw Error(QStringLiteral("The Qt SQLite driver (QSQLITE) is not available"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    db.setConnectOptions(
        QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(std::max(0, o.busyTimeoutMs)));
    if (!db.open())
        throw Error(QStringLiteral("Cannot open SQLite: %1").arg(describeSql(db.lastError())));
    for (const QString &c : catalogs()) {
        const QString path = dir + QLatin1Char('/') + c + QStringLiteral(".db");
        // SQLite gives its -wal and -shm files the mode of the database file.
        try {
            makePrivateFile(path);
            for (const char *side : {"-wal", "-shm", "-journal"})
                dropOtherAccess(path + QLatin1String(side));
        } catch (const Error &e) {
            db.close();
            throw Error(QStringLiteral("Catalog %1: %2").arg(c, e.description()));
        }
        QString error;
        QSqlQuery q;
        if (!runQuery(conn, q, QStringLiteral("ATTACH DATABASE ? AS %1").arg(c), {path}, &error) ||
            !walMode(conn, c, &error) ||
            !runQuery(conn, q, QStringLiteral("SELECT count(*) FROM %1.sqlite_master").arg(c), {},
                      &error)) {
            db.close();
            throw Error(QStringLiteral("Catalog %1: cannot open %2: %3").arg(c, path, error));
        }
    }
}

namespace {

// The database URL as given, with a password in it masked.
QString maskedUrl(const QString &text)
{
    return maskSecrets(text);
}

[[noreturn]] void badDbUrl(const QString &given, const QString &why)
{
    throw Error(QStringLiteral("Bad database URL \"%1\"%2: expected "
                               "postgresql://user@host[:port]/dbname, or "
                               "postgresql://user@localhost/dbname?host=/socket/dir[&port=N] for "
                               "a server on a local socket")
                    .arg(maskedUrl(given), why.isEmpty()
                                               ? QString()
                                               : QStringLiteral(" (") + why + QLatin1Char(')')));
}

// A port number of the URL: 1 to 65535.
int urlPort(const QString &given, const QString &text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        badDbUrl(given, QStringLiteral("port \"%1\" is not a number from 1 to 65535").arg(text));
    return port;
}

} // namespace

void ReferenceHost::Impl::openPostgres()
{
    const QUrl url(o.dbUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const QString dbName = url.path().mid(1);
    if (!url.isValid() ||
        (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres")))
        badDbUrl(o.dbUrl, {});
    if (dbName.isEmpty() || dbName.contains(QLatin1Char('/')))
        badDbUrl(o.dbUrl, QStringLiteral("no database name"));
    const QUrlQuery query(url);
    for (const auto &[key, value] : query.queryItems())
        if (key != QLatin1String("host") && key != QLatin1String("port") &&
            key != QLatin1String("sslmode") && key != QLatin1String("sslrootcert"))
            badDbUrl(o.dbUrl, QStringLiteral("unknown setting \"%1\"").arg(key));
    // Over TCP the server shows a certificate for its name, signed by the
    // authority of sslrootcert (or ~/.postgresql/root.crt), before it gets a
    // login or a password; sslmode= in the URL lowers that explicitly. (On a
    // Unix socket the client library uses no TLS.)
    static const QStringList sslModes = {QStringLiteral("verify-full"), QStringLiteral("verify-ca"),
                                         QStringLiteral("require"),     QStringLiteral("prefer"),
                                         QStringLiteral("allow"),       QStringLiteral("disable")};
    const QString sslMode =
        query.hasQueryItem(QStringLiteral("sslmode"))
            ? query.queryItemValue(QStringLiteral("sslmode"), QUrl::FullyDecoded)
            : QStringLiteral("verify-full");
    if (!sslModes.contains(sslMode))
        badDbUrl(o.dbUrl, QStringLiteral("sslmode \"%1\" is not one of %2")
                              .arg(sslMode, sslModes.join(QStringLiteral(", "))));
    QString tls = QStringLiteral(";sslmode=") + sslMode;
    if (query.hasQueryItem(QStringLiteral("sslrootcert"))) {
        const QString cert =
            query.queryItemValue(QStringLiteral("sslrootcert"), QUrl::FullyDecoded);
        if (!cert.startsWith(QLatin1Char('/')) || cert.contains(QLatin1Char(';')) ||
            cert.contains(QLatin1Char('\'')) || cert.contains(QLatin1Char('\\')))
            badDbUrl(o.dbUrl, QStringLiteral("sslrootcert must be an absolute file path without "
                                             "\";\", quotes or backslashes"));
        tls += QStringLiteral(";sslrootcert='") + cert + QLatin1Char('\'');
    }
    QString hostName = url.host();
    if (query.hasQueryItem(QStringLiteral("host")))
        hostName = query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
    int port = url.port(5432);
    if (query.hasQueryItem(QStringLiteral("port")))
        port = urlPort(o.dbUrl, query.queryItemValue(QStringLiteral("port")));
    QSqlDatabase db = QSqlDatabase::contains(conn.name)
                          ? QSqlDatabase::database(conn.name, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), conn.name);
    if (!db.isValid())
        throw Error(QStringLiteral("The Qt PostgreSQL driver (QPSQL) is not available"));
    db.setHostName(hostName);
    db.setPort(port);
    db.setDatabaseName(dbName);
    db.setUserName(url.userName(QUrl::FullyDecoded));
    db.setPassword(url.password(QUrl::FullyDecoded));
    db.setConnectOptions(QStringLiteral("connect_timeout=10") + tls);
    if (!db.open())
        throw Error(QStringLiteral("Cannot connect to PostgreSQL database %1 on %2 port %3: %4")
                        .arg(dbName, hostName.isEmpty() ? QStringLiteral("localhost") : hostName)
                        .arg(port)
                        .arg(describeSql(db.lastError())));
    QSqlQuery q;
    QString error;
    runQuery(conn, q, QStringLiteral("SET client_min_messages = warning"), {}, &error);
    if (o.readOnly)
        runQuery(conn, q, QStringLiteral("SET default_transaction_read_only = on"), {}, &error);
    else if (o.logFile.isEmpty())
        makePrivateDir(dataDir()); // for the log file
}

bool ReferenceHost::Impl::tableExists(const QString &catalog, const QString &table)
{
    QSqlQuery q =
        conn.postgres
            ? mustRun(conn,
                      QStringLiteral("SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = ? AND "
                                     "tablename = ?"),
                      {catalog.toLower(), table.toLower()})
            : mustRun(conn,
                      QStringLiteral("SELECT 1 FROM %1.sqlite_master WHERE type = 'table' AND "
                                     "lower(name) = lower(?)")
                          .arg(catalog),
                      {table});
    return q.next();
}

QStringList ReferenceHost::Impl::columnsOf(const QString &catalog, const QString &table)
{
    QSqlQuery q =
        conn.postgres
            ? mustRun(
                  conn,
                  QStringLiteral("SELECT column_name FROM information_schema.columns WHERE "
                                 "table_schema = ? AND table_name = ? ORDER BY ordinal_position"),
                  {catalog.toLower(), table.toLower()})
            : mustRun(conn, QStringLiteral("SELECT name FROM pragma_table_info(?, ?)"),
                      {table, catalog});
    QStringList cols;
    while (q.next())
        cols << q.value(0).toString();
    return cols;
}

void ReferenceHost::Impl::ensureTable(const QString &catalog, const QString &table,
                                      const QList<QPair<QString, QString>> &fields)
{
    const bool pg = conn.postgres;
    const QString sqlName = catalog + QLatin1Char('.') + table;
    if (!tableExists(catalog, table)) {
        QStringList cols;
        cols << (pg ? QStringLiteral("ID INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")
                    : QStringLiteral("ID INTEGER PRIMARY KEY AUTOINCREMENT"));
        cols << QStringLiteral("Name TEXT");
        for (const auto &[name, type] : fields) {
            if (name.compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0 ||
                name.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0)
                continue;
            cols << sql::quoteIdent(name, pg) + QLatin1Char(' ') + sqlType(type, pg);
        }
        mustRun(
            conn,
            QStringLiteral("CREATE TABLE %1 (%2)").arg(sqlName, cols.join(QStringLiteral(", "))));
        return;
    }
    const QStringList existing = columnsOf(catalog, table);
    auto has = [&](const QString &n) { return existing.contains(n, Qt::CaseInsensitive); };
    if (!has(QStringLiteral("Name")))
        mustRun(conn, QStringLiteral("ALTER TABLE %1 ADD COLUMN Name TEXT").arg(sqlName));
    for (const auto &[name, type] : fields) {
        if (has(name) || name.compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0)
            continue;
        mustRun(conn, QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                          .arg(sqlName, sql::quoteIdent(name, pg), sqlType(type, pg)));
    }
}

void ReferenceHost::Impl::createIndex(const QString &catalog, const QString &table,
                                      const QString &indexName, const QString &columnsSql,
                                      bool unique)
{
    const QString kind = unique ? QStringLiteral("UNIQUE INDEX") : QStringLiteral("INDEX");
    if (conn.postgres)
        mustRun(conn, QStringLiteral("CREATE %1 IF NOT EXISTS %2 ON %3.%4 (%5)")
                          .arg(kind, indexName, catalog, table, columnsSql));
    else
        mustRun(conn, QStringLiteral("CREATE %1 IF NOT EXISTS %2.%3 ON %4 (%5)")
                          .arg(kind, catalog, indexName, table, columnsSql));
}

bool ReferenceHost::Impl::hostTablesCurrent()
{
    // Every table, all in one query (which cannot fail, so it may run inside
    // a transaction on PostgreSQL), then the mark of their layout.
    QStringList terms;
    QVariantList params;
    for (const HostTable &t : kHostTables) {
        const QString catalog = *t.catalog ? QString::fromLatin1(t.catalog) : hostCatalog();
        const QString name = QString::fromLatin1(t.table);
        if (conn.postgres) {
            terms << QStringLiteral("(schemaname = ? AND tablename = ?)");
            params << catalog.toLower() << name.toLower();
        } else {
            terms << QStringLiteral("(SELECT count(*) FROM %1.sqlite_master WHERE type = 'table' "
                                    "AND lower(name) = lower(?))")
                         .arg(catalog);
            params << name;
        }
    }
    const QString sql = conn.postgres
                            ? QStringLiteral("SELECT count(*) FROM pg_catalog.pg_tables WHERE ") +
                                  terms.join(QStringLiteral(" OR "))
                            : QStringLiteral("SELECT ") + terms.join(QStringLiteral(" + "));
    QSqlQuery q;
    if (!runQuery(conn, q, sql, params, nullptr) || !q.next() ||
        q.value(0).toInt() != int(std::size(kHostTables)))
        return false;
    return runQuery(conn, q,
                    QStringLiteral("SELECT Mark FROM %1").arg(table(QStringLiteral("HostSchema"))),
                    {}, nullptr) &&
           q.next() && q.value(0).toString() == hostSchemaMark();
}

void ReferenceHost::Impl::lockLayout()
{
    // Processes that create tables, columns or indexes at the same moment
    // (two first starts on a new PostgreSQL database) take turns, so that
    // each finds what the other made instead of failing on it. SQLite's
    // write lock does the same there.
    if (conn.postgres && txDepth > 0)
        mustRun(conn, QStringLiteral("SELECT pg_advisory_xact_lock(hashtextextended('zarkel: table "
                                     "layout', 0))"));
}

void ReferenceHost::Impl::changeLayout(const std::function<void()> &change)
{
    conn.statements->clear();
    beginTx();
    try {
        lockLayout();
        change();
    } catch (...) {
        rollbackTx();
        throw;
    }
    commitTx();
}

void ReferenceHost::Impl::createHostTables()
{
    if (hostTablesCurrent())
        return;
    beginTx();
    try {
        lockLayout();
        // Another process may have made them while this one waited.
        if (hostTablesCurrent()) {
            commitTx();
            return;
        }
        if (conn.postgres)
            for (const QString &c : catalogs())
                mustRun(conn, QStringLiteral("CREATE SCHEMA IF NOT EXISTS %1").arg(c));
        for (const HostTable &t : kHostTables) {
            const QString catalog = *t.catalog ? QString::fromLatin1(t.catalog) : hostCatalog();
            const QString table = QString::fromLatin1(t.table);
            ensureTable(catalog, table, sql::parseSpec(QString::fromLatin1(t.spec), true));
            const QStringList indexes =
                QString::fromLatin1(t.indexes).split(QLatin1Char(';'), Qt::SkipEmptyParts);
            for (const QString &ix : indexes) {
                const QString name = ix.section(QLatin1Char(':'), 0, 0);
                QStringList cols;
                for (const QString &col : ix.section(QLatin1Char(':'), 1).split(QLatin1Char(',')))
                    cols << sql::quoteIdent(col, conn.postgres);
                createIndex(catalog, table, name, cols.join(QLatin1Char(',')), false);
            }
        }
        for (const KeyValueTable *kv : {&kOptions, &kWinSettings})
            createIndex(hostCatalog(), QString::fromLatin1(kv->table),
                        QString::fromLatin1(kv->table) + QStringLiteral("_byKey"),
                        QStringLiteral("lower(%1), lower(%2)")
                            .arg(QLatin1String(kv->sectionColumn), QLatin1String(kv->keyColumn)),
                        true);
        createIndex(hostCatalog(), QStringLiteral("WindowSize"),
                    QStringLiteral("WindowSize_byName"), QStringLiteral("lower(WindowName)"), true);
        createIndex(hostCatalog(), QStringLiteral("ModuleSetting"),
                    QStringLiteral("ModuleSetting_byName"), QStringLiteral("lower(ModuleName)"),
                    true);
        mustRun(conn, QStringLiteral("DELETE FROM %1").arg(table(QStringLiteral("HostSchema"))));
        mustRun(conn,
                QStringLiteral("INSERT INTO %1 (Name, Mark) VALUES (?, ?)")
                    .arg(table(QStringLiteral("HostSchema"))),
                {QStringLiteral("host tables"), hostSchemaMark()});
    } catch (...) {
        rollbackTx();
        throw;
    }
    commitTx();
}

// --- key/value stores --------------------------------------------------------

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
        const std::shared_ptr<QSqlQuery> q = runKept(conn, sql, {section, key}, &error);
        if (!q)
            throw Error(error);
        const bool found = q->next();
        if (found)
            *value = q->value(0).toString();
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
    if (mustRun(conn, update, {value, section, key}).numRowsAffected() > 0)
        return;
    QSqlQuery q;
    QString error;
    if (runQuery(conn, q,
                 QStringLiteral("INSERT INTO %1 (Name, %2, %3, %4) VALUES (?, ?, ?, ?)")
                     .arg(table(QLatin1String(t.table)), QLatin1String(t.sectionColumn),
                          QLatin1String(t.keyColumn), QLatin1String(t.valueColumn)),
                 {key, section, key, value}, &error))
        return;
    // Another process wrote the key meanwhile: the unique index refused the
    // second row, so the update finds it now.
    if (mustRun(conn, update, {value, section, key}).numRowsAffected() == 0)
        throw Error(error);
}

// --- billing -------------------------------------------------------------------

std::optional<QList<ReferenceHost::Impl::BillLine>>
ReferenceHost::Impl::billLines(const QString &idNum)
{
    QSqlQuery q =
        mustRun(conn,
                QStringLiteral("SELECT DRCR, RevenueID, Amount FROM Billing.tbBillDailyBill WHERE "
                               "idnum = ?"),
                {idNum});
    QList<BillLine> lines;
    while (q.next())
        lines.append({q.value(0).toString().trimmed().toUpper(), q.value(1).toString().trimmed(),
                      q.value(2).toDouble()});
    if (lines.isEmpty())
        return std::nullopt;
    return lines;
}

namespace {
bool isPaymentCode(const QString &revenue)
{
    return revenue.compare(QLatin1String("PY"), Qt::CaseInsensitive) == 0 ||
           revenue.compare(QLatin1String("DP"), Qt::CaseInsensitive) == 0;
}
} // namespace

// --- ReferenceHost ---------------------------------------------------------------

ReferenceHost::ReferenceHost(HostOptions options) : d(std::make_unique<Impl>())
{
    d->o = std::move(options);
    if (d->o.name.isEmpty())
        d->o.name = QStringLiteral("HIS");
    if (d->o.configFile.isEmpty())
        d->o.configFile = defaultConfigFile();
    d->conn.postgres = !d->o.dbUrl.isEmpty();
    d->conn.name = d->o.connectionName.isEmpty()
                       ? QStringLiteral("zarkel-host-%1").arg(++g_connectionCounter)
                       : d->o.connectionName;
}

ReferenceHost::~ReferenceHost()
{
    d->conn.statements->clear();
    if (QSqlDatabase::contains(d->conn.name)) {
        {
            QSqlDatabase db = QSqlDatabase::database(d->conn.name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(d->conn.name);
    }
}

void ReferenceHost::open()
{
    if (!sql::isIdentifier(d->o.name))
        throw Error(QStringLiteral("The host name \"%1\" cannot name a catalog: use letters, "
                                   "digits and '_'")
                        .arg(d->o.name));
    const QStringList cats = d->catalogs();
    for (int i = 0; i < cats.size() - 1; ++i)
        if (cats[i].compare(d->o.name, Qt::CaseInsensitive) == 0)
            throw Error(
                QStringLiteral("The host name \"%1\" is one of the fixed catalogs").arg(d->o.name));
    d->openConnection();
    if (d->o.readOnly) {
        d->opened = true;
        return;
    }
    dropOtherAccess(logFilePath());
    try {
        d->createHostTables();
    } catch (const Error &e) {
        Disconnect();
        throw Error(QStringLiteral("Cannot create the host's tables: %1").arg(e.description()));
    }
    d->opened = true;
}

bool ReferenceHost::isOpen() const
{
    return d->opened && d->conn.db().isOpen();
}
QSqlDatabase ReferenceHost::connection() const
{
    return d->conn.db();
}
bool ReferenceHost::isPostgres() const
{
    return d->conn.postgres;
}
const HostOptions &ReferenceHost::options() const
{
    return d->o;
}
QStringList ReferenceHost::catalogs() const
{
    return d->catalogs();
}

bool ReferenceHost::hasTable(const QString &table)
{
    const QString sqlName = sqlTableName(table);
    return d->tableExists(sqlName.section(QLatin1Char('.'), 0, 0),
                          sqlName.section(QLatin1Char('.'), 1));
}

QList<QPair<QString, QString>> ReferenceHost::columnTypes(const QString &table)
{
    const QString sqlName = sqlTableName(table);
    const QString catalog = sqlName.section(QLatin1Char('.'), 0, 0);
    const QString name = sqlName.section(QLatin1Char('.'), 1);
    QSqlQuery q =
        d->conn.postgres
            ? mustRun(
                  d->conn,
                  QStringLiteral("SELECT column_name, data_type FROM information_schema.columns "
                                 "WHERE table_schema = ? AND table_name = ? ORDER BY "
                                 "ordinal_position"),
                  {catalog.toLower(), name.toLower()})
            : mustRun(d->conn, QStringLiteral("SELECT name, type FROM pragma_table_info(?, ?)"),
                      {name, catalog});
    QList<QPair<QString, QString>> out;
    while (q.next())
        out.append({q.value(0).toString(), q.value(1).toString().toLower()});
    return out;
}

QString ReferenceHost::sqlTableName(const QString &table, const QString &defaultCatalog) const
{
    static const QRegularExpression qualified(
        QStringLiteral(
            "^\\s*([A-Za-z_][A-Za-z0-9_]*)\\.(?:dbo\\.|\\.)?([A-Za-z_][A-Za-z0-9_]*)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    QString catalog;
    QString name;
    const auto m = qualified.match(table);
    if (m.hasMatch()) {
        catalog = m.captured(1);
        name = m.captured(2);
    } else if (sql::isIdentifier(table.trimmed()) && !defaultCatalog.isEmpty()) {
        catalog = defaultCatalog;
        name = table.trimmed();
    } else {
        throw Error(QStringLiteral("Bad table name \"%1\": expected Catalog.Table").arg(table));
    }
    const QString canonical = d->canonicalCatalog(catalog);
    if (canonical.isEmpty())
        throw Error(QStringLiteral("Unknown catalog \"%1\" in table name \"%2\" (catalogs: %3)")
                        .arg(catalog, table, d->catalogs().join(QStringLiteral(", "))));
    return canonical + QLatin1Char('.') + name;
}

void ReferenceHost::setClock(std::function<QDateTime()> clock)
{
    d->clock = std::move(clock);
}
void ReferenceHost::setLogSink(std::function<void(const QString &, bool)> sink)
{
    d->sink = std::move(sink);
}
void ReferenceHost::setLogToStderr(bool on)
{
    d->o.logToStderr = on;
}
void ReferenceHost::setStaff(const QString &staffId, bool allowAdmin)
{
    d->o.staffId = staffId;
    d->o.staffAllowAdmin = allowAdmin;
}
void ReferenceHost::setCompanyName(const QString &companyName)
{
    d->o.companyName = companyName;
}
void ReferenceHost::setBeepHook(std::function<void(int, int)> beep)
{
    d->beep = std::move(beep);
}
void ReferenceHost::setWindowHandler(std::function<void(QObject *&)> showWindow)
{
    d->showWindow = std::move(showWindow);
}
void ReferenceHost::setBrowseHandler(std::function<void(const BrowseRequest &)> browse)
{
    d->browse = std::move(browse);
}
void ReferenceHost::setDBUtilsHandler(std::function<void(clsThisClass *&)> dbUtils)
{
    d->dbUtils = std::move(dbUtils);
}
std::function<void(const BrowseRequest &)> ReferenceHost::browseHandler() const
{
    return d->browse;
}

QString ReferenceHost::logFilePath() const
{
    if (!d->o.logFile.isEmpty())
        return d->o.logFile;
    return d->dataDir() + QStringLiteral("/zarkel.log");
}

// --- Program ---------------------------------------------------------------------

void ReferenceHost::addlog(const QString &text, bool flagged)
{
    // One line: the moment, the flag, the text with its line breaks as " | ".
    QString line;
    line.reserve(text.size() + 24);
    line += now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    line += flagged ? QLatin1String(" ! ") : QLatin1String("   ");
    const qsizetype textStart = line.size();
    line += text;
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) {
        QString oneLine = text;
        oneLine.replace(QStringLiteral("\r\n"), QStringLiteral(" | "));
        oneLine.replace(QLatin1Char('\n'), QStringLiteral(" | "));
        oneLine.replace(QLatin1Char('\r'), QStringLiteral(" | "));
        line.truncate(textStart);
        line += oneLine;
    }
    line += QLatin1Char('\n');
    const QByteArray bytes = line.toUtf8();
    d->writeLog(logFilePath(), bytes);
    if (d->o.logToStderr) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }
    if (d->sink)
        d->sink(text, flagged);
}

void ReferenceHost::showwindow(QObject *&window)
{
    if (!d->showWindow)
        throw Error(QStringLiteral("No desktop is available to show a window."));
    d->showWindow(window);
}

QString ReferenceHost::staffid()
{
    return d->o.staffId;
}
bool ReferenceHost::staffallowadmin()
{
    return d->o.staffAllowAdmin;
}
QString ReferenceHost::Name()
{
    return d->o.name;
}
QString ReferenceHost::CompanyName()
{
    return d->o.companyName;
}
BrowseRequest ReferenceHost::Browse()
{
    return BrowseRequest();
}

void ReferenceHost::newbrowse(const BrowseRequest &request)
{
    if (!d->browse)
        throw Error(QStringLiteral("No desktop is available for the browse window of %1.")
                        .arg(request.PropTable));
    d->browse(request);
}

// --- HostDatabase ------------------------------------------------------------------

bool ReferenceHost::opentablesql(RecordSet &rs, const QString &query, const QVariantList &params)
{
    rs.close();
    const QString text = sql::rewriteQuery(query, d->conn.postgres);
    QString table = sql::singleTableOf(text);
    if (!table.isEmpty()) {
        try {
            table = sqlTableName(table);
        } catch (const Error &) {
            table.clear();
        }
    }
    auto source = std::make_shared<SqlSource>(d->conn, table);
    QString error;
    if (!source->runNow(text, params, &error)) {
        d->lastQueryError = error;
        addlog(QStringLiteral("Query failed: %1 [%2]").arg(error, query.simplified()));
        return false;
    }
    rs.open(std::move(source));
    return true;
}

QString ReferenceHost::lastQueryError() const
{
    return d->lastQueryError;
}

QString ReferenceHost::sqlDialect() const
{
    return d->conn.postgres ? QStringLiteral("postgresql") : QStringLiteral("sqlite");
}

void ReferenceHost::opentable(RecordSet &rs, const QString &table)
{
    rs.close();
    auto source = std::make_shared<SqlSource>(d->conn, sqlTableName(table));
    source->openLazy();
    rs.open(std::move(source));
}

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
    return d->readKeyValue(kWinSettings, section, key, &v) ? v : defaultValue;
}

void ReferenceHost::winsavesetting(const QString &section, const QString &key, const QString &value)
{
    d->writeKeyValue(kWinSettings, section, key, value);
}

namespace {
QString windowNameOf(const QObject *window)
{
    const QString n = window->objectName();
    return n.isEmpty() ? QString::fromLatin1(window->metaObject()->className()) : n;
}
} // namespace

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
    if (w <= 0 || h <= 0)
        return false;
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

void ReferenceHost::MakeTable(const QString &moduleName, const QString &table,
                              const QString &fieldSpec)
{
    const QString catalog = d->canonicalCatalog(moduleName);
    if (catalog.isEmpty())
        throw Error(QStringLiteral("Unknown catalog \"%1\" for table %2").arg(moduleName, table));
    const QString sqlName = sqlTableName(table, catalog);
    const auto fields = parseFieldSpec(fieldSpec);
    const QString cat = sqlName.section(QLatin1Char('.'), 0, 0);
    const QString name = sqlName.section(QLatin1Char('.'), 1);
    d->changeLayout([&] { d->ensureTable(cat, name, fields); });
}

void ReferenceHost::addfield(const QString &table, const QString &field, const QString &type)
{
    const QString sqlName = sqlTableName(table);
    const QString name = stripBrackets(field);
    checkColumnName(name);
    const QString columnType = sqlType(type, d->conn.postgres);
    const QString cat = sqlName.section(QLatin1Char('.'), 0, 0);
    const QString t = sqlName.section(QLatin1Char('.'), 1);
    d->changeLayout([&] {
        if (!d->tableExists(cat, t))
            throw Error(QStringLiteral("Table %1 does not exist").arg(sqlName));
        if (d->columnsOf(cat, t).contains(name, Qt::CaseInsensitive))
            return;
        mustRun(d->conn, QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                             .arg(sqlName, sql::quoteIdent(name, d->conn.postgres), columnType));
    });
}

void ReferenceHost::MakeIndex(const QString &table, const QString &indexName,
                              const QString &columns)
{
    const QString sqlName = sqlTableName(table);
    if (!sql::isIdentifier(indexName))
        throw Error(QStringLiteral("Bad index name \"%1\"").arg(indexName));
    QStringList cols;
    for (const QString &c : columns.split(QLatin1Char(','))) {
        const QString n = stripBrackets(c);
        checkColumnName(n);
        cols << sql::quoteIdent(n, d->conn.postgres);
    }
    d->changeLayout([&] {
        d->createIndex(sqlName.section(QLatin1Char('.'), 0, 0),
                       sqlName.section(QLatin1Char('.'), 1), indexName,
                       cols.join(QStringLiteral(", ")), false);
    });
}

void ReferenceHost::converttable(const QString &table, clsThisClass &module)
{
    // Tables are kept in their current layout by MakeTable and addfield, so
    // there is nothing to rewrite; the conversion only requires the table.
    const QString sqlName = sqlTableName(table, clsThisClass::ModuleName());
    (void)module;
    if (!d->tableExists(sqlName.section(QLatin1Char('.'), 0, 0),
                        sqlName.section(QLatin1Char('.'), 1)))
        throw Error(QStringLiteral("Table %1 does not exist").arg(sqlName));
}

void ReferenceHost::SaveModuleSettings(clsThisClass &module)
{
    const QString t = d->table(QStringLiteral("ModuleSetting"));
    const QString name = clsThisClass::ModuleName();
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
    return q.next() ? q.value(0).toInt() : 0;
}

void ReferenceHost::ShowDBUtils(clsThisClass *&module)
{
    if (!d->dbUtils)
        throw Error(QStringLiteral("No desktop is available for the database utilities."));
    d->dbUtils(module);
}

bool ReferenceHost::Connect()
{
    // A transaction in progress is kept: opening the connection again would
    // undo its work behind its back (the central server's check asks for a
    // connect in the middle of a queue call made inside one).
    if (d->txDepth > 0 && d->conn.db().isOpen())
        return true;
    Disconnect();
    try {
        d->openConnection();
        return true;
    } catch (const Error &e) {
        addlog(e.description(), true);
        return false;
    }
}

void ReferenceHost::Disconnect()
{
    d->conn.statements->clear();
    d->txDepth = 0;
    if (QSqlDatabase::contains(d->conn.name)) {
        QSqlDatabase db = QSqlDatabase::database(d->conn.name, false);
        db.close();
    }
}

void ReferenceHost::LockKey(const QString &key)
{
    if (!d->conn.postgres || d->txDepth == 0)
        return;
    mustRun(d->conn, QStringLiteral("SELECT pg_advisory_xact_lock(hashtextextended(?, 0))"), {key});
}

// Billing rule (docs/HOST.md): DRCR 'D' lines are charges, 'C' lines credits,
// 'P' lines professional fees. Credits with RevenueID PY (payment) or DP
// (deposit) are payments; every other credit is a discount or adjustment.
std::optional<double> ReferenceHost::ComputeHospitalBill(const QString &idNum)
{
    const auto lines = d->billLines(idNum);
    if (!lines)
        return std::nullopt;
    double total = 0;
    for (const auto &l : *lines) {
        if (l.drcr == QLatin1String("D"))
            total += l.amount;
        else if (l.drcr == QLatin1String("C") && !isPaymentCode(l.revenue))
            total -= l.amount;
    }
    return round2(total);
}

std::optional<double> ReferenceHost::ComputeMedicalFee(const QString &idNum)
{
    const auto lines = d->billLines(idNum);
    if (!lines)
        return std::nullopt;
    double total = 0;
    for (const auto &l : *lines)
        if (l.drcr == QLatin1String("P"))
            total += l.amount;
    return round2(total);
}

std::optional<double> ReferenceHost::ComputeTotalPayment(const QString &idNum)
{
    const auto lines = d->billLines(idNum);
    if (!lines)
        return std::nullopt;
    double total = 0;
    for (const auto &l : *lines)
        if (l.drcr == QLatin1String("C") && isPaymentCode(l.revenue))
            total -= l.amount;
    return round2(total) + 0.0; // no negative zero
}

// --- HostUtils -------------------------------------------------------------------

QString ReferenceHost::getword(QString &text, const QString &separator)
{
    const qsizetype at = separator.isEmpty() ? -1 : text.indexOf(separator);
    if (at < 0) {
        QString word = text;
        text.clear();
        return word;
    }
    const QString word = text.left(at);
    text.remove(0, at + separator.size());
    return word;
}

void ReferenceHost::addtoformula(QString &text, const QString &item, const QString &separator)
{
    if (text.isEmpty())
        text = item;
    else
        text += separator + item;
}

QString ReferenceHost::Formatdate(const QDateTime &moment)
{
    return QLocale::c().toString(moment, QStringLiteral("M/d/yyyy"));
}

QString ReferenceHost::formattime(const QDateTime &moment)
{
    return QLocale::c().toString(moment, QStringLiteral("h:mm:ss AP"));
}

QDateTime ReferenceHost::parseDateTime(const QString &text)
{
    const QString t = text.simplified().toUpper();
    static const char *const formats[] = {"M/d/yyyy h:mm:ss AP", "M/d/yyyy h:mm AP", "M/d/yyyy",
                                          "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd"};
    for (const char *f : formats) {
        const QDateTime dt = QLocale::c().toDateTime(t, QLatin1String(f));
        if (dt.isValid())
            return dt;
    }
    return {};
}

QDateTime ReferenceHost::now()
{
    return d->clock ? d->clock() : QDateTime::currentDateTime();
}

QString ReferenceHost::Full_Name(const QString &lastName, const QString &firstName,
                                 const QString &middleName)
{
    const QString last = lastName.simplified().toUpper();
    const QString first = firstName.simplified();
    const QString middle = middleName.simplified();
    QString name = last;
    QString given = first;
    if (!middle.isEmpty())
        given += (given.isEmpty() ? QString() : QStringLiteral(" ")) + middle.left(1).toUpper() +
                 QLatin1Char('.');
    if (!given.isEmpty())
        name += (name.isEmpty() ? QString() : QStringLiteral(", ")) + given;
    return name;
}

void ReferenceHost::beep(int frequencyHz, int durationMs)
{
    if (d->beep)
        d->beep(frequencyHz, durationMs);
}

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

bool ReferenceHost::BeginTrans()
{
    d->beginTx();
    return true;
}

void ReferenceHost::CommitTrans()
{
    d->commitTx();
}

void ReferenceHost::RollbackTrans()
{
    d->rollbackTx();
}

void ReferenceHost::exec(const QString &sqlText, const QVariantList &params)
{
    mustRun(d->conn, sql::rewriteQuery(sqlText, d->conn.postgres), params);
}

} // namespace zarkel::host
