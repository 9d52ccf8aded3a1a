// The zarkel command line, run as a user runs it, on a SQLite data dir.

#include "support/cli.h"
#include "support/testhost.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using zarkel::test::CliRun;

class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        zarkel::test::ensureApp();
        ASSERT_TRUE(dir.isValid());
        data = dir.filePath(QStringLiteral("data"));
    }

    CliRun zarkel(const QStringList &args, const QString &dataDir = {})
    {
        return cli.run(args, {}, dataDir);
    }

    int countRows(const QString &file, const QString &sql)
    {
        int n = -1;
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
            db.setDatabaseName(file);
            if (db.open()) {
                QSqlQuery q(db);
                if (q.exec(sql) && q.next())
                    n = q.value(0).toInt();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("count"));
        return n;
    }

    QTemporaryDir dir;
    zarkel::test::CliWorkstation cli{dir.path()};
    QString data;
};

TEST_F(Cli, InstallTwiceKeepsOneSetOfListViewsAndTheOptions)
{
    CliRun r = zarkel({QStringLiteral("install")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(zarkel({QStringLiteral("option"), QStringLiteral("set"), QStringLiteral("UsePDU"),
                      QStringLiteral("1")})
                  .code,
              0);
    r = zarkel({QStringLiteral("install")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(countRows(data + QStringLiteral("/HIS.db"),
                        QStringLiteral("select count(*) from ListView where ModuleTPX = 'Zarkel'")),
              7);
    EXPECT_EQ(
        zarkel({QStringLiteral("option"), QStringLiteral("get"), QStringLiteral("UsePDU")}).out,
        QStringLiteral("1\n"));
    for (const char *f :
         {"Zarkel.db", "Build_File.db", "Patient_Data.db", "Billing.db", "Password.db", "HIS.db"})
        EXPECT_TRUE(QFile::exists(data + QLatin1Char('/') + QLatin1String(f))) << f;
}

TEST_F(Cli, OptionKeys)
{
    ASSERT_EQ(zarkel({QStringLiteral("install")}).code, 0);
    // Keys compare without regard to case.
    EXPECT_EQ(
        zarkel({QStringLiteral("option"), QStringLiteral("get"), QStringLiteral("ModemWaitforOk")})
            .out,
        QStringLiteral("1\n"));
    // A known key not stored yet prints an empty line.
    EXPECT_EQ(
        zarkel({QStringLiteral("option"), QStringLiteral("get"), QStringLiteral("ModemDevice")})
            .out,
        QStringLiteral("\n"));
    // A typo is refused and the known keys are listed.
    CliRun r = zarkel({QStringLiteral("option"), QStringLiteral("set"),
                       QStringLiteral("SendIntervalMin"), QStringLiteral("2")});
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("SendIntervalMins"))) << r.err.toStdString();
    // The password is not printed by list.
    zarkel({QStringLiteral("option"), QStringLiteral("set"), QStringLiteral("ServerPassword"),
            QStringLiteral("s3cret")});
    r = zarkel({QStringLiteral("option"), QStringLiteral("list")});
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.out.contains(QStringLiteral("s3cret")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("SendIntervalMins=.5")));
}

TEST_F(Cli, ConvertFromAVersion)
{
    ASSERT_EQ(zarkel({QStringLiteral("install")}).code, 0);
    CliRun r = zarkel({QStringLiteral("convert"), QStringLiteral("--from"), QStringLiteral("6")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("from version 6 to 12"))) << r.out.toStdString();
    r = zarkel({QStringLiteral("convert")}); // stored version: nothing to do
    EXPECT_TRUE(r.out.contains(QStringLiteral("from version 12 to 12"))) << r.out.toStdString();
    EXPECT_NE(
        zarkel({QStringLiteral("convert"), QStringLiteral("--from"), QStringLiteral("x")}).code, 0);
}

TEST_F(Cli, FailuresSayWhatFailed)
{
    CliRun r = zarkel({QStringLiteral("frobnicate")});
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("unknown command"))) << r.err.toStdString();

    // A catalog file that is not a database.
    const QString bad = dir.filePath(QStringLiteral("bad"));
    QDir().mkpath(bad);
    QFile f(bad + QStringLiteral("/Zarkel.db"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'z'));
    f.close();
    r = zarkel({QStringLiteral("install")}, bad);
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Zarkel"))) << r.err.toStdString();
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();

    EXPECT_EQ(zarkel({QStringLiteral("--version")}).code, 0);
}

} // namespace
