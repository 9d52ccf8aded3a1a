// The files the reference host creates or writes, tried as a local attacker
// would: links in place of the log, a catalog or a settings file, a file of
// another user or with a second name, a data dir every user may write into;
// and the log's size limit.

#include "core/error.h"
#include "core/recordset.h"
#include "host/referencehost.h"
#include "support/seconduser.h"
#include "support/testhost.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zarkel;

namespace {

class HostFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureApp();
        ASSERT_TRUE(dir.isValid());
        data = dir.filePath(QStringLiteral("data"));
        ASSERT_TRUE(QDir().mkpath(data));
        ::chmod(QFile::encodeName(data).constData(), 0700);
        // The file an attacker would have the program write: root's own.
        target = dir.filePath(QStringLiteral("victim"));
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me\n");
        f.close();
        ::chmod(QFile::encodeName(target).constData(), 0644);
    }
    host::HostOptions options() const
    {
        host::HostOptions o;
        o.dataDir = data;
        o.configFile = dir.filePath(QStringLiteral("config/zarkel.conf"));
        o.settingsDir = dir.filePath(QStringLiteral("config"));
        o.logToStderr = false;
        return o;
    }
    // Opens a host on the data dir; the error's text when it is refused.
    QString openError()
    {
        try {
            host::ReferenceHost h(options());
            h.open();
            h.addlog(QStringLiteral("a line"));
        } catch (const Error &e) {
            return e.description();
        }
        return {};
    }
    bool targetUntouched() const
    {
        QFile f(target);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        struct stat st = {};
        ::stat(QFile::encodeName(target).constData(), &st);
        return f.readAll() == "keep me\n" && (st.st_mode & 07777) == 0644;
    }
    QString in(const char *name) const { return data + QLatin1Char('/') + QLatin1String(name); }

    QTemporaryDir dir;
    QString data;
    QString target;
};

TEST_F(HostFiles, ALinkInPlaceOfAFileIsRefusedAndItsTargetLeftAlone)
{
    for (const char *name : {"zarkel.log", "Zarkel.db", "Password.db", "Zarkel.db-wal",
                             "Billing.db-shm", "Zarkel.db-journal"}) {
        SCOPED_TRACE(name);
        QDir(data).removeRecursively();
        QDir().mkpath(data);
        ASSERT_TRUE(QFile::link(target, in(name)));
        const QString error = openError();
        EXPECT_TRUE(error.contains(in(name) + QStringLiteral(" is a symbolic link")))
            << error.toStdString();
        EXPECT_TRUE(targetUntouched());
    }
}

TEST_F(HostFiles, AFileWithASecondNameIsRefused)
{
    // A second name (a hard link) could be a file of anyone's elsewhere.
    ASSERT_EQ(::link(QFile::encodeName(target).constData(),
                     QFile::encodeName(in("zarkel.log")).constData()),
              0);
    const QString error = openError();
    EXPECT_TRUE(error.contains(QStringLiteral("has 2 names"))) << error.toStdString();
    EXPECT_TRUE(targetUntouched());
}

TEST_F(HostFiles, AnotherUsersFileIsRefusedWithItsOwnerNamed)
{
    const auto other = test::secondUser();
    if (!other)
        GTEST_SKIP() << test::secondUserSkipReason().toStdString();
    // A data dir every user may write into is refused as a whole.
    ::chmod(QFile::encodeName(data).constData(), 01777);
    QString error = openError();
    EXPECT_TRUE(error.contains(QStringLiteral("can be written by every user")))
        << error.toStdString();
    ::chmod(QFile::encodeName(data).constData(), 0755);

    // The other user's log in our dir: not ours, nor the dir owner's.
    QFile log(in("zarkel.log"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("theirs\n");
    log.close();
    ASSERT_EQ(::chown(QFile::encodeName(in("zarkel.log")).constData(), other->uid, other->gid), 0);
    ::chmod(QFile::encodeName(in("zarkel.log")).constData(), 0644);
    error = openError();
    EXPECT_TRUE(error.contains(QStringLiteral("belongs to user %1").arg(other->name)))
        << error.toStdString();
    struct stat st = {};
    ::stat(QFile::encodeName(in("zarkel.log")).constData(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0644u); // not changed either
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), QByteArray("theirs\n"));
    log.close();

    // In the other user's own dir (as root in the service's data dir), the
    // files of that dir's owner are taken.
    ASSERT_EQ(::chown(QFile::encodeName(data).constData(), other->uid, other->gid), 0);
    error = openError();
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
}

TEST_F(HostFiles, SettingsFilesAreOwnerOnlyAndNeverWrittenThroughALink)
{
    host::ReferenceHost h(options());
    h.open();
    h.SaveSetting(QStringLiteral("HIS"), QStringLiteral("Zarkel"), QStringLiteral("k"),
                  QStringLiteral("v"));
    const QString file = dir.filePath(QStringLiteral("config/HIS.ini"));
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_EQ(
        h.GetSetting(QStringLiteral("HIS"), QStringLiteral("Zarkel"), QStringLiteral("k"), {}),
        QStringLiteral("v"));

    QFile::remove(file);
    ASSERT_TRUE(QFile::link(target, file));
    EXPECT_THROW(h.SaveSetting(QStringLiteral("HIS"), QStringLiteral("Zarkel"), QStringLiteral("k"),
                               QStringLiteral("v")),
                 Error);
    EXPECT_THROW(
        h.GetSetting(QStringLiteral("HIS"), QStringLiteral("Zarkel"), QStringLiteral("k"), {}),
        Error);
    EXPECT_TRUE(targetUntouched());
    EXPECT_TRUE(QFileInfo(file).isSymLink());
}

TEST_F(HostFiles, TheLogMovesAsideAtItsSizeLimit)
{
    host::HostOptions o = options();
    o.logMaxBytes = 1000;
    host::ReferenceHost h(o);
    h.open();
    for (int i = 0; i < 100; ++i)
        h.addlog(QStringLiteral("line %1 of the log, long enough").arg(i, 3, 10, QLatin1Char('0')));
    const QString log = in("zarkel.log");
    QStringList lines;
    for (const QString &f : {log + QStringLiteral(".3"), log + QStringLiteral(".2"),
                             log + QStringLiteral(".1"), log}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << f.toStdString();
        EXPECT_LE(file.size(), 1000) << f.toStdString();
        lines += QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        struct stat st = {};
        ::stat(QFile::encodeName(f).constData(), &st);
        EXPECT_EQ(st.st_mode & 0077, 0u) << f.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(log + QStringLiteral(".4")));
    // The newest lines are all kept, in order, each once.
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("line 099 of the log, long enough")));
    for (qsizetype i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].right(27).left(3).toInt(), lines[i - 1].right(27).left(3).toInt() + 1);
}

// root's command in the service's data dir makes and rotates files there
// (the log, a catalog): each is the service account's, so the service still
// opens its data dir and writes its log afterwards.
TEST_F(HostFiles, FilesRootMakesInTheServicesDirAreTheServices)
{
    const auto other = test::secondUser();
    if (!other)
        GTEST_SKIP() << test::secondUserSkipReason().toStdString();
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ASSERT_EQ(::chown(QFile::encodeName(data).constData(), other->uid, other->gid), 0);
    host::HostOptions o = options();
    o.logMaxBytes = 1000;
    {
        host::ReferenceHost h(o);
        h.open();
        for (int i = 0; i < 100; ++i)
            h.addlog(QStringLiteral("root's line %1, long enough to rotate").arg(i));
    }
    const QString log = in("zarkel.log");
    for (const QString &f : {log, log + QStringLiteral(".1"), log + QStringLiteral(".3"),
                             in("Zarkel.db"), in("HIS.db")}) {
        struct stat st = {};
        ASSERT_EQ(::stat(QFile::encodeName(f).constData(), &st), 0) << f.toStdString();
        EXPECT_EQ(st.st_uid, other->uid) << f.toStdString();
        EXPECT_EQ(st.st_gid, other->gid) << f.toStdString();
    }

    // The service (the other account) opens the dir and logs.
    QString error;
    ASSERT_EQ(::setegid(other->gid), 0);
    ASSERT_EQ(::seteuid(other->uid), 0);
    try {
        host::ReferenceHost h(options());
        h.open();
        h.addlog(QStringLiteral("the service's line"));
    } catch (const Error &e) {
        error = e.description();
    }
    if (::seteuid(0) != 0 || ::setegid(0) != 0)
        std::abort(); // the other tests need root back
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().endsWith("the service's line\n"));
}

// A monitoring account (in the service's group) reading catalogs no writer
// has open attaches them as unchanging files; a reader that keeps its host
// (status --watch) still sees what was written after its open.
TEST_F(HostFiles, AReaderOfUnchangingCatalogsSeesLaterRows)
{
    const auto other = test::secondUser();
    if (!other)
        GTEST_SKIP() << test::secondUserSkipReason().toStdString();
    auto add = [&](host::ReferenceHost &w, const char *name) {
        RecordSet rs;
        ASSERT_TRUE(w.opentablesql(rs,
                                   QStringLiteral("insert into Build_File.tbCoDoctor (Name) "
                                                  "values (?)"),
                                   {QString::fromLatin1(name)}))
            << w.lastQueryError().toStdString();
    };
    {
        host::ReferenceHost w(options());
        w.open();
        add(w, "A");
    } // closed: no -wal is left
    // The catalogs are the service's (root here): its group may read them.
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ASSERT_EQ(::chown(QFile::encodeName(data).constData(), 0, other->gid), 0);
    ::chmod(QFile::encodeName(data).constData(), 02750); // new -wal/-shm get the group
    for (const QString &f : QDir(data).entryList({QStringLiteral("*.db")})) {
        ASSERT_EQ(::chown(QFile::encodeName(in(qPrintable(f))).constData(), 0, other->gid), 0);
        ::chmod(QFile::encodeName(in(qPrintable(f))).constData(), 0640);
    }
    host::HostOptions ro = options();
    ro.readOnly = true;
    host::ReferenceHost reader(ro);
    // Runs f as the monitoring account.
    auto asReader = [&](const std::function<void()> &f) {
        ASSERT_EQ(::setegid(other->gid), 0);
        ASSERT_EQ(::seteuid(other->uid), 0);
        try {
            f();
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
        }
        if (::seteuid(0) != 0 || ::setegid(0) != 0)
            std::abort(); // the other tests need root back
    };
    auto names = [&] {
        QStringList out;
        asReader([&] {
            EXPECT_TRUE(reader.reopenIfSnapshot());
            RecordSet rs;
            EXPECT_TRUE(reader.opentablesql(
                rs, QStringLiteral("select Name from Build_File.tbCoDoctor order by ID")))
                << reader.lastQueryError().toStdString();
            for (; !rs.eof(); rs.moveNext())
                out << rs.field(0);
        });
        return out.join(QLatin1Char(','));
    };
    asReader([&] { reader.open(); });
    EXPECT_EQ(names(), QStringLiteral("A"));
    {
        host::ReferenceHost w(options()); // written and closed again meanwhile
        w.open();
        add(w, "B");
    }
    EXPECT_EQ(names(), QStringLiteral("A,B"));
    host::ReferenceHost w(options()); // a writer that stays: read through its -wal
    w.open();
    add(w, "C");
    EXPECT_EQ(names(), QStringLiteral("A,B,C"));
    add(w, "D");
    EXPECT_EQ(names(), QStringLiteral("A,B,C,D"));
}

} // namespace
