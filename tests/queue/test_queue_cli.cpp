// The queue commands' own rules: sender, type, lists, filters, and what they
// say when something is missing. On a SQLite data dir, without a server.

#include "support/cli.h"
#include "support/testhost.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using zarkel::test::CliRun;

class QueueCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        zarkel::test::ensureApp();
        ASSERT_EQ(zarkel({QStringLiteral("install")}).code, 0);
    }
    CliRun zarkel(const QStringList &args) { return cli.run(args); }
    QList<QJsonObject> rows(const QString &filter = {})
    {
        QStringList args = {QStringLiteral("log"), QStringLiteral("--json")};
        if (!filter.isEmpty())
            args << filter;
        QList<QJsonObject> out;
        for (const QString &l : zarkel(args).out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out << QJsonDocument::fromJson(l.toUtf8()).object();
        return out;
    }
    QTemporaryDir dir;
    zarkel::test::CliWorkstation cli{dir.path()};
};

TEST_F(QueueCli, QueuePrintsTheNewRowsAndTakesTheSenderFromTheSubscriberTable)
{
    CliRun r =
        zarkel({QStringLiteral("queue"), QStringLiteral("--to"), QStringLiteral("0917111;0917222"),
                QStringLiteral("--text"), QStringLiteral("hi")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("1\n2\n"));
    QList<QJsonObject> all = rows();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].value(QLatin1String("ToUserID")).toString(), QStringLiteral("0917111"));
    EXPECT_EQ(all[0].value(QLatin1String("FromUserID")).toString(), QStringLiteral("System"));
    EXPECT_EQ(all[0].value(QLatin1String("MessageTypeTPX")).toString(), QStringLiteral("System"));
    EXPECT_TRUE(all[0].value(QLatin1String("SentDATE")).isNull());

    r = zarkel({QStringLiteral("queue"), QStringLiteral("--to"), QStringLiteral("0917"),
                QStringLiteral("--text"), QStringLiteral("x"), QStringLiteral("--from"),
                QStringLiteral("nobody")});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("no subscriber with user id 'nobody'")));
}

// A number listed again, in either form, is queued once, with the user id
// and name of its first entry.
TEST_F(QueueCli, ANumberListedTwiceIsQueuedOnce)
{
    const CliRun r = zarkel({QStringLiteral("queue"), QStringLiteral("--to"),
                             QStringLiteral("09171234567;09181234567;09171234567;+639171234567"),
                             QStringLiteral("--user-ids"), QStringLiteral("a;b;c;d"),
                             QStringLiteral("--names"), QStringLiteral("Ana;Ben;Cruz;Dina"),
                             QStringLiteral("--text"), QStringLiteral("hi")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(
        r.err.contains(QStringLiteral("2 repeated number(s) left out: each number is queued once")))
        << r.err.toStdString();
    const QList<QJsonObject> all = rows();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].value(QLatin1String("ToNumber")).toString(), QStringLiteral("09171234567"));
    EXPECT_EQ(all[0].value(QLatin1String("ToUserID")).toString(), QStringLiteral("a"));
    EXPECT_EQ(all[1].value(QLatin1String("ToNumber")).toString(), QStringLiteral("09181234567"));
    EXPECT_EQ(all[1].value(QLatin1String("ToUserID")).toString(), QStringLiteral("b"));
}

TEST_F(QueueCli, BadArgumentsChangeNothing)
{
    auto queueArgs = [](const char *to, const char *text, QStringList more = {}) {
        return QStringList{QStringLiteral("queue"), QStringLiteral("--to"), QString::fromUtf8(to),
                           QStringLiteral("--text"), QString::fromUtf8(text)} +
               more;
    };
    const QList<QPair<QStringList, QString>> bad = {
        {{QStringLiteral("queue"), QStringLiteral("--text"), QStringLiteral("x")},
         QStringLiteral("--to and --text are required")},
        {queueArgs("0917", "x", {QStringLiteral("--type"), QStringLiteral("Urgent")}),
         QStringLiteral("--type must be")},
        {{QStringLiteral("log"), QStringLiteral("--sent"), QStringLiteral("--failed")},
         QStringLiteral("at most one")},
        // What the compose window refuses, the command line refuses too.
        {queueArgs(";;", "x"), QStringLiteral("zarkel queue: No numbers to send to.")},
        {queueArgs(" ", "x"), QStringLiteral("No numbers to send to.")},
        {queueArgs("0917", ""), QStringLiteral("--text is empty")},
        {queueArgs("0917", "  "), QStringLiteral("--text is empty")},
        {queueArgs("0917;;0918", "x"), QStringLiteral("recipient 2 of 3 has no number")},
        {queueArgs("0917", "x", {QStringLiteral("--user-ids"), QStringLiteral("a;b")}),
         QStringLiteral("--to has 1 number(s) but --user-ids 2")},
        {queueArgs("0917;0918", "x", {QStringLiteral("--user-ids"), QStringLiteral("a; ")}),
         QStringLiteral("recipient 2 of 2 has no user id")},
    };
    for (const auto &[args, message] : bad) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const CliRun r = zarkel(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("zarkel ")));
        EXPECT_TRUE(r.err.contains(message)) << r.err.toStdString();
    }
    EXPECT_TRUE(rows().isEmpty());
    const CliRun rb = zarkel({QStringLiteral("readback")});
    EXPECT_EQ(rb.code, 1);
    EXPECT_TRUE(rb.err.contains(QStringLiteral("no central server address")));
}

// A data dir the module was never installed in, and a database URL that
// does not read: each says what is wrong instead of a bare type error.
TEST_F(QueueCli, MissingTablesAndBadDatabaseUrlSayWhatIsWrong)
{
    const QString fresh = dir.filePath(QStringLiteral("fresh"));
    for (const QStringList &args :
         {QStringList{QStringLiteral("queue"), QStringLiteral("--to"), QStringLiteral("0917"),
                      QStringLiteral("--text"), QStringLiteral("x")},
          QStringList{QStringLiteral("dispatch")},
          QStringList{QStringLiteral("modem"), QStringLiteral("send"), QStringLiteral("--to"),
                      QStringLiteral("0917"), QStringLiteral("--text"), QStringLiteral("x")}}) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const CliRun r = cli.run(args, {}, fresh);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains(QStringLiteral("is the database installed?")))
            << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("Type mismatch")));
    }

    struct Case {
        const char *url;
        const char *shown; // how the URL is quoted back
        const char *why;
        bool fromConfig = false; // the config file's Db (the command line refuses a password)
    };
    for (const Case &c : {
             Case{"not a url", "\"not a url\"", ""},
             Case{"mysql://u@h/db", "\"mysql://u@h/db\"", ""},
             Case{"postgresql://u@h/", "\"postgresql://u@h/\"", "no database name"},
             Case{"postgresql://u@h/db?port=abc", "\"postgresql://u@h/db?port=abc\"",
                  "port \"abc\" is not a number"},
             Case{"postgresql://u@h/db?hots=/run", "\"postgresql://u@h/db?hots=/run\"",
                  "unknown setting \"hots\""},
             Case{"postgresql://u:s3cret@h/", "\"postgresql://u:********@h/\"", "", true},
             Case{"postgresql://u:s3@s3cret@h/", "\"postgresql://u:********@h/\"", "", true},
             Case{"postgresql://u@h/db?password=s3cret",
                  "\"postgresql://u@h/db?password=********\"", "unknown setting \"password\"",
                  true},
         }) {
        SCOPED_TRACE(c.url);
        QProcess p;
        cli.prepare(p, {QStringLiteral("log")});
        QStringList args = p.arguments();
        if (c.fromConfig) {
            const QString config = dir.filePath(QStringLiteral("db.conf"));
            QFile f(config);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArrayLiteral("Db=") + c.url + '\n');
            f.close();
            // Only a file that not every user can read may hold a password.
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            args = QStringList{QStringLiteral("--config"), config, QStringLiteral("log")};
        } else {
            args.replace(args.indexOf(QStringLiteral("--data")), QStringLiteral("--db"));
            args.replace(args.indexOf(cli.dataDir()), QString::fromUtf8(c.url));
        }
        p.setArguments(args);
        p.start();
        ASSERT_TRUE(p.waitForFinished(30000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_TRUE(err.contains(QStringLiteral("Bad database URL ") + QString::fromUtf8(c.shown)))
            << err.toStdString();
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.why))) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("?host=/socket/dir"))) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("s3cret")));
    }
}

TEST_F(QueueCli, APasswordInAConfigFileEveryUserCanReadIsRefused)
{
    const QString config = dir.filePath(QStringLiteral("open.conf"));
    for (const char *db : {"postgresql://zarkel:s3cret@dbhost/his",
                           "postgresql://zarkel@dbhost/his?password=s3cret"}) {
        SCOPED_TRACE(db);
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArrayLiteral("Db=") + db + '\n');
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                         QFileDevice::ReadOther); // 0644
        QProcess p;
        cli.prepare(p, {});
        p.setArguments({QStringLiteral("--config"), config, QStringLiteral("log")});
        p.start();
        ASSERT_TRUE(p.waitForFinished(30000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_TRUE(err.contains(
            QStringLiteral("The config file %1 holds a database password").arg(config)))
            << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("s3cret")));
    }
}

TEST_F(QueueCli, LogFilters)
{
    for (const char *id : {"p", "s", "f"})
        ASSERT_EQ(
            zarkel({QStringLiteral("queue"), QStringLiteral("--to"), QStringLiteral("0917"),
                    QStringLiteral("--user-ids"), QString::fromLatin1(id), QStringLiteral("--text"),
                    QStringLiteral("x"), QStringLiteral("--type"), QStringLiteral("auto")})
                .code,
            0);
    // Mark one sent and one failed the way dispatch does, through a second
    // tool: the SQLite file itself.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("f"));
        db.setDatabaseName(dir.filePath(QStringLiteral("data/Zarkel.db")));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("update SMSLog set SentDATE = '2026-12-22 00:00:00', "
                                          "SendRemarks = 'sent' where ToUserID = 's'")));
        ASSERT_TRUE(q.exec(QStringLiteral("update SMSLog set SendRemarks = 'not able to send' "
                                          "where ToUserID = 'f'")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("f"));
    auto ids = [&](const QString &filter) {
        QStringList out;
        for (const QJsonObject &o : rows(filter))
            out << o.value(QLatin1String("ToUserID")).toString();
        return out;
    };
    EXPECT_EQ(ids(QStringLiteral("--pending")), QStringList{QStringLiteral("p")});
    EXPECT_EQ(ids(QStringLiteral("--sent")), QStringList{QStringLiteral("s")});
    EXPECT_EQ(ids(QStringLiteral("--failed")), QStringList{QStringLiteral("f")});
    EXPECT_EQ(rows().value(0).value(QLatin1String("MessageTypeTPX")).toString(),
              QStringLiteral("Auto"));
    // The text form: a header, then one tab-separated line per row.
    const QStringList lines =
        zarkel({QStringLiteral("log")}).out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("ID\t")));
}

// The log is read page by page (a thousand rows each): every row once, in
// the order of ID, across the pages' edges, with the filter on each page.
TEST_F(QueueCli, LogListsEveryRowAcrossPages)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("p"));
        db.setDatabaseName(dir.filePath(QStringLiteral("data/Zarkel.db")));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // 2001 rows; every third one sent (the pending ones cross the pages).
        ASSERT_TRUE(q.exec(QStringLiteral(
            "with recursive c(x) as (select 1 union all select x + 1 from c where x < 2001) "
            "insert into SMSLog (ToUserID, ToNumber, SMSText, SentDATE, SendRemarks) select x, "
            "'0917', 'x', case when x % 3 = 0 then '2026-12-22 00:00:00' end, case when x % 3 = "
            "0 then 'sent' end from c")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("p"));
    auto ids = [&](const QString &filter) {
        QList<int> out;
        for (const QJsonObject &o : rows(filter))
            out << o.value(QLatin1String("ID")).toInt();
        return out;
    };
    const QList<int> all = ids({});
    ASSERT_EQ(all.size(), 2001);
    for (int i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], i + 1);
    EXPECT_EQ(ids(QStringLiteral("--sent")).size(), 667);
    const QList<int> pending = ids(QStringLiteral("--pending"));
    ASSERT_EQ(pending.size(), 1334);
    EXPECT_EQ(pending.last(), 2000); // 2001 was sent
    const QStringList lines =
        zarkel({QStringLiteral("log")}).out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 2002); // the header and every row
}

// The log's keys and headers are the schema's column names on both
// backends, in the table's order.
class LogCli : public ::testing::TestWithParam<zarkel::test::Backend> {};

TEST_P(LogCli, KeysAndHeadersAreTheSchemasColumnNames)
{
    zarkel::test::TestHost th(GetParam());
    if (!th.ready()) {
        if (zarkel::test::postgresRequired())
            FAIL() << th.skipReason().toStdString();
        GTEST_SKIP() << th.skipReason().toStdString();
    }
    QTemporaryDir dir;
    zarkel::test::CliWorkstation cli(dir.path());
    const zarkel::host::HostOptions o = th.options();
    auto run = [&](const QStringList &args) {
        QProcess p;
        cli.prepare(p, args, o.dataDir.isEmpty() ? QStringLiteral("unused") : o.dataDir);
        if (!o.dbUrl.isEmpty()) {
            QStringList all = p.arguments();
            all[0] = QStringLiteral("--db");
            all[1] = o.dbUrl;
            p.setArguments(all);
        }
        p.start();
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    run({QStringLiteral("install")});
    run({QStringLiteral("queue"), QStringLiteral("--to"), QStringLiteral("0917"),
         QStringLiteral("--text"), QStringLiteral("x")});
    const QStringList expected = {QStringLiteral("ID"),
                                  QStringLiteral("Name"),
                                  QStringLiteral("CompanyTPX"),
                                  QStringLiteral("ToUserID"),
                                  QStringLiteral("FromUserID"),
                                  QStringLiteral("From_SubscriberIDX"),
                                  QStringLiteral("FromSubscriberNum"),
                                  QStringLiteral("Password..tbPasswordMainIDX"),
                                  QStringLiteral("ToNumber"),
                                  QStringLiteral("SMSText"),
                                  QStringLiteral("MessageTypeTPX"),
                                  QStringLiteral("SentDATE"),
                                  QStringLiteral("SentTIME"),
                                  QStringLiteral("SendRemarks"),
                                  QStringLiteral("CreateDATE"),
                                  QStringLiteral("CreateTIME"),
                                  QStringLiteral("MessageSubTypeTPX"),
                                  QStringLiteral("RecordID1"),
                                  QStringLiteral("RecordID2"),
                                  QStringLiteral("SMSServerRecID"),
                                  QStringLiteral("Corrected"),
                                  QStringLiteral("ClaimedBy"),
                                  QStringLiteral("ClaimUntil"),
                                  QStringLiteral("PartsSent"),
                                  QStringLiteral("PartRefs"),
                                  QStringLiteral("DeliveryStatus"),
                                  QStringLiteral("ClaimToken"),
                                  QStringLiteral("PartInFlight")};
    const QStringList table = run({QStringLiteral("log")}).split(QLatin1Char('\n'));
    EXPECT_EQ(table.value(0).split(QLatin1Char('\t')), expected);
    const QJsonObject row =
        QJsonDocument::fromJson(run({QStringLiteral("log"), QStringLiteral("--json")}).toUtf8())
            .object();
    QStringList keys = row.keys();
    QStringList sorted = expected;
    keys.sort();
    sorted.sort();
    EXPECT_EQ(keys, sorted);
    EXPECT_EQ(row.value(QLatin1String("ToNumber")).toString(), QStringLiteral("0917"));
    EXPECT_EQ(row.value(QLatin1String("ID")).toInt(), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, LogCli, ::testing::ValuesIn(zarkel::test::backends()),
                         zarkel::test::backendName);

} // namespace
