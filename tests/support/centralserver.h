#pragma once

// The central SMS server for tests: the database "zarkel" on the test
// PostgreSQL server (ZARKEL_TEST_PGHOST/PGPORT/PGUSER), made afresh with its
// SMSLog and MessageNumber tables. Every test that uses it holds the ctest
// resource lock "zarkel_central_server" (test files named test_central*.cpp
// or test_road*.cpp), since the name of the database is fixed.
//
//   test::CentralServer server;
//   if (!server.ready()) GTEST_SKIP() << server.skipReason();
//   server.configure(module);          // ServerURL, DBPort, ServerUser
//   server.exec("update zarkel.MessageNumber set Name = '41'");

#include "core/clsthisclass.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

namespace zarkel::test {

class CentralServer {
public:
    // install: create the tables (false: an empty database "zarkel" only).
    explicit CentralServer(bool install = true);
    ~CentralServer();
    CentralServer(const CentralServer &) = delete;
    CentralServer &operator=(const CentralServer &) = delete;

    bool ready() const { return m_ready; }
    QString skipReason() const { return m_skip; }

    QString address() const; // the server address (a socket directory)
    QString port() const;
    QString user() const;

    // Points the module at this server (it connects on CheckServer).
    void configure(clsThisClass &module) const;

    // A connection of the test's own to database "zarkel".
    QSqlDatabase db();
    void exec(const QString &sql, const QVariantList &params = {});
    // The first value of the first row (invalid when there is none).
    QVariant scalar(const QString &sql, const QVariantList &params = {});
    // Every value of the first column, in order.
    QVariantList column(const QString &sql, const QVariantList &params = {});

    // Takes the server away and brings it back (the database is renamed),
    // as an outage looks to the workstations.
    void goDown();
    void comeBack();

private:
    bool m_ready = false;
    QString m_skip;
    QString m_connection;
};

} // namespace zarkel::test
