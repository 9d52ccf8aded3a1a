// What the reference host does with a bad data dir, a bad database URL, an
// unreachable server and an unknown catalog.

#include "core/error.h"
#include "support/testhost.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <unistd.h>

using namespace zarkel;
using namespace zarkel::host;
using namespace zarkel::test;

namespace {

HostOptions sqliteOptions(const QString &dir)
{
    HostOptions o;
    o.dataDir = dir;
    o.logToStderr = false;
    o.configFile = dir + QStringLiteral("/zarkel.conf");
    o.settingsDir = dir + QStringLiteral("/config");
    return o;
}

QString openError(const HostOptions &o)
{
    try {
        ReferenceHost h(o);
        h.open();
    } catch (const Error &e) {
        return e.description();
    }
    return {};
}

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot);
}

} // namespace

TEST(HostErrors, CorruptOrForeignCatalogFileIsNamedAndNothingIsWritten)
{
    ensureApp();
    for (const QByteArray &content :
         {QByteArray("this is a text file, not a database\n"),
          QByteArray("SQLite format 3\0", 16) + QByteArray(100, '\xff')}) {
        QTemporaryDir dir;
        QFile f(dir.path() + QStringLiteral("/Patient_Data.db"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        const QString error = openError(sqliteOptions(dir.path()));
        SCOPED_TRACE(error.toStdString());
        EXPECT_TRUE(error.contains(QStringLiteral("Patient_Data"))) << error.toStdString();
        if (!content.startsWith("SQLite")) {
            EXPECT_TRUE(error.contains(QStringLiteral("not a SQLite database")));
            // refused before any catalog file was created
            EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("Patient_Data.db")});
        }
    }
}

TEST(HostErrors, DataDirThatIsAFile)
{
    ensureApp();
    QTemporaryDir dir;
    QFile f(dir.path() + QStringLiteral("/plain"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QString error = openError(sqliteOptions(f.fileName()));
    EXPECT_TRUE(error.contains(f.fileName())) << error.toStdString();
}

TEST(HostErrors, ReadOnlyDataDir)
{
    ensureApp();
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    ASSERT_TRUE(QDir().mkpath(data));
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther);
    QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadOther | QFileDevice::ExeOther);
    // Root writes anywhere, so the check runs in a child as an ordinary user.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                std::_Exit(3);
            const QString error = openError(sqliteOptions(data));
            std::fprintf(stderr, "%s\n", qPrintable(error));
            std::_Exit(
                error.contains(QStringLiteral("not writable")) && entries(data).isEmpty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "data");
}

TEST(HostErrors, BadDatabaseUrlAndUnreachableServer)
{
    ensureApp();
    QTemporaryDir dir;
    HostOptions o = sqliteOptions(dir.path());
    for (const char *url : {"mysql://u@h/db", "postgresql://u@h/", "not a url"}) {
        o.dbUrl = QString::fromLatin1(url);
        EXPECT_TRUE(openError(o).contains(QStringLiteral("Bad database URL"))) << url;
    }
    // a socket dir with no server listening
    o.dbUrl = QStringLiteral("postgresql://nobody:secret@localhost:5999/nodb?host=") + dir.path();
    const QString error = openError(o);
    EXPECT_TRUE(error.contains(QStringLiteral("Cannot connect to PostgreSQL database nodb")))
        << error.toStdString();
    EXPECT_TRUE(error.contains(dir.path()));
    EXPECT_FALSE(error.contains(QStringLiteral("secret")));
}

TEST(HostErrors, BadHostName)
{
    ensureApp();
    QTemporaryDir dir;
    HostOptions o = sqliteOptions(dir.path());
    o.name = QStringLiteral("HIS; drop");
    EXPECT_TRUE(openError(o).contains(QStringLiteral("cannot name a catalog")));
    o.name = QStringLiteral("zarkel");
    EXPECT_FALSE(openError(o).isEmpty());
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}

class HostNames : public HostTest {};

TEST_P(HostNames, TableNameFormsAndUnknownCatalog)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"Zarkel.SMSLog", "Zarkel.SMSLog"},     {"Zarkel..SMSLog", "Zarkel.SMSLog"},
        {"Zarkel.dbo.SMSLog", "Zarkel.SMSLog"}, {"zarkel.DBO.SMSLog", "Zarkel.SMSLog"},
        {"HIS..ListView", "HIS.ListView"},      {"build_file..tbCoDoctor", "Build_File.tbCoDoctor"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(host().sqlTableName(QString::fromLatin1(c.in)), QLatin1String(c.out)) << c.in;
    EXPECT_EQ(host().sqlTableName(QStringLiteral("SMSLog"), QStringLiteral("Zarkel")),
              QStringLiteral("Zarkel.SMSLog"));
    for (const char *bad : {"Qvix.tbStaff", "SMSLog", "Zarkel.SMS Log", "Zarkel.x.SMSLog", ""}) {
        EXPECT_THROW(host().sqlTableName(QString::fromLatin1(bad)), Error) << bad;
    }
    try {
        RecordSet rs;
        host().opentable(rs, QStringLiteral("Qvix..tbStaff"));
        FAIL() << "no error";
    } catch (const Error &e) {
        EXPECT_TRUE(e.description().contains(QStringLiteral("Unknown catalog \"Qvix\"")));
    }
}

ZARKEL_INSTANTIATE_BACKENDS(HostNames);
