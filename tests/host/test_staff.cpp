// Staff accounts: the PBKDF2 derivation, the stored hash form and the
// account store on both backends.

#include "core/error.h"
#include "host/staff.h"
#include "support/testhost.h"

using namespace zarkel;
using namespace zarkel::host::staff;
using namespace zarkel::test;

namespace {

// Iterations low enough for the tests; the count is stored per row, so
// the login reads back whatever a row was made with.
constexpr int kTestIterations = 1000;

} // namespace

TEST(Pbkdf2, MatchesPublishedVectors)
{
    // PBKDF2-HMAC-SHA256 vectors published for RFC 7914's companion tests.
    const struct {
        const char *password;
        const char *salt;
        int iterations;
        int length;
        const char *hex;
    } cases[] = {
        {"password", "salt", 1, 32,
         "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {"password", "salt", 2, 32,
         "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {"password", "salt", 4096, 32,
         "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
        {"passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pbkdf2Sha256(c.password, c.salt, c.iterations, c.length).toHex(),
                  QByteArray(c.hex))
            << c.password << " " << c.iterations;
}

TEST(PasswordHash, SaltedAndVerified)
{
    const PasswordHash a = hashPassword(QStringLiteral("correct horse"), kTestIterations);
    const PasswordHash b = hashPassword(QStringLiteral("correct horse"), kTestIterations);
    EXPECT_EQ(a.salt.size(), 16);
    EXPECT_NE(a.salt, b.salt);
    EXPECT_NE(a.hash, b.hash);
    EXPECT_TRUE(verifyPassword(QStringLiteral("correct horse"), a));
    EXPECT_FALSE(verifyPassword(QStringLiteral("correct horsE"), a));
    EXPECT_FALSE(verifyPassword(QString(), a));
    PasswordHash broken = a;
    broken.iterations = 0;
    EXPECT_FALSE(verifyPassword(QStringLiteral("correct horse"), broken));
    EXPECT_THROW(hashPassword(QStringLiteral("x"), 10), Error);

    EXPECT_TRUE(constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(constantTimeEquals("abc", "abcd"));
}

TEST(PasswordRules, RefusesWeakPasswords)
{
    EXPECT_FALSE(passwordProblem(QStringLiteral("1001"), QStringLiteral("short")).isEmpty());
    EXPECT_FALSE(passwordProblem(QStringLiteral("1001"), QStringLiteral("        ")).isEmpty());
    EXPECT_FALSE(
        passwordProblem(QStringLiteral("nurse.ana"), QStringLiteral("Nurse.Ana")).isEmpty());
    EXPECT_TRUE(passwordProblem(QStringLiteral("1001"), QStringLiteral("long enough")).isEmpty());
}

class Staff : public HostTest {};

TEST_P(Staff, AddListVerifyAndChangePassword)
{
    StaffStore store(host());
    EXPECT_FALSE(store.anyLogin());
    store.add(QStringLiteral("1001"), QStringLiteral("Reyes"), QStringLiteral("Ana"), true,
              QStringLiteral("first secret"), kTestIterations);
    store.add(QStringLiteral("1002"), QStringLiteral("O'Brien"), QStringLiteral("Pat"), false,
              QStringLiteral("second secret"), kTestIterations);
    EXPECT_TRUE(store.anyLogin());

    const QList<StaffMember> all = store.list();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].id, QStringLiteral("1001"));
    EXPECT_TRUE(all[0].admin);
    EXPECT_FALSE(all[1].admin);
    EXPECT_EQ(all[1].lastName, QStringLiteral("O'Brien"));

    EXPECT_TRUE(store.verify(QStringLiteral("1001"), QStringLiteral("first secret")));
    EXPECT_FALSE(store.verify(QStringLiteral("1001"), QStringLiteral("second secret")));
    EXPECT_FALSE(store.verify(QStringLiteral("9999"), QStringLiteral("first secret")));
    EXPECT_FALSE(store.verify(QString(), QString()));

    // Nothing of the password itself is stored.
    RecordSet rs;
    ASSERT_TRUE(host().opentablesql(rs, QStringLiteral("select * from Password.tbPasswordMain")));
    for (; !rs.eof(); rs.moveNext())
        for (const QString &f : rs.fieldNames())
            EXPECT_FALSE(rs.field(f).contains(QStringLiteral("secret"))) << f.toStdString();

    store.setPassword(QStringLiteral("1002"), QStringLiteral("changed secret"), kTestIterations);
    EXPECT_FALSE(store.verify(QStringLiteral("1002"), QStringLiteral("second secret")));
    const auto pat = store.verify(QStringLiteral("1002"), QStringLiteral("changed secret"));
    ASSERT_TRUE(pat);
    EXPECT_FALSE(pat->admin);
    store.setAdmin(QStringLiteral("1002"), true);
    EXPECT_TRUE(store.find(QStringLiteral("1002"))->admin);
}

TEST_P(Staff, RefusesBadAccountsAndChangesNothing)
{
    StaffStore store(host());
    store.add(QStringLiteral("1001"), {}, {}, true, QStringLiteral("first secret"),
              kTestIterations);
    EXPECT_THROW(store.add(QStringLiteral("1001"), {}, {}, false, QStringLiteral("other secret"),
                           kTestIterations),
                 Error);
    EXPECT_THROW(
        store.add(QString(), {}, {}, false, QStringLiteral("other secret"), kTestIterations),
        Error);
    EXPECT_THROW(
        store.add(QStringLiteral("1003"), {}, {}, false, QStringLiteral("short"), kTestIterations),
        Error);
    EXPECT_THROW(
        store.setPassword(QStringLiteral("9999"), QStringLiteral("other secret"), kTestIterations),
        Error);
    EXPECT_THROW(
        store.setPassword(QStringLiteral("1001"), QStringLiteral("short"), kTestIterations), Error);
    EXPECT_EQ(store.list().size(), 1);
    EXPECT_TRUE(store.verify(QStringLiteral("1001"), QStringLiteral("first secret")));
}

TEST_P(Staff, RowWithoutPasswordCannotLogIn)
{
    host().exec(QStringLiteral("insert into Password.tbPasswordMain (EmployeeID, LastName) "
                               "values (?, ?)"),
                {QStringLiteral("2001"), QStringLiteral("Santos")});
    StaffStore store(host());
    EXPECT_FALSE(store.anyLogin());
    EXPECT_FALSE(store.find(QStringLiteral("2001"))->canLogIn);
    EXPECT_FALSE(store.verify(QStringLiteral("2001"), QStringLiteral("anything at all")));
}

ZARKEL_INSTANTIATE_BACKENDS(Staff);
