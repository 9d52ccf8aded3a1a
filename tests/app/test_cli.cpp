// The zarkel command line, run as a user runs it, on a SQLite data dir.

#include "core/clsthisclass.h"
#include "host/referencehost.h"
#include "support/cli.h"
#include "support/testhost.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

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

    // Runs one statement on a catalog file, as an older version or a user
    // with sqlite3 would have left it.
    void execSql(const QString &file, const QString &sql)
    {
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("exec"));
            db.setDatabaseName(file);
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(sql)) << sql.toStdString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("exec"));
    }
    QString option(const QString &key)
    {
        return zarkel({QStringLiteral("option"), QStringLiteral("get"), key}).out.trimmed();
    }
    int storedVersion()
    {
        return countRows(data + QStringLiteral("/HIS.db"),
                         QStringLiteral("select DBVersion from ModuleSetting where ModuleName = "
                                        "'Zarkel'"));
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
    ASSERT_EQ(
        cli.run({QStringLiteral("option"), QStringLiteral("set"), QStringLiteral("ServerPassword")},
                "s3cret\n")
            .code,
        0);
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
    EXPECT_TRUE(r.out.contains(QStringLiteral("from version 6 to 14"))) << r.out.toStdString();
    r = zarkel({QStringLiteral("convert")}); // stored version: nothing to do
    EXPECT_TRUE(r.out.contains(QStringLiteral("from version 14 to 14"))) << r.out.toStdString();
    EXPECT_NE(
        zarkel({QStringLiteral("convert"), QStringLiteral("--from"), QStringLiteral("x")}).code, 0);
}

// A conversion that failed on an empty data dir used to leave a version
// behind that made install skip the options; install judges from the
// tables and options that are really there.
TEST_F(Cli, InstallJudgesFromWhatIsThere)
{
    CliRun r = zarkel({QStringLiteral("convert")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("zarkel install"))) << r.err.toStdString();
    EXPECT_EQ(storedVersion(), -1); // nothing stored
    execSql(data + QStringLiteral("/HIS.db"),
            QStringLiteral("insert into ModuleSetting (Name, ModuleName, DBVersion) values "
                           "('Zarkel', 'Zarkel', 3)"));

    r = zarkel({QStringLiteral("install")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("tables created"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("default options written"))) << r.out.toStdString();
    EXPECT_EQ(storedVersion(), zarkel::clsThisClass::DBVersionProgram());
    EXPECT_EQ(option(QStringLiteral("UsePDU")), QStringLiteral("0"));
    r = zarkel({QStringLiteral("queue"), QStringLiteral("--to"), QStringLiteral("09171234567"),
                QStringLiteral("--text"), QStringLiteral("after install")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();

    // Options that went missing come back with their defaults; the others are kept.
    ASSERT_EQ(zarkel({QStringLiteral("option"), QStringLiteral("set"),
                      QStringLiteral("SendIntervalMins"), QStringLiteral("2")})
                  .code,
              0);
    execSql(data + QStringLiteral("/HIS.db"),
            QStringLiteral("delete from Options where OptionKey in ('UsePDU', 'PortSpeed')"));
    r = zarkel({QStringLiteral("install")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("tables kept"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("missing options added (PortSpeed, UsePDU)")))
        << r.out.toStdString();
    EXPECT_EQ(option(QStringLiteral("UsePDU")), QStringLiteral("0"));
    EXPECT_EQ(option(QStringLiteral("PortSpeed")), QStringLiteral("9600"));
    EXPECT_EQ(option(QStringLiteral("SendIntervalMins")), QStringLiteral("2"));
}

TEST_F(Cli, ConvertAndInstallRefuseVersionsAboveThisProgram)
{
    ASSERT_EQ(zarkel({QStringLiteral("install")}).code, 0);
    CliRun r = zarkel({QStringLiteral("convert"), QStringLiteral("--from"), QStringLiteral("99")});
    EXPECT_EQ(r.code, 2);
    const int current = zarkel::clsThisClass::DBVersionProgram();
    const QString newer = QString::number(current + 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("from 0 to %1").arg(current))) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("Converted"))) << r.out.toStdString();
    EXPECT_EQ(storedVersion(), current);

    // A database written by a newer program is left alone.
    execSql(data + QStringLiteral("/HIS.db"),
            QStringLiteral("update ModuleSetting set DBVersion = ") + newer);
    for (const char *command : {"install", "convert"}) {
        r = zarkel({QLatin1String(command)});
        EXPECT_EQ(r.code, 1) << command;
        EXPECT_TRUE(r.err.contains(QStringLiteral("version %1, newer").arg(newer)))
            << r.err.toStdString();
    }
    EXPECT_EQ(storedVersion(), current + 1);
}

TEST_F(Cli, OptionSetChecksTheValueAndStoresNothingOnRefusal)
{
    ASSERT_EQ(zarkel({QStringLiteral("install")}).code, 0);
    const struct {
        const char *key;
        const char *value;
        const char *accepts; // part of the message
    } refused[] = {
        {"UsePDU", "yes", "1 (PDU mode), 0 (text mode) or 2"},
        {"PortSpeed", "fast", "9600"},
        {"SendIntervalMins", "abc", "minutes"},
        {"DBPort", "99999", "1 to 65535"},
        {"CheckBillTime", "25:99 XM", "time of day"},
        {"ModemPort", "-1", "1 to 255"},
    };
    for (const auto &c : refused) {
        const QString key = QLatin1String(c.key);
        const QString before = option(key);
        const CliRun r =
            zarkel({QStringLiteral("option"), QStringLiteral("set"), key, QLatin1String(c.value)});
        EXPECT_EQ(r.code, 2) << c.key;
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("zarkel option: ") + key))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.accepts))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Nothing changed"))) << r.err.toStdString();
        EXPECT_EQ(option(key), before) << c.key;
    }
    // A good value is stored without the blanks around it.
    EXPECT_EQ(zarkel({QStringLiteral("option"), QStringLiteral("set"), QStringLiteral("ModemPort"),
                      QStringLiteral(" 3 ")})
                  .code,
              0);
    EXPECT_EQ(option(QStringLiteral("ModemPort")), QStringLiteral("3"));
}

TEST_F(Cli, ServerPasswordIsReadFromStandardInputAndNeverShown)
{
    ASSERT_EQ(zarkel({QStringLiteral("install")}).code, 0);
    const QStringList set{QStringLiteral("option"), QStringLiteral("set"),
                          QStringLiteral("ServerPassword")};
    CliRun r = zarkel(set + QStringList{QStringLiteral("on-the-command-line")});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("standard input"))) << r.err.toStdString();
    EXPECT_EQ(option(QStringLiteral("ServerPassword")), QStringLiteral("(not set)"));

    r = cli.run(set, "pw from stdin\n");
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("pw from stdin")));
    EXPECT_EQ(option(QStringLiteral("ServerPassword")), QStringLiteral("(set, not shown)"));
    EXPECT_EQ(countRows(data + QStringLiteral("/HIS.db"),
                        QStringLiteral("select count(*) from Options where OptionValue = 'pw from "
                                       "stdin'")),
              1);
    r = zarkel({QStringLiteral("option"), QStringLiteral("list")});
    EXPECT_TRUE(r.out.contains(QStringLiteral("ServerPassword=(set, not shown)\n")));
    EXPECT_FALSE(r.out.contains(QStringLiteral("pw from stdin")));

    // No input changes nothing; an empty line clears it.
    r = cli.run(set, {});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(option(QStringLiteral("ServerPassword")), QStringLiteral("(set, not shown)"));
    ASSERT_EQ(cli.run(set, "\n").code, 0);
    EXPECT_EQ(option(QStringLiteral("ServerPassword")), QStringLiteral("(not set)"));
}

TEST_F(Cli, PasswordInsideDbIsRefused)
{
    QProcess p;
    cli.prepare(p, {});
    p.setArguments({QStringLiteral("--db"), QStringLiteral("postgresql://u:hunter2@localhost/his"),
                    QStringLiteral("status")});
    p.start();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 2);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("password file"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("hunter2"))) << err.toStdString();
}

TEST_F(Cli, DataDirAndItsFilesAreForTheOwnerOnly)
{
    const auto ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    ASSERT_EQ(zarkel({QStringLiteral("install")}).code, 0);
    // The data dir and every file in it, the log among them (user and
    // owner bits are the same for the owner).
    EXPECT_EQ(QFileInfo(data).permissions() & 0x0777, 0x0700);
    const QFileInfoList files = QDir(data).entryInfoList(QDir::Files);
    EXPECT_GE(files.size(), 7); // six catalogs and zarkel.log
    for (const QFileInfo &f : files)
        EXPECT_EQ(f.permissions() & 0x0777, 0x0600) << f.fileName().toStdString();

    // While a host has them open, SQLite's -wal and -shm files too.
    {
        zarkel::host::HostOptions o;
        o.dataDir = data;
        o.logToStderr = false;
        zarkel::host::ReferenceHost h(o);
        h.open();
        h.SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("CheckLab"),
                    QStringLiteral("1"));
        int sidecars = 0;
        for (const QFileInfo &f : QDir(data).entryInfoList(QDir::Files)) {
            sidecars += f.fileName().endsWith(QLatin1String("-wal")) ? 1 : 0;
            EXPECT_EQ(f.permissions() & 0x0777, 0x0600) << f.fileName().toStdString();
        }
        EXPECT_GT(sidecars, 0);
    }

    // Files an earlier version left readable by everyone lose that; a data
    // dir the user made keeps its mode.
    ASSERT_TRUE(
        QFile::setPermissions(data + QStringLiteral("/HIS.db"),
                              ownerOnlyFile | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    ASSERT_TRUE(QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                QFileDevice::ExeOther));
    ASSERT_EQ(zarkel({QStringLiteral("option"), QStringLiteral("list")}).code, 0);
    EXPECT_EQ(QFileInfo(data + QStringLiteral("/HIS.db")).permissions() & 0x0777, 0x0640);
    EXPECT_EQ(QFileInfo(data).permissions() & 0x0777, 0x0705);
}

// Long work draws a progress line on a terminal, log lines above it, and
// leaves pipes and files as they were.
TEST_F(Cli, ProgressOnATerminalOnly)
{
    ASSERT_EQ(zarkel({QStringLiteral("install")}).code, 0);
    const QStringList queue{QStringLiteral("queue"), QStringLiteral("--to"),
                            QStringLiteral("09171230001;09171230002;09171230003"),
                            QStringLiteral("--text"), QStringLiteral("ward round")};

    // Runs the command with its standard error on a terminal; what the
    // terminal showed, and the exit code.
    auto onTerminal = [&](const QStringList &args, QByteArray &screen) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        EXPECT_EQ(grantpt(master), 0);
        EXPECT_EQ(unlockpt(master), 0);
        const QByteArray slave = ptsname(master);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        QProcess p;
        cli.prepare(p, args);
        QProcessEnvironment env = p.processEnvironment();
        env.insert(QStringLiteral("ZARKEL_PROGRESS_AFTER_MS"), QStringLiteral("0"));
        env.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
        p.setProcessEnvironment(env);
        p.setChildProcessModifier([slave] {
            const int fd = open(slave.constData(), O_RDWR | O_NOCTTY);
            dup2(fd, STDERR_FILENO);
            close(fd);
        });
        auto drain = [&] {
            char buf[4096];
            ssize_t n;
            while ((n = read(master, buf, sizeof buf)) > 0)
                screen.append(buf, n);
        };
        p.start();
        while (!p.waitForFinished(50))
            drain();
        drain();
        close(master);
        return p.exitCode();
    };
    QByteArray screen;
    EXPECT_EQ(onTerminal(queue, screen), 0) << screen.toStdString();
    EXPECT_TRUE(screen.contains("\r\033[KQueueing: 3/3 (100%)")) << screen.toStdString();
    EXPECT_EQ(screen.count("SMS Queued: "), 3) << screen.toStdString();
    EXPECT_TRUE(screen.endsWith("\r\033[K")) << screen.toStdString(); // cleared at the end

    // Dispatch counts the messages it takes up (here to a port that does
    // not open: the first one finds it, and all three wait).
    ASSERT_EQ(zarkel({QStringLiteral("option"), QStringLiteral("set"),
                      QStringLiteral("ModemDevice"), dir.filePath(QStringLiteral("no-such-tty"))})
                  .code,
              0);
    QByteArray sending;
    EXPECT_EQ(onTerminal({QStringLiteral("dispatch")}, sending), 1) << sending.toStdString();
    EXPECT_TRUE(sending.contains("\r\033[KSending: 1/3 (33%)")) << sending.toStdString();
    EXPECT_TRUE(sending.contains("3 message(s) wait for the next pass")) << sending.toStdString();

    // Through a pipe: the log lines only.
    const CliRun r = zarkel(queue);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err.count(QStringLiteral("SMS Queued: ")), 3) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("Queueing"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QLatin1Char('\r')));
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
