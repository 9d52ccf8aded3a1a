// The whole road, as separate processes: workstation 1 (its own SQLite data
// dir) queues while the central server is down and after it is back; the
// modem workstation (whose database is the central server's) runs the send
// window headless against the simulator; workstation 1 reads the sent state
// back. Nothing is lost, nothing is sent twice, every number is distinct.

#include "support/centralserver.h"
#include "support/simmodem.h"
#include "support/testhost.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <csignal>
#include <gtest/gtest.h>

using namespace zarkel;

namespace {

// Runs the command-line program as real child processes and follows four messages from queueing to
// the sent state read back. Each Workstation keeps its own environment and database arguments, so
// two of them can act side by side and meet only at the central server. Short commands block until
// they exit and come back as a RunResult, while the send window runs as a live process next to the
// test. The steps build on each other: tables before options, queueing before sending, sending
// before reading back.
struct RunResult {
    // Stays negative for a process that crashed or was killed, so it cannot be mistaken for an
    // exit code the program chose.
    int code = -1;
    QString out, err;
};

class Workstation {
public:
    // Points the XDG config and data directories into dir, which keeps the workstations apart from
    // each other and from the settings of the user running the tests.
    Workstation(const QString &dir, QStringList database) : m_dir(dir), m_db(std::move(database))
    {
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/config"));
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), dir + QStringLiteral("/share"));
    }
    // Puts the database arguments in front of the command, as in "--data <dir> queue ...".
    // Separate from run() because the send window must be started without waiting for its end.
    void prepare(QProcess &p, const QStringList &args) const
    {
        p.setProcessEnvironment(m_env);
        p.setProgram(QStringLiteral(ZARKEL_CLI));
        p.setArguments(m_db + args);
    }
    RunResult run(const QStringList &args) const
    {
        QProcess p;
        prepare(p, args);
        p.start();
        RunResult r;
        // A process still running after 60 seconds is killed. The second wait lets it end, so that
        // the exit status and the remaining output are settled before they are read.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
        }
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    // Records a failure with the command and its error output, then returns false. An ASSERT
    // cannot be used in a function that returns a value, so callers wrap this in ASSERT_TRUE to
    // stop the test.
    bool ok(const QStringList &args) const
    {
        const RunResult r = run(args);
        if (r.code != 0)
            ADD_FAILURE() << args.join(QLatin1Char(' ')).toStdString() << ": "
                          << r.err.toStdString();
        return r.code == 0;
    }
    bool option(const QString &key, const QString &value) const
    {
        return ok({QStringLiteral("option"), QStringLiteral("set"), key, value});
    }
    // The SMSLog rows, one JSON object each.
    QList<QJsonObject> log() const
    {
        const RunResult r = run({QStringLiteral("log"), QStringLiteral("--json")});
        QList<QJsonObject> rows;
        // The empty piece after the last newline is skipped, otherwise it would count as an extra
        // row.
        for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            rows << QJsonDocument::fromJson(line.toUtf8()).object();
        return rows;
    }

private:
    QString m_dir;
    QStringList m_db;
    QProcessEnvironment m_env;
};

// The authority part names only the user and localhost; the server's actual address and port
// travel as the query items host and port.
QString centralDatabaseUrl(const test::CentralServer &server)
{
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setUserName(server.user());
    url.setHost(QStringLiteral("localhost"));
    url.setPath(QStringLiteral("/zarkel"));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("host"), server.address());
    q.addQueryItem(QStringLiteral("port"), server.port());
    url.setQuery(q);
    return url.toString();
}

TEST(Road, QueuedWhileTheServerIsDownSentOnceAndReadBack)
{
    test::CentralServer server(false); // an empty database: server-install makes the tables
    if (!server.ready())
        GTEST_SKIP() << server.skipReason().toStdString();
    QTemporaryDir tmp;
    test::SimModem sim({}, tmp.filePath(QStringLiteral("modem.tty")));
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();

    const Workstation ws1(tmp.filePath(QStringLiteral("ws1")),
                          {QStringLiteral("--data"), tmp.filePath(QStringLiteral("ws1/data"))});
    const Workstation modem(tmp.filePath(QStringLiteral("modem")),
                            {QStringLiteral("--db"), centralDatabaseUrl(server)});
    const QString serverUrl = server.address();

    ASSERT_TRUE(ws1.ok({QStringLiteral("install")}));
    // Port and user are stored before server-install, which is given only the address on its
    // command line.
    ASSERT_TRUE(ws1.option(QStringLiteral("DBPort"), server.port()));
    ASSERT_TRUE(ws1.option(QStringLiteral("ServerUser"), server.user()));
    ASSERT_TRUE(ws1.ok({QStringLiteral("server-install"), QStringLiteral("--server"), serverUrl}));
    // Has to follow server-install: this workstation's database is the central one, which starts
    // without tables.
    ASSERT_TRUE(modem.ok({QStringLiteral("install")}));
    ASSERT_TRUE(modem.option(QStringLiteral("ModemDevice"), sim.device()));
    // Taken as minutes, .02 is 1.2 seconds, short enough for several rounds within the 60 seconds
    // allowed below.
    ASSERT_TRUE(modem.option(QStringLiteral("SendIntervalMins"), QStringLiteral(".02")));

    // Two numbers and two user IDs give two rows per call, so the two calls below make four
    // messages in all.
    auto queue = [&](const QString &ids, const QString &text) {
        return ws1.run({QStringLiteral("--server-url"), serverUrl, QStringLiteral("queue"),
                        QStringLiteral("--to"), QStringLiteral("09171234567;09261234567"),
                        QStringLiteral("--user-ids"), ids, QStringLiteral("--text"), text});
    };

    // Down: the rows stay local, unnumbered.
    server.goDown();
    RunResult r = queue(QStringLiteral("drA;drB"), QStringLiteral("while down"));
    // Queueing succeeds even without the server and only reports the connection problem on the
    // error output. Posting, whose whole purpose is to reach the server, must exit with 1.
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("SMS server connection - ")));
    r = ws1.run({QStringLiteral("--server-url"), serverUrl, QStringLiteral("post")});
    EXPECT_EQ(r.code, 1);
    server.comeBack();

    // Back: new rows are numbered at once, the old ones by posting.
    r = queue(QStringLiteral("drC;drD"), QStringLiteral("while up"));
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    r = ws1.run({QStringLiteral("post")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Only the two rows from the downtime are left to post. A count of 4 would mean that the rows
    // queued with the server up were posted again; the repeated call then finds nothing.
    EXPECT_TRUE(r.out.contains(QStringLiteral("posted 2, failed 0")));
    EXPECT_EQ(ws1.run({QStringLiteral("post")}).out.trimmed(), QStringLiteral("Nothing to post."));

    // The modem workstation's send window, headless, until all four went out.
    QProcess window;
    modem.prepare(window, {QStringLiteral("send-window")});
    window.start();
    ASSERT_TRUE(window.waitForStarted());
    // Polls the outbox while keeping this process's events running, and gives up after 60 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sim.outbox().size() >= 4; }, 60000))
        << window.readAllStandardError().toStdString();
    ::kill(pid_t(window.processId()), SIGTERM);
    // SIGTERM must lead to an orderly stop. A process ended by the signal itself would show as a
    // crash exit, so the normal exit, code 0 and the closing log line together show that the
    // window handled it.
    ASSERT_TRUE(window.waitForFinished(30000));
    EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
    const QByteArray windowLog = window.readAllStandardError();
    EXPECT_EQ(window.exitCode(), 0) << windowLog.toStdString();
    EXPECT_TRUE(windowLog.contains("Send window stopped."));

    // Each message went out once, signed.
    QStringList sent;
    for (const QJsonObject &o : sim.outbox())
        sent << o.value(QLatin1String("number")).toString() + QLatin1Char(' ') +
                    o.value(QLatin1String("text")).toString();
    // Sorted because the order of sending is not part of the test. In the expected list the
    // leading 0 of each number has become +63, so 09171234567 reads +639171234567.
    sent.sort();
    EXPECT_EQ(sent, (QStringList{QStringLiteral("+639171234567 while down.by:KORVAN"),
                                 QStringLiteral("+639171234567 while up.by:KORVAN"),
                                 QStringLiteral("+639261234567 while down.by:KORVAN"),
                                 QStringLiteral("+639261234567 while up.by:KORVAN")}));
    // A further dispatch finds nothing to send, so the window had marked all four rows, including
    // the last, before it stopped. The outbox staying at 4 confirms it from the phone's side.
    r = modem.run({QStringLiteral("dispatch")});
    EXPECT_TRUE(r.out.contains(QStringLiteral("sent 0, failed 0, not supported 0")))
        << r.out.toStdString();
    EXPECT_EQ(sim.outbox().size(), 4);

    // Read back on workstation 1: every row sent, with distinct numbers.
    r = ws1.run({QStringLiteral("--server-url"), serverUrl, QStringLiteral("readback")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("checked 4, sent 4, not found 0")))
        << r.out.toStdString();
    const QList<QJsonObject> rows = ws1.log();
    ASSERT_EQ(rows.size(), 4);
    QSet<qint64> numbers;
    for (const QJsonObject &row : rows) {
        EXPECT_EQ(row.value(QLatin1String("SendRemarks")).toString(), QStringLiteral("sent"));
        EXPECT_FALSE(row.value(QLatin1String("SentDATE")).isNull());
        numbers.insert(row.value(QLatin1String("SMSServerRecID")).toInteger());
    }
    // A set drops duplicates, so four rows giving exactly 1 to 4 means that each has its own
    // number, with no gap left by the failed attempts during the downtime.
    EXPECT_EQ(numbers, (QSet<qint64>{1, 2, 3, 4}));
    EXPECT_EQ(server.scalar(QStringLiteral("select count(*) from zarkel.SMSLog")).toInt(), 4);
    // Counts distinct numbers among sent rows only. Together with the total of 4 above, this rules
    // out an unsent row or a shared number on the server.
    EXPECT_EQ(server
                  .scalar(QStringLiteral("select count(distinct SMSServerRecID) from "
                                         "zarkel.SMSLog where SendRemarks = 'sent'"))
                  .toInt(),
              4);
}

} // namespace
