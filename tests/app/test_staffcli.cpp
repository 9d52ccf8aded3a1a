// `zarkel staff` run as an administrator runs it, the password on standard
// input (as from a script; a terminal gets it without echo).

#include "host/staff.h"
#include "support/cli.h"
#include "support/testhost.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using CliResult = zarkel::test::CliRun;

// Gives each test a workstation of its own in a temporary directory. Commands run through
// zarkel(), and logsIn() then opens the same data directly, so a test does not have to take the
// command's word for what it stored.
class StaffCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        zarkel::test::ensureApp();
        ASSERT_TRUE(dir.isValid());
    }
    // The method has the name of the namespace, but zarkel::host in logsIn() still resolves, since
    // a name before :: is looked up among namespaces and types, not functions.
    CliResult zarkel(const QStringList &args, const QByteArray &input = {})
    {
        return cli.run(args, input);
    }
    // Whether the password logs the staff member in, read by a host of our own.
    bool logsIn(const QString &id, const QString &password)
    {
        zarkel::host::HostOptions o;
        o.dataDir = dir.filePath(QStringLiteral("data"));
        o.logToStderr = false;
        // A new host at each call reads what is stored at that moment, so a password changed by a
        // command in between is seen.
        zarkel::host::ReferenceHost h(o);
        h.open();
        return zarkel::host::staff::StaffStore(h).verify(id, password).has_value();
    }
    // Must stay ahead of cli: members are initialised in the order they are declared, and cli
    // takes its path from dir.
    QTemporaryDir dir;
    zarkel::test::CliWorkstation cli{dir.path()};
};

} // namespace

TEST_F(StaffCli, AddPasswdAndList)
{
    CliResult r =
        zarkel({QStringLiteral("staff"), QStringLiteral("add"), QStringLiteral("1001"),
                QStringLiteral("--admin"), QStringLiteral("--last"), QStringLiteral("O'Brien")},
               "first pass 1\n");
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Staff 1001 added (administrator).")));

    r = zarkel({QStringLiteral("staff"), QStringLiteral("list")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("O'Brien")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("yes    yes")));
    // The list must not show the password in clear.
    EXPECT_FALSE(r.out.contains(QStringLiteral("first pass")));
    EXPECT_TRUE(logsIn(QStringLiteral("1001"), QStringLiteral("first pass 1")));

    // The input ends in a carriage return and a newline, yet "second pass 2" logs in below, so
    // both are taken off before the password is stored.
    r = zarkel({QStringLiteral("staff"), QStringLiteral("passwd"), QStringLiteral("1001")},
               "second pass 2\r\n");
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_FALSE(logsIn(QStringLiteral("1001"), QStringLiteral("first pass 1")));
    EXPECT_TRUE(logsIn(QStringLiteral("1001"), QStringLiteral("second pass 2")));
}

TEST_F(StaffCli, RefusalsSayWhyAndChangeNothing)
{
    ASSERT_EQ(zarkel({QStringLiteral("staff"), QStringLiteral("add"), QStringLiteral("1001")},
                     "first pass 1\n")
                  .code,
              0);
    // Code 1 is for a well-formed command that is refused, code 2 for one that lacks an argument.
    // The empty input of the third case stands for standard input that ends before a password is
    // given.
    const struct {
        QStringList args;
        QByteArray input;
        int code;
        const char *says;
    } cases[] = {
        {{QStringLiteral("add"), QStringLiteral("1001")}, "other pass 1\n", 1, "exists already"},
        {{QStringLiteral("passwd"), QStringLiteral("1001")}, "short\n", 1, "at least 8"},
        {{QStringLiteral("passwd"), QStringLiteral("1001")}, "", 1, "no password"},
        {{QStringLiteral("passwd"), QStringLiteral("9999")},
         "other pass 1\n",
         1,
         "no staff member 9999"},
        {{QStringLiteral("passwd")}, "", 2, "expected list"},
    };
    for (const auto &c : cases) {
        const CliResult r = zarkel(QStringList{QStringLiteral("staff")} + c.args, c.input);
        EXPECT_EQ(r.code, c.code) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err.toStdString();
    }
    // The first password still works after the refused add and the refused changes, so none of
    // them touched the stored one.
    EXPECT_TRUE(logsIn(QStringLiteral("1001"), QStringLiteral("first pass 1")));
}
