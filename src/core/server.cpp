#include "core/clsthisclass.h"

#include "core/error.h"

#include <QCoreApplication>
#include <QSqlError>

namespace zarkel {

// The central SMS server is a PostgreSQL database "zarkel". The password is
// handed to the client library only: it never reaches a log line. With an
// empty ServerPassword the library's standard password file (~/.pgpass or
// $PGPASSFILE) supplies it.
void clsThisClass::CheckServer()
{
    SMSServerConnected = false;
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
        con.setHostName(ServerURL);
        bool portOk = false;
        const int port = DBPort.trimmed().toInt(&portOk);
        con.setPort(portOk ? port : -1);
        con.setDatabaseName(QStringLiteral("zarkel"));
        con.setUserName(ServerUser);
        con.setPassword(ServerPassword);
        con.setConnectOptions(QStringLiteral("connect_timeout=5;sslmode=prefer;"
                                             "options=-csearch_path=zarkel"));
        if (!con.open())
            throw Error(con.lastError().text());
        host.addlog(QStringLiteral("SMS server connected. "));
        SMSServerConnected = true;
        host.utils().beep(5000, 50);
        host.db().Connect();
    } catch (const std::exception &e) {
        if (p) {
            p->addlog(QStringLiteral("SMS server connection - ") + describe(e) +
                      QStringLiteral(" "));
            try {
                p->utils().beep(400, 1000);
            } catch (const std::exception &) {
            }
        }
        CloseServer();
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
