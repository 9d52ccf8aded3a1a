// The host's utilities, log, clock, per-user settings and configuration.

#include "core/error.h"
#include "support/seconduser.h"
#include "support/testhost.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <unistd.h>

using namespace zarkel;
using namespace zarkel::host;
using namespace zarkel::test;

namespace {

// Checks the host's small services: text helpers, regional dates and times, the log file, per-user
// settings, hooks and the config file. The tests on this fixture get a new TestHost on SQLite each
// and move its clock by hand, so exact times can be compared. The config tests do without the
// fixture: they write a file into a temporary dir, point HostOptions at it, call applyConfig and
// look at the options it filled, or open a ReferenceHost with them. Some of these change the
// effective user or the environment of the whole process, which must be put back before the next
// test runs.
class HostUtilsTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with a host
    // that is not ready.
    void SetUp() override
    {
        m = std::make_unique<TestHost>(Backend::SQLite);
        ASSERT_TRUE(m->ready());
    }
    ReferenceHost &host() { return m->host(); }
    // Null until SetUp has run, so host() must not be called from a constructor.
    std::unique_ptr<TestHost> m;
};

} // namespace

// getword cuts the first word off the text it is given: "a,b,c" with "," returns "a" and leaves
// "b,c". When the separator is empty or does not occur, the whole text is the word and nothing is
// left.
TEST_F(HostUtilsTest, GetwordAndAddtoformula)
{
    const struct {
        const char *text;
        const char *sep;
        const char *word;
        const char *rest;
    } cases[] = {
        {"a,b,c", ",", "a", "b,c"}, {"abc", ",", "abc", ""}, {",x", ",", "", "x"},
        {"a, b", ", ", "a", "b"},   {"", ",", "", ""},       {"a,b", "", "a,b", ""},
    };
    for (const auto &c : cases) {
        // A variable of its own, since getword changes its argument; the second check reads the
        // rest from it.
        QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(host().getword(text, QString::fromLatin1(c.sep)), QLatin1String(c.word))
            << c.text;
        EXPECT_EQ(text, QLatin1String(c.rest)) << c.text;
    }
    // Starts empty to show that the first item gets no separator before it; the second call then
    // gives "a,b".
    QString f;
    host().addtoformula(f, QStringLiteral("a"), QStringLiteral(","));
    host().addtoformula(f, QStringLiteral("b"), QStringLiteral(","));
    EXPECT_EQ(f, QStringLiteral("a,b"));
}

TEST_F(HostUtilsTest, RegionalDateTimeTextsAndClock)
{
    // The day and the hour are picked to show the format: the month comes first, the day 2 is not
    // padded, and 18:05:09 becomes 6:05:09 PM, with minutes and seconds kept at two digits.
    const QDateTime pm(QDate(2026, 12, 2), QTime(18, 5, 9));
    EXPECT_EQ(host().Formatdate(pm), QStringLiteral("12/2/2026"));
    EXPECT_EQ(host().formattime(pm), QStringLiteral("6:05:09 PM"));
    // Hour 0 is written as 12 AM on the twelve-hour clock.
    EXPECT_EQ(host().formattime(QDateTime(QDate(2026, 1, 1), QTime(0, 30))),
              QStringLiteral("12:30:00 AM"));
    // The two texts joined by one blank must parse back to the same moment, so formatting and
    // parsing have to be changed together.
    EXPECT_EQ(
        host().parseDateTime(host().Formatdate(pm) + QLatin1Char(' ') + host().formattime(pm)), pm);
    // A date without a time means midnight of that day.
    EXPECT_EQ(host().parseDateTime(QStringLiteral("12/2/2026")),
              QDateTime(QDate(2026, 12, 2), QTime(0, 0)));
    // Month 13 is not rolled over into the next year and nothing is thrown: the result is an
    // invalid QDateTime, which callers have to test for.
    EXPECT_FALSE(host().parseDateTime(QStringLiteral("13/45/2026")).isValid());
    EXPECT_FALSE(host().parseDateTime(QString()).isValid());

    // The test clock stands still until it is advanced, so equality is exact: 90 seconds after
    // 8:00:00 is 8:01:30.
    EXPECT_EQ(host().now(), QDateTime(QDate(2026, 12, 22), QTime(8, 0)));
    m->clock().advance(90);
    EXPECT_EQ(host().now(), QDateTime(QDate(2026, 12, 22), QTime(8, 1, 30)));
}

// The last name goes to upper case before a comma, and the middle name shrinks to an initial with
// a dot. An empty part takes its punctuation along: no last name means no comma, no middle name
// means no dot.
TEST_F(HostUtilsTest, FullName)
{
    // The odd blanks are part of the test: outer ones are dropped and a doubled one inside a name
    // becomes one. A middle name in lower case still gives a capital initial.
    const struct {
        const char *last, *first, *middle, *full;
    } cases[] = {
        {"dela Cruz", "Juan", "Santos", "DELA CRUZ, Juan S."},
        {"O'Brien", "Maria  Luisa", "", "O'BRIEN, Maria Luisa"},
        {" Reyes ", "", "bautista", "REYES, B."},
        {"", "Ana", "Lim", "Ana L."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(host().Full_Name(QString::fromLatin1(c.last), QString::fromLatin1(c.first),
                                   QString::fromLatin1(c.middle)),
                  QLatin1String(c.full));
}

TEST_F(HostUtilsTest, LogLinesCarryTimeAndFlag)
{
    host().addlog(QStringLiteral("plain line"));
    m->clock().advance(1);
    // In the file the line break becomes " | ", which keeps one entry on one line. The flag takes
    // the middle of the three characters after the time; a plain line has a blank there.
    host().addlog(QStringLiteral("flagged\nline"), true);
    // The host still has its log open here, so this read also shows that addlog has written a line
    // out by the time it returns.
    QFile f(host().logFilePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()),
              QStringLiteral("2026-12-22 08:00:00   plain line\n"
                             "2026-12-22 08:00:01 ! flagged | line\n"));
    // The log kept in memory holds the entries without the file's formatting: the line break is
    // still in the text, and the flag is asked for separately.
    ASSERT_EQ(m->log().lines().size(), 2);
    EXPECT_TRUE(m->log().containsFlagged(QStringLiteral("flagged\nline")));
    EXPECT_TRUE(m->log().containsPlain(QStringLiteral("plain line")));
}

// The log file stays open between lines, yet a file moved away (log
// rotation) or deleted gets the next line in a new file at the path.
TEST_F(HostUtilsTest, LogFollowsItsPathAfterRotationAndDeletion)
{
    const QString path = host().logFilePath();
    // A file that cannot be opened reads as an empty text, so the comparisons below fail with a
    // message.
    auto read = [](const QString &file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    host().addlog(QStringLiteral("one"));
    // On POSIX an open handle follows the renamed file. If the host kept writing to it, "two"
    // would land in the ".1" file and the check that it ends with "one" would fail.
    ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".1")));
    host().addlog(QStringLiteral("two"));
    // This takes "two" away for good, so the file at the path may hold just the lines that come
    // after.
    ASSERT_TRUE(QFile::remove(path));
    host().addlog(QStringLiteral("three"));
    // A second line after the deletion shows that the new file is appended to, not started over
    // for each line.
    host().addlog(QStringLiteral("four"));
    EXPECT_TRUE(read(path + QStringLiteral(".1")).endsWith(QStringLiteral("one\n")));
    EXPECT_EQ(read(path), QStringLiteral("2026-12-22 08:00:00   three\n"
                                         "2026-12-22 08:00:00   four\n"));
}

TEST_F(HostUtilsTest, PerUserSettingsAndHooks)
{
    // Nothing is saved yet, so the fourth argument, the default, comes back.
    EXPECT_EQ(host().GetSetting(QStringLiteral("HIS"), QStringLiteral("Zarkel"),
                                QStringLiteral("chkAutoSend"), QStringLiteral("0")),
              QStringLiteral("0"));
    host().SaveSetting(QStringLiteral("HIS"), QStringLiteral("Zarkel"),
                       QStringLiteral("chkAutoSend"), QStringLiteral("1"));
    // The default is still "0", so the "1" can only come from what was saved.
    EXPECT_EQ(host().GetSetting(QStringLiteral("HIS"), QStringLiteral("Zarkel"),
                                QStringLiteral("chkAutoSend"), QStringLiteral("0")),
              QStringLiteral("1"));
    // A first argument with a path in it gives the default without an exception. The default "d"
    // differs from the saved "1", so the two cannot be mixed up.
    EXPECT_EQ(host().GetSetting(QStringLiteral("../other"), QStringLiteral("Zarkel"),
                                QStringLiteral("chkAutoSend"), QStringLiteral("d")),
              QStringLiteral("d"));

    host().beep(800, 100); // no hook: nothing happens
    int beeps = 0;
    // Adds one only when both numbers arrive as passed, so swapped arguments would leave the count
    // at 0.
    host().setBeepHook([&](int hz, int ms) { beeps += hz == 800 && ms == 100; });
    host().beep(800, 100);
    EXPECT_EQ(beeps, 1);

    QObject *w = nullptr;
    EXPECT_THROW(host().showwindow(w), Error);
    // No browse handler is set yet. This call throws, whereas beep without a hook returns quietly.
    EXPECT_THROW(host().newbrowse(host().Browse()), Error);
    BrowseRequest seen;
    // The handler copies the request, as the reference need not outlive the call. Both hooks
    // capture locals of this test by reference, while the host lives on in the fixture, so they
    // must not be called after the body ends.
    host().setBrowseHandler([&](const BrowseRequest &r) { seen = r; });
    BrowseRequest r = host().Browse();
    r.PropTable = QStringLiteral("tbcoDoctor");
    host().newbrowse(r);
    EXPECT_EQ(seen.PropTable, QStringLiteral("tbcoDoctor"));
}

TEST(HostConfig, ConfigFileFillsWhatTheCommandLineLeftOpen)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/zarkel.conf");
    {
        // The inner scope matters: QSettings writes its file in the destructor at the latest, so
        // the file is complete before applyConfig reads it.
        QSettings s(file, QSettings::IniFormat);
        s.setValue(QStringLiteral("Name"), QStringLiteral("MCH"));
        s.setValue(QStringLiteral("CompanyName"), QStringLiteral("Mercy Hospital"));
        s.setValue(QStringLiteral("StaffId"), QStringLiteral("42"));
        s.setValue(QStringLiteral("DataDir"), QStringLiteral("/srv/zarkel"));
    }
    HostOptions o;
    o.configFile = file;
    // Stands for a value from the command line. The file says 42, so the 7 that remains shows that
    // a filled option is not overwritten.
    o.staffId = QStringLiteral("7");
    applyConfig(o);
    EXPECT_EQ(o.name, QStringLiteral("MCH"));
    EXPECT_EQ(o.companyName, QStringLiteral("Mercy Hospital"));
    EXPECT_EQ(o.staffId, QStringLiteral("7"));
    EXPECT_EQ(o.dataDir, QStringLiteral("/srv/zarkel"));

    // The same file, but with a database URL given. Here dataDir stays empty although the file has
    // a value for it, so being empty is not the only condition for filling an option.
    HostOptions pg;
    pg.configFile = file;
    pg.dbUrl = QStringLiteral("postgresql://u@h/db");
    applyConfig(pg);
    EXPECT_TRUE(pg.dataDir.isEmpty()); // --db on the command line wins over DataDir
}

// LogMaxMB: a size in MB (0: no limit); anything else is refused with the
// file and the value named.
TEST(HostConfig, LogMaxMBIsASizeInMB)
{
    QTemporaryDir dir;
    // A MB is 1 << 20 bytes, so "10" gives 10485760. Blanks around the number are ignored, while a
    // negative number, a word and a number above the upper limit are refused.
    const struct {
        const char *value;
        qint64 bytes; // -1: refused
    } cases[] = {
        {"10", qint64(10) << 20}, {"0", 0}, {" 3 ", qint64(3) << 20}, {"-1", -1}, {"abc", -1},
        {"1000001", -1},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        // A file of its own each: QSettings keeps what it read of a path.
        const QString file = dir.filePath(QStringLiteral("zarkel%1.conf").arg(++n));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Written as raw text so that the blanks of " 3 " stand bare in the file; QSettings would
        // put quotes around them. A key before any section header is read without a group prefix.
        f.write(QByteArrayLiteral("LogMaxMB=") + c.value + '\n');
        f.close();
        HostOptions o;
        o.configFile = file;
        try {
            applyConfig(o);
            EXPECT_EQ(o.logMaxBytes, c.bytes);
        } catch (const Error &e) {
            // A good value that throws by mistake fails here, since its expected size is not -1.
            EXPECT_EQ(c.bytes, -1);
            EXPECT_TRUE(
                e.description().contains(QStringLiteral("%1: LogMaxMB \"%2\" is not a size in MB")
                                             .arg(file, QString::fromLatin1(c.value).trimmed())))
                << e.description().toStdString();
        }
    }
}

// A config file that is there but cannot be read (not in its group, or a dir
// on the way that may not be searched) is an error naming the file, never a
// quiet fall-back to this user's own data dir (where a queued message is
// never sent). As root the read is made as the second local user.
TEST(HostConfig, AConfigThatCannotBeReadIsAnError)
{
    std::optional<LocalUser> reader;
    // Root may read a file whatever its mode, so the refusal can only be seen as another user.
    // Without root, reader stays empty and the process tests itself as the owner.
    if (::geteuid() == 0) {
        reader = secondUser();
        if (!reader)
            GTEST_SKIP() << secondUserSkipReason().toStdString();
    }
    QTemporaryDir dir;
    const QString etc = dir.filePath(QStringLiteral("etc"));
    const QString file = etc + QStringLiteral("/zarkel.conf");
    ASSERT_TRUE(QDir().mkpath(etc));
    {
        QSettings s(file, QSettings::IniFormat);
        s.setValue(QStringLiteral("DataDir"), QStringLiteral("/srv/zarkel"));
    }
    // A QTemporaryDir is open to its owner alone, so it is set to 0755 for the reader to get
    // through; only the inner dir and the file vary.
    auto modes = [&](mode_t dirMode, mode_t fileMode) {
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        ::chmod(QFile::encodeName(etc).constData(), dirMode);
        ::chmod(QFile::encodeName(file).constData(), fileMode);
    };
    // Reads the config as the reader; the error text, or "" with the data dir.
    auto read = [&](QString &dataDir) -> QString {
        HostOptions o;
        o.configFile = file;
        // The group has to change first, while the process still has root's rights. On the way
        // back the user id comes first for the same reason.
        if (reader && (::setegid(reader->gid) != 0 || ::seteuid(reader->uid) != 0))
            return QStringLiteral("cannot become %1").arg(reader->name);
        QString error;
        // The error is caught here so that the ids are put back whether applyConfig returns or
        // throws.
        try {
            applyConfig(o);
        } catch (const Error &e) {
            error = e.description();
        }
        if (reader && (::seteuid(0) != 0 || ::setegid(0) != 0))
            std::abort(); // the other tests need root back
        dataDir = o.dataDir;
        return error;
    };
    // The modes as root (the reader is not the owner) and as the owner.
    const struct {
        // For the second user the last digit counts: 0640 gives no read and 0750 no search. For
        // the owner the first one does: 0040 gives no read and 0650 no search.
        mode_t dirMode, fileMode, ownDirMode, ownFileMode;
        const char *why;
    } cases[] = {
        {0755, 0640, 0755, 0040, "the file is not for this user"},
        {0750, 0644, 0650, 0644, "its dir may not be searched"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        if (reader)
            modes(c.dirMode, c.fileMode);
        else
            modes(c.ownDirMode, c.ownFileMode);
        QString dataDir;
        const QString error = read(dataDir);
        EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot read the config file %1 (Permission "
                                                    "denied): run as a user who may read it")
                                         .arg(file)))
            << error.toStdString();
        // Neither the file's value nor a default may have been filled in before the error.
        EXPECT_TRUE(dataDir.isEmpty());
    }
    // The dir is opened up before the file, which cannot be reached through a dir that may not be
    // searched.
    modes(0755, 0644);
    QString dataDir;
    EXPECT_EQ(read(dataDir), QString());
    EXPECT_EQ(dataDir, QStringLiteral("/srv/zarkel"));
    QFile::remove(file); // no file at all: the defaults, no error
    EXPECT_EQ(read(dataDir), QString());
    EXPECT_TRUE(dataDir.isEmpty());
}

// The per-user settings go to the settings dir (SettingsDir of the config,
// else $XDG_CONFIG_HOME/zarkel), never beside the config file; root does not
// write into a settings dir another account owns (the service would find a
// file it cannot read).
TEST(HostConfig, SettingsLiveInTheSettingsDir)
{
    QTemporaryDir dir;
    const QString etc = dir.filePath(QStringLiteral("etc"));
    const QString state = dir.filePath(QStringLiteral("state"));
    // Only this dir is made here. The state dir is left to the host, which has to create it by the
    // time the first setting is saved.
    ASSERT_TRUE(QDir().mkpath(etc));
    {
        QSettings s(etc + QStringLiteral("/zarkel.conf"), QSettings::IniFormat);
        s.setValue(QStringLiteral("DataDir"), dir.filePath(QStringLiteral("data")));
        s.setValue(QStringLiteral("SettingsDir"), state);
    }
    HostOptions o;
    o.configFile = etc + QStringLiteral("/zarkel.conf");
    o.logToStderr = false;
    applyConfig(o);
    EXPECT_EQ(o.settingsDir, state);
    ReferenceHost h(o);
    h.open();
    h.SaveSetting(QStringLiteral("HIS"), QStringLiteral("Zarkel"),
                  QStringLiteral("ZarkelServerURL"), QStringLiteral("db.hospital.lan"));
    // The first argument of SaveSetting names the file: HIS goes to HIS.ini.
    EXPECT_TRUE(QFileInfo::exists(state + QStringLiteral("/HIS.ini")));
    EXPECT_FALSE(QFileInfo::exists(etc + QStringLiteral("/HIS.ini")));
    EXPECT_EQ(h.GetSetting(QStringLiteral("HIS"), QStringLiteral("Zarkel"),
                           QStringLiteral("ZarkelServerURL"), {}),
              QStringLiteral("db.hospital.lan"));

    // Without SettingsDir: $XDG_CONFIG_HOME/zarkel, wherever the config is.
    const bool hadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    // qgetenv returns an empty value both for an unset variable and for an empty one, so the flag
    // above decides between setting it again and unsetting it.
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    // This changes the environment of the whole process. The check after it is an EXPECT, which
    // goes on after a failure, so the old value is put back in any case.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("home"))));
    EXPECT_EQ(defaultSettingsDir(), dir.filePath(QStringLiteral("home/zarkel")));
    if (hadConfigHome)
        qputenv("XDG_CONFIG_HOME", configHome);
    else
        qunsetenv("XDG_CONFIG_HOME");

    if (::geteuid() != 0)
        GTEST_SKIP() << "the refusal is root's (this runs as uid " << ::geteuid() << ")";
    // The same host has already saved into this dir, so the refusal below shows that the owner is
    // looked at when saving, not just when opening.
    ASSERT_EQ(::chown(QFile::encodeName(state).constData(), 65534, 65534), 0);
    try {
        h.SaveSetting(QStringLiteral("HIS"), QStringLiteral("Zarkel"),
                      QStringLiteral("ZarkelServerURL"), QStringLiteral("other"));
        ADD_FAILURE() << "root wrote into another account's settings dir";
    } catch (const Error &e) {
        EXPECT_TRUE(e.description().contains(QStringLiteral("as root")))
            << e.description().toStdString();
    }
    // Reading still works after the refusal, and the old value shows that the file was left as it
    // was.
    EXPECT_EQ(h.GetSetting(QStringLiteral("HIS"), QStringLiteral("Zarkel"),
                           QStringLiteral("ZarkelServerURL"), {}),
              QStringLiteral("db.hospital.lan"));
}
