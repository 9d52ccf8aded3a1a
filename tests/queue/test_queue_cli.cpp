// The queue commands' own rules: sender, type, lists, filters, and what they
// say when something is missing. On a SQLite data dir, without a server.

#include "support/cli.h"
#include "support/testhost.h"

#include <QJsonDocument>
#include <QJsonObject>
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

TEST_F(QueueCli, BadArgumentsChangeNothing)
{
    const QList<QStringList> bad = {
        {QStringLiteral("queue"), QStringLiteral("--text"), QStringLiteral("x")},
        {QStringLiteral("queue"), QStringLiteral("--to"), QStringLiteral("0917"),
         QStringLiteral("--text"), QStringLiteral("x"), QStringLiteral("--type"),
         QStringLiteral("Urgent")},
        {QStringLiteral("log"), QStringLiteral("--sent"), QStringLiteral("--failed")},
    };
    for (const QStringList &args : bad) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const CliRun r = zarkel(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("zarkel ")));
    }
    EXPECT_TRUE(rows().isEmpty());
    const CliRun rb = zarkel({QStringLiteral("readback")});
    EXPECT_EQ(rb.code, 1);
    EXPECT_TRUE(rb.err.contains(QStringLiteral("no central server address")));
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

} // namespace
