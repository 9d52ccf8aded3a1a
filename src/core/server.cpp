#include "core/clsthisclass.h"

#include "core/error.h"
#include "core/serveraddress.h"

#include <QCoreApplication>
#include <QSqlError>

namespace zarkel {

namespace {

// The client library's message, with the password masked should it ever
// quote it back.
QString withoutPassword(QString text, const QString &password)
{
    if (!password.isEmpty())
        text.replace(password, QStringLiteral("********"));
    return text;
}

} // namespace

QString serverSslMode(const QString &sslModeOption)
{
    const QString mode = sslModeOption.trimmed().toLower();
    return mode.isEmpty() ? QStringLiteral("verify-full") : mode;
}

QString serverConnectOptions(const QString &sslModeOption, const QString &rootCertOption)
{
    const QString mode = serverSslMode(sslModeOption);
    if (!sslModes().contains(mode))
        throw Error(QStringLiteral("The option ServerSslMode \"%1\" is not a TLS mode (%2)")
                        .arg(sslModeOption, sslModes().join(QStringLiteral(", "))));
    QString options = QStringLiteral("connect_timeout=5;sslmode=") + mode;
    const QString cert = rootCertOption.trimmed();
    if (!cert.isEmpty()) {
        // The driver turns ";" into the blank between options.
        if (cert.contains(QLatin1Char(';')) || !cert.startsWith(QLatin1Char('/')))
            throw Error(QStringLiteral("The option ServerRootCert \"%1\" is not an absolute "
                                       "file path without \";\"")
                            .arg(cert));
        QString quoted = cert;
        quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        quoted.replace(QLatin1Char('\''), QStringLiteral("\\'"));
        options += QStringLiteral(";sslrootcert='") + quoted + QLatin1Char('\'');
    }
    return options;
}

QString clsThisClass::serverSslMode() const
{
    return zarkel::serverSslMode(ServerSslMode);
}

bool clsThisClass::serverVerified() const
{
    return serverSslMode() == QLatin1String("verify-full");
}

QString clsThisClass::serverConnectOptions() const
{
    return zarkel::serverConnectOptions(ServerSslMode, ServerRootCert);
}

bool clsThisClass::openServerConnection(QSqlDatabase &con, const QString &moreOptions,
                                        QString *problem, QString *library) const
{
    problem->clear();
    library->clear();
    // The address and the port together name the server: "host:port", or
    // the host with the option DBPort. Without a port there is no server
    // to open, and no default port stands in for it.
    const ServerAddress address = parseServerAddress(ServerURL, DBPort);
    if (!address.problem.isEmpty()) {
        *problem = address.problem;
        return false;
    }
    QString options;
    try {
        options = serverConnectOptions() + moreOptions;
    } catch (const std::exception &e) {
        *problem = withoutPassword(describe(e), ServerPassword);
        return false;
    }
    con.setHostName(address.host);
    con.setPort(address.port);
    con.setDatabaseName(QStringLiteral("zarkel"));
    con.setUserName(ServerUser);
    con.setPassword(ServerPassword);
    con.setConnectOptions(options);
    if (con.open())
        return true;
    *library = withoutPassword(con.lastError().text().trimmed(), ServerPassword);
    *problem = plainServerError(*library, address, ServerUser);
    return false;
}

// The central SMS server is a PostgreSQL database "zarkel" whose tables live
// in schema zarkel. The password is handed to the client library only: it is
// never logged or shown. With an empty ServerPassword the library's standard
// password file (~/.pgpass, or the file $PGPASSFILE names) supplies it.
// TLS with the server's certificate and name checked (verify-full) unless
// ServerSslMode lowers it, so the password never goes to a server that has
// not shown it is the one named. (A socket directory as the address is a
// local server: the client library uses no TLS there.)
void clsThisClass::CheckServer()
{
    SMSServerConnected = false;
    SMSServerProblem.clear();
    if (ServerURL.isEmpty())
        return;
    Program *p = program;
    try {
        Program &host = Program_();
        host.addlog(QStringLiteral("Checking remote sms server, please wait... "));
        QCoreApplication::processEvents();
        SMSServerConnected = false;
        QSqlDatabase con = ConSMSServer();
        if (con.isOpen()) {
            host.addlog(QStringLiteral("Closing SMS server connection... "));
            con.close();
        }
        host.addlog(QStringLiteral("Connecting to SMS server... "));
        QString problem;
        QString library;
        if (!openServerConnection(con, QStringLiteral(";options=-csearch_path=zarkel"), &problem,
                                  &library)) {
            if (library.isEmpty())
                throw Error(problem);
            SMSServerProblem = problem;
            throw Error(problem + QStringLiteral(" (the database client said: ") + library +
                        QLatin1Char(')'));
        }
        host.addlog(QStringLiteral("SMS server connected. "));
        SMSServerConnected = true;
        host.utils().beep(5000, 50);
        host.db().Connect();
    } catch (const std::exception &e) {
        if (SMSServerProblem.isEmpty())
            SMSServerProblem = withoutPassword(describe(e), ServerPassword);
        if (p) {
            try {
                p->addlog(QStringLiteral("SMS server connection - ") +
                          withoutPassword(describe(e), ServerPassword) + QStringLiteral(" "));
                p->utils().beep(400, 1000);
            } catch (const std::exception &) {
            }
        }
        CloseServer();
        // The flag follows the connection, which the failure path has closed.
        SMSServerConnected = false;
    }
}

void clsThisClass::CloseServer()
{
    try {
        QSqlDatabase con = ConSMSServer();
        if (con.isOpen())
            con.close();
    } catch (const std::exception &) {
    }
}

} // namespace zarkel
