/*
 * Runs a private PostgreSQL server in a temporary directory, reachable through a Unix socket
 * there. The constructor creates the cluster, starts the server and creates the requested
 * database, stopping at the first failure with a skip reason. The server can then be stopped and
 * started again on the same data, and the destructor shuts it down. Every external program goes
 * through run(), which switches user when the tests run as root.
 */
#include "support/pgserver.h"

#include "support/testhost.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QUrlQuery>
#include <unistd.h>

namespace zarkel::test {
namespace {

const QString kBin = QStringLiteral("/usr/lib/postgresql/15/bin");

} // namespace

PgServer::PgServer(const QString &database)
{
    ensureApp();
    if (!QFileInfo::exists(kBin + QStringLiteral("/pg_ctl"))) {
        m_skip = QStringLiteral("PostgreSQL 15 server programs are not installed");
        if (postgresRequired())
            m_skip.prepend(QStringLiteral("REQUIRED: "));
        return;
    }
    if (!m_dir.isValid()) {
        m_skip = QStringLiteral("no temporary directory");
        return;
    }
    // The port only names the socket file in the directory of our own.
    m_port = 54330 + int(::getpid() % 1000);
    // PostgreSQL's server programs refuse to run as root, so under root they run as the system
    // user postgres, whose name also becomes the database superuser.
    const bool root = ::getuid() == 0;
    m_user = root ? QStringLiteral("postgres")
                  : qEnvironmentVariable("USER", QStringLiteral("postgres"));
    QDir().mkpath(socketDir());
    // Comes after mkpath so that the recursive chown covers the socket directory too; the server
    // must be able to create its socket there.
    if (root && !run({QStringLiteral("chown"), QStringLiteral("-R"), QStringLiteral("postgres"),
                      m_dir.path()},
                     nullptr)) {
        m_skip = QStringLiteral("cannot hand the server directory to user postgres");
        return;
    }
    QString out;
    if (!run({kBin + QStringLiteral("/initdb"), QStringLiteral("-D"),
              m_dir.filePath(QStringLiteral("data")), QStringLiteral("-U"), m_user,
              QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("--no-sync"),
              QStringLiteral("-E"), QStringLiteral("UTF8")},
             &out)) {
        m_skip = QStringLiteral("initdb failed: ") + out;
        return;
    }
    if (!start()) {
        m_skip = QStringLiteral("the server did not start");
        return;
    }
    // createdb needs the socket directory as its host, because start() turns TCP off.
    if (!run({kBin + QStringLiteral("/createdb"), QStringLiteral("-h"), socketDir(),
              QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-U"), m_user,
              database},
             &out)) {
        m_skip = QStringLiteral("createdb failed: ") + out;
        return;
    }
    m_ready = true;
}

PgServer::~PgServer()
{
    // Immediate mode skips the orderly shutdown, which is fine for data about to be discarded. The
    // result is ignored: after an early return in the constructor there may be no server to stop.
    run({kBin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"),
         m_dir.filePath(QStringLiteral("data")), QStringLiteral("-m"), QStringLiteral("immediate"),
         QStringLiteral("stop")});
}

QString PgServer::socketDir() const
{
    return m_dir.filePath(QStringLiteral("sock"));
}

QString PgServer::url(const QString &database) const
{
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setUserName(m_user);
    url.setHost(QStringLiteral("localhost"));
    url.setPort(m_port);
    url.setPath(QLatin1Char('/') + database);
    QUrlQuery q;
    // The socket directory travels in the host query item, a form libpq accepts, since a path with
    // slashes does not fit the host part of a URL.
    q.addQueryItem(QStringLiteral("host"), socketDir());
    url.setQuery(q);
    return url.toString();
}

bool PgServer::stop()
{
    // Fast mode disconnects clients and rolls back their open transactions, then shuts down in
    // order, so committed rows are there after the next start().
    return run({kBin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"),
                m_dir.filePath(QStringLiteral("data")), QStringLiteral("-m"),
                QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")});
}

bool PgServer::start()
{
    // The empty listen_addresses leaves just the socket, whose file name carries the port: process
    // 12345 gets 54330 + 345 = 54675. The -w option waits until the server accepts connections, so
    // callers can connect as soon as this returns true.
    return run({kBin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"),
                m_dir.filePath(QStringLiteral("data")), QStringLiteral("-l"),
                m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
                QStringLiteral("-o"),
                QStringLiteral("-k %1 -p %2 -c listen_addresses='' -c fsync=off")
                    .arg(socketDir())
                    .arg(m_port),
                QStringLiteral("start")});
}

bool PgServer::run(const QStringList &command, QString *output) const
{
    QStringList args = command;
    QString program = args.takeFirst();
    // The prepends build the line back to front: initdb -D x becomes runuser -u postgres -- initdb
    // -D x. The double dash keeps runuser from taking the program's options as its own. chown
    // stays with root, which alone may give files away.
    if (::getuid() == 0 && program != QLatin1String("chown")) {
        args.prepend(program);
        args.prepend(QStringLiteral("--"));
        args.prepend(QStringLiteral("postgres"));
        args.prepend(QStringLiteral("-u"));
        program = QStringLiteral("runuser");
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // Also false when the program could not be started; output is then left untouched.
    if (!p.waitForFinished(60000))
        return false;
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace zarkel::test
