#pragma once

// A PostgreSQL server of the test's own, for tests that stop and start the
// server under a running sender (the shared test server must stay up for
// the other tests). It lives in a temporary directory, listens only on a
// socket there, and is stopped with the object.
//
//   zarkel::test::PgServer pg;
//   if (!pg.ready()) GTEST_SKIP() << pg.skipReason();
//   const QString url = pg.url("queue");     // postgresql://...?host=<socket dir>
//   pg.stop();  ...  pg.start();

#include <QString>
#include <QTemporaryDir>

namespace zarkel::test {

class PgServer {
public:
    // Makes the cluster and starts it, with one database named database.
    explicit PgServer(const QString &database = QStringLiteral("zarkel_test"));
    ~PgServer();
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    bool ready() const { return m_ready; }
    QString skipReason() const { return m_skip; }

    // A URL the reference host accepts, for database.
    QString url(const QString &database = QStringLiteral("zarkel_test")) const;
    QString socketDir() const;
    int port() const { return m_port; }
    QString user() const { return m_user; }

    // Fast shutdown (connections are cut) and start again; both wait.
    bool stop();
    bool start();

private:
    bool run(const QStringList &command, QString *output = nullptr) const;

    QTemporaryDir m_dir;
    bool m_ready = false;
    QString m_skip;
    QString m_user;
    int m_port = 54330;
};

} // namespace zarkel::test
