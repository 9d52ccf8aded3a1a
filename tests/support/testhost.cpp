/*
 * Gives each test an opened reference host on data of its own: files in a temporary directory for
 * SQLite, or a new database made through a shared maintenance connection for PostgreSQL. The host
 * is constructed on the options, wired to the test's clock and log, and only then opened, so
 * opening already runs on the test's time. HostTest makes one such object per case and turns a
 * host that could not be made for want of a server into a skip or, when the server is required, a
 * failure.
 */
#include "support/testhost.h"

#include "core/error.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <atomic>

namespace zarkel::test {

namespace {

QString pgEnv(const char *name)
{
    return qEnvironmentVariable(name);
}

std::atomic<int> g_counter{0};

// The server's maintenance connection, for CREATE and DROP DATABASE.
QSqlDatabase adminConnection()
{
    const QString name = QStringLiteral("zarkel-test-admin");
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isOpen() || db.open())
            return db;
        return db;
    }
    // The connection may come back closed; the constructor tests isOpen() and reports its
    // lastError().
    QSqlDatabase db = pgConnection(name, QStringLiteral("postgres"));
    db.open();
    return db;
}

QString pgUrl(const QString &database)
{
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setUserName(pgEnv("ZARKEL_TEST_PGUSER"));
    const QString host = pgEnv("ZARKEL_TEST_PGHOST");
    const int port = pgEnv("ZARKEL_TEST_PGPORT").toInt();
    url.setPath(QLatin1Char('/') + database);
    if (host.startsWith(QLatin1Char('/'))) {
        url.setHost(QStringLiteral("localhost"));
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("host"), host);
        url.setQuery(q);
    } else {
        url.setHost(host);
    }
    // An unset or unreadable port converts to 0 and is left out of the URL.
    if (port > 0)
        url.setPort(port);
    return url.toString();
}

} // namespace

std::vector<Backend> backends()
{
    return {Backend::SQLite, Backend::PostgreSQL};
}

std::string backendName(const ::testing::TestParamInfo<Backend> &info)
{
    return info.param == Backend::SQLite ? "SQLite" : "PostgreSQL";
}

bool postgresAvailable()
{
    return !pgEnv("ZARKEL_TEST_PGHOST").isEmpty() && !pgEnv("ZARKEL_TEST_PGPORT").isEmpty() &&
           !pgEnv("ZARKEL_TEST_PGUSER").isEmpty();
}

bool postgresRequired()
{
    return qEnvironmentVariable("ZARKEL_REQUIRE_PG") == QLatin1String("1");
}

QSqlDatabase pgConnection(const QString &name, const QString &database)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(pgEnv("ZARKEL_TEST_PGHOST"));
    db.setPort(pgEnv("ZARKEL_TEST_PGPORT").toInt());
    db.setUserName(pgEnv("ZARKEL_TEST_PGUSER"));
    db.setDatabaseName(database);
    // Keeps the server from sending notices, such as the one for a DROP ... IF EXISTS that finds
    // nothing.
    db.setConnectOptions(QStringLiteral("options=-cclient_min_messages=warning"));
    return db;
}

void ensureApp()
{
    if (QCoreApplication::instance())
        return;
    // QCoreApplication keeps references to argc and argv, so they are static like the application
    // itself and outlive this call.
    static int argc = 1;
    static char arg0[] = "zarkel-test";
    static char *argv[] = {arg0, nullptr};
    static QCoreApplication app(argc, argv);
}

QStringList CapturedLog::texts() const
{
    QStringList t;
    for (const auto &l : m_lines)
        t << l.text;
    return t;
}

bool CapturedLog::contains(const QString &text) const
{
    return count(text) > 0;
}

bool CapturedLog::containsFlagged(const QString &text) const
{
    for (const auto &l : m_lines)
        if (l.flagged && l.text.contains(text))
            return true;
    return false;
}

bool CapturedLog::containsPlain(const QString &text) const
{
    for (const auto &l : m_lines)
        if (!l.flagged && l.text.contains(text))
            return true;
    return false;
}

int CapturedLog::count(const QString &text) const
{
    int n = 0;
    for (const auto &l : m_lines)
        if (l.text.contains(text))
            ++n;
    return n;
}

TestHost::TestHost(Backend backend, const QString &name) : m_backend(backend), m_name(name)
{
    ensureApp();
    if (backend == Backend::PostgreSQL) {
        if (!postgresAvailable()) {
            // m_host stays null here, which is what ready() tests. A configured server that
            // refuses the database throws instead.
            m_skip = QStringLiteral("PostgreSQL not configured (ZARKEL_TEST_PGHOST/PGPORT/PGUSER)");
            return;
        }
        // Lower-case letters, digits and underscores only, so the name needs no quotes in CREATE
        // and DROP. The process id keeps test programs running side by side apart, the counter the
        // hosts within one: in process 4711 the first name starts with zarkel_t_4711_1_.
        m_pgDatabase = QStringLiteral("zarkel_t_%1_%2_%3")
                           .arg(QCoreApplication::applicationPid())
                           .arg(++g_counter)
                           .arg(QDateTime::currentMSecsSinceEpoch() % 100000000);
        QSqlDatabase admin = adminConnection();
        QSqlQuery q(admin);
        if (!admin.isOpen() ||
            !q.exec(QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8' TEMPLATE template0")
                        .arg(m_pgDatabase)))
            throw Error(QStringLiteral("Cannot create the test database: %1")
                            .arg(admin.isOpen() ? q.lastError().text() : admin.lastError().text()));
    }
    m_host = std::make_unique<host::ReferenceHost>(options());
    attach(*m_host);
    m_host->open();
}

TestHost::~TestHost()
{
    // The host goes first, so it no longer uses the database being dropped. FORCE cuts the
    // sessions that others still hold, such as a second host on the same data.
    m_host.reset();
    if (!m_pgDatabase.isEmpty()) {
        QSqlDatabase admin = adminConnection();
        QSqlQuery q(admin);
        q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgDatabase));
    }
}

host::HostOptions TestHost::options() const
{
    host::HostOptions o;
    o.name = m_name;
    o.companyName = QStringLiteral("Test Hospital");
    o.staffId = QStringLiteral("1001");
    o.logToStderr = false;
    o.configFile = m_dir.path() + QStringLiteral("/config/zarkel.conf");
    o.settingsDir = m_dir.path() + QStringLiteral("/config");
    o.logFile = m_dir.path() + QStringLiteral("/zarkel.log");
    if (m_backend == Backend::SQLite)
        o.dataDir = m_dir.path() + QStringLiteral("/data");
    else
        o.dbUrl = pgUrl(m_pgDatabase);
    return o;
}

void TestHost::attach(host::ReferenceHost &other)
{
    // Both lambdas hold this, so an attached host must not use its clock or log after the TestHost
    // is gone.
    other.setClock([this] { return m_clock.now(); });
    other.setLogSink([this](const QString &text, bool flagged) { m_log.add(text, flagged); });
}

void HostTest::SetUp()
{
    m_testHost = std::make_unique<TestHost>(GetParam());
    if (!m_testHost->ready()) {
        if (postgresRequired())
            FAIL() << m_testHost->skipReason().toStdString() << " but ZARKEL_REQUIRE_PG=1";
        GTEST_SKIP() << m_testHost->skipReason().toStdString();
    }
}

void HostTest::TearDown()
{
    m_testHost.reset();
}

} // namespace zarkel::test
