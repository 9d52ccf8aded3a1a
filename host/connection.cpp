// The connection and the table layout of the reference host: opening
// SQLite (one file per catalog, attached to one connection, in WAL mode) or
// PostgreSQL (one schema per catalog; the URL and its TLS settings), the
// catalogs and table names, the host's tables and the mark of their layout,
// MakeTable/addfield/MakeIndex under changeLayout, the transactions
// (nested through savepoints) and key locks, and the modes of the data dir
// and catalog files.

#include "core/error.h"
#include "core/serveraddress.h"
#include "host/hostsql.h"
#include "host/referencehost_p.h"
#include "host/safefile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <unistd.h>

namespace zarkel::host {

namespace {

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

// Owner-only modes: the catalogs hold the options (the server password among
// them) and the log names patients' doctors.
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kPrivateDir =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kOtherAccess =
    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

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

// The connection the catalogs are attached to: an in-memory database,
// opened with the busy time-out (and extra driver options before it).
QSqlDatabase ReferenceHost::Impl::openSqliteConnection(const QString &extraOptions)
{
    QSqlDatabase db = QSqlDatabase::contains(conn.name)
                          ? QSqlDatabase::database(conn.name, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn.name);
    if (!db.isValid())
        throw Error(QStringLiteral("The Qt SQLite driver (QSQLITE) is not available"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    db.setConnectOptions(
        extraOptions + QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(std::max(0, o.busyTimeoutMs)));
    if (!db.open())
        throw Error(QStringLiteral("Cannot open SQLite: %1").arg(describeSql(db.lastError())));
    return db;
}

void ReferenceHost::Impl::openSqliteReadOnly()
{
    const QString dir = QDir(dataDir()).absolutePath();
    if (!QFileInfo(dir).isDir())
        throw Error(QStringLiteral("The data dir %1 is not there").arg(dir));
    QSqlDatabase db = openSqliteConnection(QStringLiteral("QSQLITE_OPEN_URI;"));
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

    QSqlDatabase db = openSqliteConnection();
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
    const QString sslMode =
        query.hasQueryItem(QStringLiteral("sslmode"))
            ? query.queryItemValue(QStringLiteral("sslmode"), QUrl::FullyDecoded)
            : QStringLiteral("verify-full");
    if (!sslModes().contains(sslMode))
        badDbUrl(o.dbUrl, QStringLiteral("sslmode \"%1\" is not one of %2")
                              .arg(sslMode, sslModes().join(QStringLiteral(", "))));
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

} // namespace zarkel::host
