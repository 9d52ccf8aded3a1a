// server-install, post and readback: the central SMS server.

#include "road.h"

#include "core/error.h"
#include "queue/central.h"
#include "queue/sync.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace zarkel::app {
namespace {

// Three commands deal with the central SMS server: one posts local rows to it, one copies its sent
// state back, and one creates its database and tables. The first two follow the same path: they
// open the module, supply the server address, run a single pass and turn its result into a message
// and an exit status. The install command works without the module; it reads the connection
// options from the host, opens its own PostgreSQL connections and runs the schema statements on
// them.
int post(Context &ctx)
{
    QCommandLineParser parser;
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Posts the local SMSLog rows that never reached the central "
                                  "server (one posting pass)."),
                   code))
        return code;
    clsThisClass &m = roadModule(ctx, false);
    const QString url = ctx.serverUrl();
    // The address is handed over as a callback, so the posting pass decides when to apply it.
    // m.ServerURL is read afterwards to tell a missing address from a failed connection.
    const PostResult r = PostUnpostedMessages([&] { ApplyServerURL(url); });
    // An empty selection can also come with an error, so the status is 1 when the pass reports one
    // even though no row was found.
    if (r.selected == 0) {
        ctx.out << "Nothing to post." << Qt::endl;
        return r.error ? 1 : 0;
    }
    if (!r.connected) {
        ctx.err << "zarkel post: " << r.selected << " row(s) to post, but "
                << (m.ServerURL.isEmpty() ? "no central server address is set (--server-url)"
                                          : "the central server is not connected")
                << Qt::endl;
        return 1;
    }
    ctx.out << "posted " << r.posted << ", failed " << r.failed << Qt::endl;
    // Success needs both no failed row and no general error: posted 5, failed 1 still ends with 1.
    return r.failed == 0 && !r.error ? 0 : 1;
}

int readback(Context &ctx)
{
    QCommandLineParser parser;
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Copies the central server's sent state into the posted, "
                                  "unsent local rows (one read-back pass)."),
                   code))
        return code;
    clsThisClass &m = roadModule(ctx, false);
    // Must be set before ReadBackSentState(), which is given no address of its own.
    m.ServerURL = ctx.serverUrl();
    if (m.ServerURL.isEmpty()) {
        ctx.err << "zarkel readback: no central server address is set (--server-url)" << Qt::endl;
        return 1;
    }
    const ReadBackResult r = ReadBackSentState();
    // A missing connection counts as a failure only when rows were waiting to be checked. With
    // selected 0 and no error, the command reports "checked 0" and ends with 0.
    if (r.error || (r.selected > 0 && !r.connected)) {
        ctx.err << "zarkel readback: the central server could not be read; see the log" << Qt::endl;
        return 1;
    }
    // The replies are reported apart from the sent state. When only they fail, the command warns
    // on standard error, still prints the counts and ends with 0.
    if (r.repliesError)
        ctx.err << "zarkel readback: the sent state was read back, the replies to notices "
                   "could not be; see the log"
                << Qt::endl;
    ctx.out << "checked " << r.selected << ", sent " << r.sent << ", not found " << r.notFound;
    if (r.replies > 0)
        ctx.out << ", replies to notices " << r.replies;
    ctx.out << Qt::endl;
    return 0;
}

// Registers a named connection and sets it up, but does not open it. The caller opens it, and must
// let go of every copy before it removes the name. A port of 0 leaves the driver's default in
// force.
QSqlDatabase serverConnection(const QString &name, const QString &host, int port,
                              const QString &user, const QString &password, const QString &database,
                              const QString &tlsOptions)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(host);
    if (port > 0)
        db.setPort(port);
    db.setUserName(user);
    db.setPassword(password);
    db.setDatabaseName(database);
    // The added part is passed to the server when the session starts. It raises the lowest message
    // level sent to the client to warning, so plain notices from the schema statements do not
    // arrive.
    db.setConnectOptions(tlsOptions + QStringLiteral(";options=-cclient_min_messages=warning"));
    return db;
}

int serverInstall(Context &ctx)
{
    QCommandLineParser parser;
    const QCommandLineOption server(QStringLiteral("server"),
                                    QStringLiteral("Address of the PostgreSQL server."),
                                    QStringLiteral("HOST"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Its port (default: the DBPort option)."),
                                  QStringLiteral("P"));
    const QCommandLineOption user(QStringLiteral("user"),
                                  QStringLiteral("Login (default: the ServerUser option)."),
                                  QStringLiteral("U"));
    parser.addOptions({server, port, user});
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Creates the central SMS server's database \"zarkel\" (when "
                                  "missing) and its SMSLog and MessageNumber tables. The password "
                                  "is the ServerPassword option, or the client library's "
                                  "password file (~/.pgpass) when that is empty."),
                   code))
        return code;
    if (!parser.isSet(server)) {
        ctx.err << "zarkel server-install: --server is required" << Qt::endl;
        return 2;
    }
    host::ReferenceHost &h = ctx.host();
    const QString section = clsThisClass::OptionsSection();
    // The command line wins over the stored DBPort option. The login below is chosen in the same
    // way.
    const QString portText =
        parser.isSet(port) ? parser.value(port) : h.loadvalue(section, QStringLiteral("DBPort"));
    bool portOk = false;
    const int portNumber = portText.trimmed().toInt(&portOk);
    // Empty text is allowed: portOk is then false and 0 is passed on, which means the driver's
    // default port. "5433" passes, while "abc", "-1" and "70000" end with status 2.
    if (!portText.trimmed().isEmpty() && (!portOk || portNumber <= 0 || portNumber > 65535)) {
        ctx.err << "zarkel server-install: bad port '" << portText << "'" << Qt::endl;
        return 2;
    }
    const QString login = parser.isSet(user) ? parser.value(user)
                                             : h.loadvalue(section, QStringLiteral("ServerUser"));
    const QString password = h.loadvalue(section, QStringLiteral("ServerPassword"));
    // The same TLS checks as every connection to the central server.
    const QString sslModeOption = h.loadvalue(section, QStringLiteral("ServerSslMode")).trimmed();
    const QString tlsOptions = serverConnectOptions(
        sslModeOption, h.loadvalue(section, QStringLiteral("ServerRootCert")).trimmed());
    // Modes other than verify-full bring a warning only; the installation goes on with the chosen
    // mode.
    if (const QString mode = serverSslMode(sslModeOption); mode != QLatin1String("verify-full"))
        ctx.err << "zarkel server-install: the server's certificate is not checked (ServerSslMode "
                << mode << ")" << Qt::endl;

    // The random part keeps the name unique, because addDatabase() replaces an existing connection
    // of the same name.
    const QString name = QStringLiteral("server-install-") + QUuid::createUuid().toString();
    const QString adminName = name + QStringLiteral("-admin");
    int result = 0;
    {
        // The connections and queries live in this inner block so that they are gone before
        // removeDatabase() below; Qt requires that a connection is no longer in use when it is
        // removed.
        QSqlDatabase db = serverConnection(name, parser.value(server), portOk ? portNumber : 0,
                                           login, password, QStringLiteral("zarkel"), tlsOptions);
        if (!db.open()) {
            // No database "zarkel" yet: make it from the maintenance database.
            QSqlDatabase admin =
                serverConnection(adminName, parser.value(server), portOk ? portNumber : 0, login,
                                 password, QStringLiteral("postgres"), tlsOptions);
            // PostgreSQL creates a database only from a session in another one, so this goes
            // through "postgres". When that cannot be opened either, the error shown is the one
            // from the attempt on zarkel.
            if (!admin.open()) {
                ctx.err << "zarkel server-install: cannot connect: "
                        << db.lastError().text().trimmed() << Qt::endl;
                result = 1;
            } else {
                QSqlQuery q(admin);
                // The first open can also fail while zarkel exists, for instance for lack of
                // rights. The statement then fails too, and its error is what the user sees.
                if (!q.exec(QStringLiteral("CREATE DATABASE zarkel"))) {
                    ctx.err << "zarkel server-install: cannot create database zarkel: "
                            << q.lastError().text().trimmed() << Qt::endl;
                    result = 1;
                }
                admin.close();
            }
            // Tries the same connection again now that the database has been made. It is skipped
            // when the step before it failed.
            if (result == 0 && !db.open()) {
                ctx.err << "zarkel server-install: cannot connect: "
                        << db.lastError().text().trimmed() << Qt::endl;
                result = 1;
            }
        }
        if (result == 0) {
            QSqlQuery q(db);
            // Stops at the first statement that fails. No transaction is started here, so the
            // statements before it stay in effect.
            for (const QString &sql : central::SchemaStatements()) {
                if (!q.exec(sql)) {
                    ctx.err << "zarkel server-install: " << q.lastError().text().trimmed()
                            << Qt::endl;
                    result = 1;
                    break;
                }
            }
        }
        db.close();
    }
    // The admin connection is registered only when the first open failed; removing a name that was
    // never added does nothing.
    QSqlDatabase::removeDatabase(adminName);
    QSqlDatabase::removeDatabase(name);
    if (result == 0)
        ctx.out << "Central SMS server ready: database zarkel on " << parser.value(server) << "."
                << Qt::endl;
    return result;
}

} // namespace

ZARKEL_COMMAND("post", "post unposted SMSLog rows to the central server (one pass)", post);
ZARKEL_COMMAND("readback", "read the sent state back from the central server (one pass)", readback);
ZARKEL_COMMAND("server-install", "create the central SMS server's database and tables",
               serverInstall);

} // namespace zarkel::app
