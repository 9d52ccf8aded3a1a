// The central server's connection over TCP: TLS with the server's
// certificate and name checked unless an option lowers it (the test server
// of scripts/pg-test-server.sh serves TLS with a certificate authority made
// for the run), and a false server that asks for the password in clear text
// gets nothing.

#include "admin/status.h"
#include "core/clsthisclass.h"
#include "core/error.h"
#include "core/recordset.h"
#include "host/referencehost.h"
#include "support/centralserver.h"
#include "support/testhost.h"

#include <QJsonObject>
#include <QSqlQuery>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace zarkel;

namespace {

// A server on 127.0.0.1 that speaks just enough of the PostgreSQL protocol
// to ask for a clear-text password: it refuses TLS, answers the start-up
// packet with "send the password in clear", and keeps every byte it gets.
class FakeServer {
public:
    // Binds with port 0, so the kernel picks a free port and getsockname reads it back. A failed
    // step returns early, with m_port still 0 and no thread started; a caller must check port()
    // before using the server.
    FakeServer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
            ::listen(m_listen, 4) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // The thread is joined before m_listen is closed, because serve() polls that descriptor until
    // it ends. An idle thread sees m_stop within about 100 ms; one inside talk() may first wait
    // out a 5 second read.
    ~FakeServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }
    int port() const { return m_port; }
    // Returns a copy made under the lock, so a test can search it while the server thread still
    // appends.
    std::string received()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    int connections()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_connections;
    }

private:
    // True only when all n bytes came; a timeout, an error or a closed connection gives false.
    // Bytes that arrived before the failure stay in m_received, so a partial message is on record
    // too.
    bool readAll(int fd, char *buf, size_t n)
    {
        size_t got = 0;
        while (got < n) {
            pollfd p{fd, POLLIN, 0};
            // The 5 seconds count for each wait, not for the whole message.
            if (::poll(&p, 1, 5000) <= 0)
                return false;
            const ssize_t r = ::read(fd, buf + got, n - got);
            if (r <= 0)
                return false;
            // Locked only after the read, so a silent client never blocks received() or
            // connections().
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_received.append(buf + got, size_t(r));
            got += size_t(r);
        }
        return true;
    }
    // Reads four bytes, highest first: 0, 0, 1, 2 gives 258. The cast to quint8 keeps a byte above
    // 127 from being sign-extended and spilling into the higher bits.
    static quint32 be32(const char *p)
    {
        return (quint32(quint8(p[0])) << 24) | (quint32(quint8(p[1])) << 16) |
               (quint32(quint8(p[2])) << 8) | quint32(quint8(p[3]));
    }
    // Handles one connection at a time on the server thread; further clients wait in the listen
    // queue until talk() returns. The short poll, instead of a blocking accept, is what lets the
    // loop look at m_stop.
    void serve()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                ++m_connections;
            }
            talk(fd);
            ::close(fd);
        }
    }
    void talk(int fd)
    {
        char head[8];
        // Requests for TLS or GSS encryption are refused ('N'); the start-up
        // packet gets AuthenticationCleartextPassword.
        for (;;) {
            // Each opening packet starts with two words, its length and a code. The length counts
            // both, so length - 8 bytes follow.
            if (!readAll(fd, head, 8))
                return;
            const quint32 length = be32(head);
            const quint32 code = be32(head + 4);
            // Checked before the subtraction below: a length under 8 would wrap the unsigned value
            // to a huge size.
            if (length < 8 || length > 10000)
                return;
            std::string rest(length - 8, '\0');
            if (length > 8 && !readAll(fd, rest.data(), rest.size()))
                return;
            if (code == 80877103 || code == 80877104) {
                // After the refusal the same connection goes on. A client content with clear text
                // sends its start-up packet next; one that insists on encryption hangs up, and the
                // next readAll ends the talk.
                if (::write(fd, "N", 1) != 1)
                    return;
                continue;
            }
            // The type byte 'R', then a length of 8 that counts itself and the four-byte code 3,
            // but not the type: nine bytes in all.
            const char ask[] = {'R', 0, 0, 0, 8, 0, 0, 0, 3};
            if (::write(fd, ask, sizeof ask) != ssize_t(sizeof ask))
                return;
            break;
        }
        char type[5];
        if (!readAll(fd, type, 5))
            return;
        // Here too the length leaves out the type byte but counts itself. A password of 18
        // characters and its closing zero make a length of 23 and a body of 19.
        const quint32 length = be32(type + 1);
        if (length >= 4 && length < 10000) {
            std::string body(length - 4, '\0');
            // The result does not matter, since readAll has already recorded what came. No reply
            // follows and serve() closes the connection, so a login fails even after the password
            // was given.
            readAll(fd, body.data(), body.size());
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    // Guards m_received and m_connections, which both threads use. m_listen and m_port need no
    // lock because they are set before the thread starts.
    std::mutex m_mutex;
    std::string m_received;
    int m_connections = 0;
};

// Each test gets its own local SQLite host, central server and m, with m pointed at the TLS
// address and its root certificate.
class CentralTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a TLS server the tests are skipped, or fail where PostgreSQL is required, so
        // that a required run cannot pass by skipping. TearDown runs in either case, possibly with
        // null pointers.
        if (qEnvironmentVariable("ZARKEL_TEST_PGTLSHOST").isEmpty()) {
            if (test::postgresRequired())
                FAIL() << "ZARKEL_REQUIRE_PG=1 but the test server has no TLS (start it with "
                          "scripts/pg-test-server.sh)";
            GTEST_SKIP() << "the test server has no TLS (ZARKEL_TEST_PGTLSHOST unset)";
        }
        local = std::make_unique<test::TestHost>(test::Backend::SQLite);
        if (!local->ready())
            GTEST_SKIP() << local->skipReason().toStdString();
        server = std::make_unique<test::CentralServer>();
        if (!server->ready())
            FAIL() << server->skipReason().toStdString();
        // m only borrows the host that local owns.
        m.program = &local->host();
        m.MakeDB();
        server->configure(m);
        // Set after configure(), so that the TLS address and certificate stand whatever
        // configure() wrote.
        m.ServerURL = qEnvironmentVariable("ZARKEL_TEST_PGTLSHOST");
        m.ServerRootCert = qEnvironmentVariable("ZARKEL_TEST_PGROOTCERT");
    }
    void TearDown() override
    {
        // The connection is closed while the server and the host m points to still exist.
        m.CloseServer();
        server.reset();
        local.reset();
        // The variable belongs to the whole process and would otherwise carry over into later
        // tests.
        qunsetenv("PGSSLROOTCERT");
    }
    QStringList log() const { return local->log().texts(); }

    std::unique_ptr<test::TestHost> local;
    std::unique_ptr<test::CentralServer> server;
    clsThisClass m;
};

TEST_F(CentralTls, TheServersCertificateAndNameAreCheckedUnlessLowered)
{
    const QString ca = qEnvironmentVariable("ZARKEL_TEST_PGROOTCERT");
    const QString otherCa = qEnvironmentVariable("ZARKEL_TEST_PGOTHERCA");
    // As PGSSLROOTCERT this path keeps the client library from falling back on a root.crt in the
    // home directory of whoever runs the tests, which could change the outcome.
    const QString missing = QStringLiteral("/nonexistent/root.crt");
    struct Case {
        const char *what;
        QString address, mode, rootCert, libraryDefault; // libraryDefault: PGSSLROOTCERT
        bool connects;
        const char *refusal; // a word of the client library's reason
        const char *plain;   // and of the words staff see (SMSServerProblem)
    };
    const QList<Case> cases = {
        {"default, the option's authority",
         QStringLiteral("localhost"),
         {},
         ca,
         missing,
         true,
         "",
         ""},
        {"default, the usual root.crt", QStringLiteral("localhost"), {}, {}, ca, true, "", ""},
        {"no root certificate at all",
         QStringLiteral("localhost"),
         {},
         {},
         missing,
         false,
         "root certificate",
         "did not prove it is the server named: install the certificate"},
        {"another authority",
         QStringLiteral("localhost"),
         {},
         otherCa,
         missing,
         false,
         "certificate verify failed",
         "did not prove it is the server named"},
        {"a name the certificate lacks",
         QStringLiteral("127.0.0.1"),
         {},
         ca,
         missing,
         false,
         "does not match host name",
         "check the host name in the server address"},
        {"verify-ca skips the name", QStringLiteral("127.0.0.1"), QStringLiteral("verify-ca"), ca,
         missing, true, "", ""},
        {"disable: the server lets no clear text in",
         QStringLiteral("localhost"),
         QStringLiteral("disable"),
         {},
         missing,
         false,
         "no encryption",
         "lets only encrypted connections in"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Otherwise a reason logged for an earlier row could satisfy the check of this one.
        local->log().clear();
        qputenv("PGSSLROOTCERT", c.libraryDefault.toLocal8Bit());
        m.ServerURL = c.address;
        m.ServerSslMode = c.mode;
        m.ServerRootCert = c.rootCert;
        m.CheckServer();
        EXPECT_EQ(m.SMSServerConnected, c.connects) << log().join(QLatin1Char('\n')).toStdString();
        if (c.connects) {
            // Connecting does not prove encryption, so the server is asked whether this very
            // session uses TLS.
            QSqlQuery q(m.ConSMSServer());
            ASSERT_TRUE(
                q.exec(QStringLiteral("select ssl from pg_stat_ssl where pid = pg_backend_pid()")));
            ASSERT_TRUE(q.next());
            EXPECT_TRUE(q.value(0).toBool());
        } else {
            // The library's reason is looked for in the log, the plain wording in
            // SMSServerProblem.
            EXPECT_TRUE(log().join(QLatin1Char('\n')).contains(QLatin1String(c.refusal)))
                << log().join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(m.SMSServerProblem.contains(QLatin1String(c.plain)))
                << m.SMSServerProblem.toStdString();
        }
        // The next row must connect anew under its own settings.
        m.CloseServer();
    }
}

// The host's own database over TCP (--db) is held to the same checks;
// sslmode= in the URL lowers them.
TEST_F(CentralTls, TheHostsDatabaseOverTcpChecksTheCertificateToo)
{
    const QString ca = qEnvironmentVariable("ZARKEL_TEST_PGROOTCERT");
    const QString base = QStringLiteral("postgresql://%1@%2:%3/zarkel")
                             .arg(qEnvironmentVariable("ZARKEL_TEST_PGUSER"), QStringLiteral("%1"),
                                  qEnvironmentVariable("ZARKEL_TEST_PGPORT"));
    struct Case {
        QString host, query;
        bool opens;
        const char *refusal;
    };
    const QList<Case> cases = {
        {QStringLiteral("localhost"), QStringLiteral("?sslrootcert=") + ca, true, ""},
        {QStringLiteral("localhost"), QString(), false, "root certificate"},
        {QStringLiteral("127.0.0.1"), QStringLiteral("?sslrootcert=") + ca, false,
         "does not match host name"},
        {QStringLiteral("127.0.0.1"), QStringLiteral("?sslmode=require"), true, ""},
        {QStringLiteral("localhost"), QStringLiteral("?sslmode=off"), false,
         "sslmode \"off\" is not one of"},
    };
    // No default authority can help here: a row that is to pass the full check must name its own
    // in sslrootcert.
    qputenv("PGSSLROOTCERT", "/nonexistent/root.crt");
    for (const Case &c : cases) {
        const QString url = base.arg(c.host) + c.query;
        SCOPED_TRACE(url.toStdString());
        host::HostOptions o;
        o.dbUrl = url;
        o.logFile = local->options().dataDir + QStringLiteral("/tcp.log");
        o.logToStderr = false;
        o.connectionName = QStringLiteral("tcp-host");
        QString error;
        {
            // The inner block destroys the host and its record set before removeDatabase below,
            // which Qt wants called only when nothing uses the connection any more.
            host::ReferenceHost h(o);
            try {
                h.open();
                RecordSet rs;
                EXPECT_TRUE(h.opentablesql(
                    rs,
                    QStringLiteral("select ssl from pg_stat_ssl where pid = pg_backend_pid()")));
                EXPECT_EQ(rs.field(QStringLiteral("ssl")), QStringLiteral("true"));
            } catch (const Error &e) {
                error = e.description();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("tcp-host"));
        // An empty error means that both the opening and the query went through without an Error
        // being thrown.
        EXPECT_EQ(error.isEmpty(), c.opens) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.refusal))) << error.toStdString();
    }
}

TEST_F(CentralTls, StatusFlagsALoweredCheck)
{
    StatusOptions options;
    // ServerSslMode is still untouched here, so this first report shows the default check.
    StatusReport r = gatherStatus(m, options);
    EXPECT_EQ(r.serverReachable, std::optional<bool>(true)) << r.serverError.toStdString();
    EXPECT_TRUE(r.serverVerified);
    EXPECT_FALSE(r.attention.join(QLatin1Char('\n')).contains(QStringLiteral("not checked")));

    m.ServerSslMode = QStringLiteral("require");
    r = gatherStatus(m, options);
    EXPECT_EQ(r.serverReachable, std::optional<bool>(true)) << r.serverError.toStdString();
    EXPECT_FALSE(r.serverVerified);
    EXPECT_TRUE(r.attention.join(QLatin1Char('\n'))
                    .contains(QStringLiteral("certificate is not checked (ServerSslMode require)")))
        << r.attention.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(r.text().contains(QStringLiteral("certificate NOT checked")));
    // The fallback of true makes a missing key fail the test instead of passing as false.
    EXPECT_EQ(r.toJson()[QStringLiteral("central_server")][QStringLiteral("verified")].toBool(true),
              false);

    // The mode in force is reported also when the address does not read.
    m.ServerSslMode = QStringLiteral("disable");
    // What follows the colon is read as the port, and "port" is no number.
    m.ServerURL = QStringLiteral("localhost:port");
    r = gatherStatus(m, options);
    EXPECT_EQ(r.serverReachable, std::optional<bool>(false));
    EXPECT_TRUE(r.serverError.contains(QStringLiteral("is not a port number")))
        << r.serverError.toStdString();
    EXPECT_FALSE(r.serverVerified);
    EXPECT_EQ(r.serverSslMode, QStringLiteral("disable"));
    EXPECT_TRUE(r.attention.join(QLatin1Char('\n'))
                    .contains(QStringLiteral("certificate is not checked (ServerSslMode disable)")))
        << r.attention.join(QLatin1Char('\n')).toStdString();

    // A refusal in the words of the main window, with the library's own.
    m.ServerSslMode.clear();
    // The root certificate from SetUp still applies, so it is the name that fails, not the
    // authority.
    m.ServerURL = QStringLiteral("127.0.0.1");
    r = gatherStatus(m, options);
    EXPECT_EQ(r.serverReachable, std::optional<bool>(false));
    EXPECT_TRUE(r.serverError.contains(QStringLiteral("did not prove it is the server named")) &&
                r.serverError.contains(QStringLiteral("does not match host name")))
        << r.serverError.toStdString();
}

TEST_F(CentralTls, AFalseServerAskingForTheClearPasswordGetsNothing)
{
    FakeServer fake;
    // Port 0 means the fake never started, and the checks below would prove nothing.
    ASSERT_GT(fake.port(), 0);
    m.ServerURL = QStringLiteral("127.0.0.1");
    m.DBPort = QString::number(fake.port());
    m.ServerPassword = QStringLiteral("the-central-secret");

    m.CheckServer(); // verify-full by default
    EXPECT_FALSE(m.SMSServerConnected);
    // Shows that the client did reach the fake; without this, finding no password there would mean
    // little.
    EXPECT_GE(fake.connections(), 1);
    EXPECT_EQ(fake.received().find("the-central-secret"), std::string::npos);
    // The login travels in the start-up packet, so its absence shows that the client gave up once
    // TLS was refused, before sending that packet.
    EXPECT_EQ(fake.received().find("postgres"), std::string::npos) // not even the login
        << fake.received();
    EXPECT_FALSE(log().join(QLatin1Char('\n')).contains(QStringLiteral("the-central-secret")));

    // The same with the check lowered: the fake is real enough to be given
    // the password, so the default above is what kept it.
    m.ServerSslMode = QStringLiteral("prefer");
    // The fake keeps the bytes of all its connections together, so this lowered attempt has to
    // come after the checks that nothing was sent.
    m.CheckServer();
    EXPECT_FALSE(m.SMSServerConnected);
    // No wait is needed: the fake records the password before it closes the connection, and that
    // closing is what ends the login attempt.
    EXPECT_NE(fake.received().find("the-central-secret"), std::string::npos);
}

} // namespace
