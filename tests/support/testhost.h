#pragma once

// A fresh reference host per test, on every backend.
//
//   class MyTest : public zarkel::test::HostTest {};   // TestWithParam<Backend>
//   TEST_P(MyTest, Something) {
//       host().MakeTable(...);             // opened host, own catalogs created
//       clock().set(QDateTime(...));       // the host's clock (starts 2026-12-22 08:00:00)
//       clock().advance(60);
//       EXPECT_TRUE(log().contains("Done default list."));
//       EXPECT_TRUE(log().containsFlagged("not found"));
//   }
//   ZARKEL_INSTANTIATE_BACKENDS(MyTest);
//
// SQLite runs in a QTemporaryDir. PostgreSQL gets a database of its own
// (CREATE DATABASE with a unique name on the server named by
// ZARKEL_TEST_PGHOST / ZARKEL_TEST_PGPORT / ZARKEL_TEST_PGUSER, dropped
// afterwards); without those variables the PostgreSQL cases are skipped, or
// fail when ZARKEL_REQUIRE_PG=1. The log goes to the captured log (and the
// temp dir's zarkel.log), not to standard error.
//
// Outside a parameterized test: `zarkel::test::TestHost h(Backend::SQLite);`
// then `if (!h.ready()) GTEST_SKIP() << h.skipReason();` and `h.host()`.
// Reopening the same data (a second host on the same files or database, as
// another process would): `h.options()` gives the options to construct it.
// A QCoreApplication is created when none exists; widget tests create their
// QApplication before the first TestHost.

#include "host/referencehost.h"
#include "support/qtprint.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace zarkel::test {

enum class Backend { SQLite, PostgreSQL };

inline void PrintTo(Backend b, std::ostream *os)
{
    *os << (b == Backend::SQLite ? "SQLite" : "PostgreSQL");
}

// Both backends, for INSTANTIATE_TEST_SUITE_P.
std::vector<Backend> backends();
std::string backendName(const ::testing::TestParamInfo<Backend> &info);

// True when the PostgreSQL variables are set.
bool postgresAvailable();
// True when ZARKEL_REQUIRE_PG=1: without a server the PostgreSQL cases fail.
bool postgresRequired();
// A connection named name to database on the test server, not yet opened.
QSqlDatabase pgConnection(const QString &name, const QString &database);

// Makes sure a QCoreApplication exists.
void ensureApp();

// A clock the test moves by hand.
class TestClock {
public:
    QDateTime now() const { return m_now; }
    void set(const QDateTime &moment) { m_now = moment; }
    void advance(qint64 seconds) { m_now = m_now.addSecs(seconds); }

private:
    QDateTime m_now{QDate(2026, 12, 22), QTime(8, 0)};
};

// Every addlog call, text as given.
class CapturedLog {
public:
    struct Line {
        QString text;
        bool flagged;
    };
    void add(const QString &text, bool flagged) { m_lines.append({text, flagged}); }
    const QList<Line> &lines() const { return m_lines; }
    QStringList texts() const;
    // Some line contains the text (any form / flagged only / plain only).
    bool contains(const QString &text) const;
    bool containsFlagged(const QString &text) const;
    bool containsPlain(const QString &text) const;
    int count(const QString &text) const;
    void clear() { m_lines.clear(); }

private:
    QList<Line> m_lines;
};

// One fresh, opened host with its clock and log.
class TestHost {
public:
    explicit TestHost(Backend backend, const QString &name = QStringLiteral("HIS"));
    ~TestHost();
    TestHost(const TestHost &) = delete;
    TestHost &operator=(const TestHost &) = delete;

    bool ready() const { return m_host != nullptr; }
    QString skipReason() const { return m_skip; }
    Backend backend() const { return m_backend; }

    host::ReferenceHost &host() { return *m_host; }
    TestClock &clock() { return m_clock; }
    CapturedLog &log() { return m_log; }
    // Options that reach the same data (a fresh connection name each call).
    host::HostOptions options() const;
    QString dir() const { return m_dir.path(); }
    // Wires a further host (opened by the test on options()) to this clock and log.
    void attach(host::ReferenceHost &other);

private:
    Backend m_backend;
    QTemporaryDir m_dir;
    QString m_name;
    QString m_pgDatabase; // PostgreSQL: the database made for this test
    QString m_skip;
    TestClock m_clock;
    CapturedLog m_log;
    std::unique_ptr<host::ReferenceHost> m_host;
};

// Base of the parameterized database tests.
class HostTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override;
    void TearDown() override;

    host::ReferenceHost &host() { return m_testHost->host(); }
    TestClock &clock() { return m_testHost->clock(); }
    CapturedLog &log() { return m_testHost->log(); }
    TestHost &testHost() { return *m_testHost; }
    bool isPostgres() const { return GetParam() == Backend::PostgreSQL; }

private:
    std::unique_ptr<TestHost> m_testHost;
};

} // namespace zarkel::test

#define ZARKEL_INSTANTIATE_BACKENDS(Suite)                                                         \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::ValuesIn(::zarkel::test::backends()),     \
                             ::zarkel::test::backendName)
