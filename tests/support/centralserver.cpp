/*
 * Keeps one PostgreSQL database named zarkel for tests that need a central server, and can make it
 * vanish and return. Work on whole databases (drop, create, rename) goes through short-lived
 * connections to the postgres maintenance database, while statements of the tests run over one
 * named connection held by the object. Construction rebuilds the database and sets either the
 * ready flag or a skip reason. SQL failures surface as Error exceptions, which the constructor
 * turns into a test failure.
 */
#include "support/centralserver.h"

#include "core/error.h"
#include "queue/central.h"
#include "support/testhost.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace zarkel::test {

namespace {

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

// Without parameters the text goes straight to exec, so it is not parsed for placeholders; with
// them, values bind by position, the first to the first question mark.
void run(QSqlDatabase db, const QString &sql, const QVariantList &params = {})
{
    QSqlQuery q(db);
    bool ok = false;
    if (params.isEmpty()) {
        ok = q.exec(sql);
    } else {
        if (!q.prepare(sql))
            throw Error(q.lastError().text());
        for (const QVariant &p : params)
            q.addBindValue(p);
        ok = q.exec();
    }
    if (!ok)
        throw Error(sql + QStringLiteral(": ") + q.lastError().text());
}

// Runs sql on the maintenance database.
void admin(const QString &sql)
{
    // The unique name keeps this connection apart from others in Qt's global registry. The inner
    // block ends the database handle and the query before removeDatabase, which warns about a
    // connection still in use when handles remain.
    const QString name = QStringLiteral("central-admin-") + QUuid::createUuid().toString();
    {
        QSqlDatabase db = pgConnection(name, QStringLiteral("postgres"));
        if (!db.open())
            throw Error(db.lastError().text());
        QSqlQuery q(db);
        if (!q.exec(sql))
            throw Error(sql + QStringLiteral(": ") + q.lastError().text());
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

CentralServer::CentralServer(bool install)
{
    ensureApp();
    if (!postgresAvailable()) {
        m_skip = QStringLiteral("no PostgreSQL test server (ZARKEL_TEST_PGHOST unset)");
        if (postgresRequired())
            ADD_FAILURE() << "ZARKEL_REQUIRE_PG=1 but no PostgreSQL test server";
        return;
    }
    try {
        // A run that ended between goDown and comeBack leaves zarkel_down behind, and a later
        // rename to that name would then fail. FORCE ends sessions still connected, which would
        // otherwise block the drop.
        admin(QStringLiteral("DROP DATABASE IF EXISTS zarkel_down WITH (FORCE)"));
        admin(QStringLiteral("DROP DATABASE IF EXISTS zarkel WITH (FORCE)"));
        admin(QStringLiteral("CREATE DATABASE zarkel"));
        m_connection = QStringLiteral("central-") + QUuid::createUuid().toString();
        QSqlDatabase c = pgConnection(m_connection, QStringLiteral("zarkel"));
        if (!c.open())
            throw Error(c.lastError().text());
        if (install)
            for (const QString &sql : central::SchemaStatements())
                run(c, sql);
        // Set last, so an exception in any step above leaves the server not ready with its text in
        // m_skip.
        m_ready = true;
    } catch (const std::exception &e) {
        m_skip = describe(e);
        ADD_FAILURE() << "central server: " << m_skip.toStdString();
    }
}

CentralServer::~CentralServer()
{
    // The name is still empty when setup was skipped or failed before the connection was made.
    if (!m_connection.isEmpty()) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

QString CentralServer::address() const
{
    return env("ZARKEL_TEST_PGHOST");
}
QString CentralServer::port() const
{
    return env("ZARKEL_TEST_PGPORT");
}
QString CentralServer::user() const
{
    return env("ZARKEL_TEST_PGUSER");
}

void CentralServer::configure(clsThisClass &module) const
{
    module.ServerURL = address();
    module.DBPort = port();
    module.ServerUser = user();
    module.ServerPassword.clear();
}

QSqlDatabase CentralServer::db()
{
    // The false argument fetches the connection without opening it. After goDown closed it, the
    // first call following comeBack reopens it here; a call in between throws, as no database has
    // that name.
    QSqlDatabase c = QSqlDatabase::database(m_connection, false);
    if (!c.isOpen() && !c.open())
        throw Error(c.lastError().text());
    return c;
}

void CentralServer::exec(const QString &sql, const QVariantList &params)
{
    run(db(), sql, params);
}

QVariant CentralServer::scalar(const QString &sql, const QVariantList &params)
{
    const QVariantList c = column(sql, params);
    return c.isEmpty() ? QVariant() : c.first();
}

QVariantList CentralServer::column(const QString &sql, const QVariantList &params)
{
    QSqlQuery q(db());
    if (!q.prepare(sql))
        throw Error(q.lastError().text());
    for (const QVariant &p : params)
        q.addBindValue(p);
    if (!q.exec())
        throw Error(sql + QStringLiteral(": ") + q.lastError().text());
    QVariantList out;
    while (q.next())
        out << q.value(0);
    return out;
}

void CentralServer::goDown()
{
    // PostgreSQL refuses to rename a database that has sessions, so the test's own connection
    // closes first and the others are terminated before the rename.
    QSqlDatabase::database(m_connection, false).close();
    // Open sessions are cut, as they are when a server goes away.
    admin(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
                         "'zarkel' AND pid <> pg_backend_pid()"));
    admin(QStringLiteral("ALTER DATABASE zarkel RENAME TO zarkel_down"));
}

void CentralServer::comeBack()
{
    admin(QStringLiteral("ALTER DATABASE zarkel_down RENAME TO zarkel"));
}

} // namespace zarkel::test
