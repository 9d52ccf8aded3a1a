// Staff accounts: Argon2id hashes, the PBKDF2 derivation of earlier rows
// (still logging in, and rehashed then), and the account store on both
// backends.

#include "core/error.h"
#include "host/staff.h"
#include "support/testhost.h"

using namespace zarkel;
using namespace zarkel::host::staff;
using namespace zarkel::test;

namespace {

// A cost low enough for the tests; each hash carries its own, so the login
// reads back whatever a row was made with.
const HashCost kTestCost{1, 64 * 1024};

} // namespace

TEST(Pbkdf2, MatchesPublishedVectors)
{
    // PBKDF2-HMAC-SHA256 vectors published for RFC 7914's companion tests.
    const struct {
        const char *password;
        const char *salt;
        int iterations;
        // SHA-256 gives blocks of 32 bytes, so 40 takes one block and 8 bytes of a second, and 64
        // takes two whole ones. These rows cover the joining and cutting of blocks, which a length
        // of 32 does not reach.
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

TEST(PasswordHash, Argon2idSaltedAndVerified)
{
    // The same password and cost twice: whatever differs between the two results comes from the
    // salt.
    const QString a = hashPassword(QStringLiteral("correct horse"), kTestCost);
    const QString b = hashPassword(QStringLiteral("correct horse"), kTestCost);
    // The m in the text counts KiB, so 64 * 1024 bytes appear as m=64. Cost and salt are part of
    // the string, which is why verifyPassword takes nothing but the password and the hash.
    EXPECT_TRUE(a.startsWith(QStringLiteral("$argon2id$v=19$m=64,t=1,p=1$"))) << a.toStdString();
    EXPECT_LE(a.size(), 128); // the column's width
    EXPECT_NE(a, b);          // its own salt
    EXPECT_TRUE(verifyPassword(QStringLiteral("correct horse"), a));
    EXPECT_FALSE(verifyPassword(QStringLiteral("correct horsE"), a));
    EXPECT_FALSE(verifyPassword(QString(), a));
    // A hash cut short by two characters counts as a wrong password; it raises no error.
    EXPECT_FALSE(verifyPassword(QStringLiteral("correct horse"), a.chopped(2)));
    // Argon2id needs at least one pass, so a cost of 0 passes is refused with an Error instead of
    // giving a hash.
    EXPECT_THROW(hashPassword(QStringLiteral("x"), {0, 64 * 1024}), Error);
    // The default is libsodium's moderate cost: 3 passes over 256 MiB.
    EXPECT_EQ(defaultCost().passes, 3u);
    EXPECT_EQ(defaultCost().memoryBytes, std::size_t(256) << 20);

    // 1000 iterations are accepted and 10, further down, are refused, so hashPbkdf2 has a lower
    // limit between the two.
    const PasswordHash old = hashPbkdf2(QStringLiteral("correct horse"), 1000);
    EXPECT_EQ(old.salt.size(), 16);
    EXPECT_TRUE(verifyPbkdf2(QStringLiteral("correct horse"), old));
    EXPECT_FALSE(verifyPbkdf2(QStringLiteral("correct horsE"), old));
    // A damaged row must fail the login quietly: verifying with 0 iterations returns false, while
    // making a hash with too few throws.
    PasswordHash broken = old;
    broken.iterations = 0;
    EXPECT_FALSE(verifyPbkdf2(QStringLiteral("correct horse"), broken));
    EXPECT_THROW(hashPbkdf2(QStringLiteral("x"), 10), Error);

    EXPECT_TRUE(constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    // The longer text begins with the shorter one, so a comparison that stopped at the shorter
    // length would call them equal.
    EXPECT_FALSE(constantTimeEquals("abc", "abcd"));
}

// The throttle reads no clock of its own: each call gets the time, so the test runs through the
// waits without sleeping.
TEST(LoginThrottle, EachWrongLoginInARowDoublesTheWait)
{
    LoginThrottle t;
    const QDateTime start(QDate(2026, 12, 22), QTime(8, 0));
    EXPECT_EQ(t.wait(start).count(), 0);
    // The wait doubles from one second up to 16; the next step would be 32 but is held at 30, and
    // stays there.
    const int expected[] = {1, 2, 4, 8, 16, 30, 30};
    QDateTime now = start;
    for (int secs : expected) {
        t.failed(now);
        EXPECT_EQ(t.wait(now).count(), secs * 1000);
        // One millisecond before the end, one millisecond is left: the wait counts down from the
        // failed login, not from the time of asking.
        EXPECT_EQ(t.wait(now.addMSecs(secs * 1000 - 1)).count(), 1);
        // Goes to the exact end of the wait, where a login is allowed again. The count of failures
        // survives this, as the next round waits longer; only succeeded() clears it.
        now = now.addSecs(secs);
        EXPECT_EQ(t.wait(now).count(), 0);
    }
    t.succeeded();
    // After the success the first failure costs one second again, not 30.
    t.failed(now);
    EXPECT_EQ(t.wait(now).count(), 1000);
}

// passwordProblem returns the reason for a refusal, and an empty text means the password is
// accepted.
TEST(PasswordRules, RefusesWeakPasswords)
{
    EXPECT_FALSE(passwordProblem(QStringLiteral("1001"), QStringLiteral("short")).isEmpty());
    // Eight blanks are refused though five letters longer would not be the issue here: a password
    // needs something besides blanks.
    EXPECT_FALSE(passwordProblem(QStringLiteral("1001"), QStringLiteral("        ")).isEmpty());
    // The password is the employee id in other letter case, so the two are compared without regard
    // to case.
    EXPECT_FALSE(
        passwordProblem(QStringLiteral("nurse.ana"), QStringLiteral("Nurse.Ana")).isEmpty());
    EXPECT_TRUE(passwordProblem(QStringLiteral("1001"), QStringLiteral("long enough")).isEmpty());
}

// The fixture takes the backend as its parameter; the last line of the file runs each TEST_P once
// per backend.
class Staff : public HostTest {};

TEST_P(Staff, AddListVerifyAndChangePassword)
{
    StaffStore store(host());
    EXPECT_FALSE(store.anyLogin());
    store.add(QStringLiteral("1001"), QStringLiteral("Reyes"), QStringLiteral("Ana"), true,
              QStringLiteral("first secret"), kTestCost);
    store.add(QStringLiteral("1002"), QStringLiteral("O'Brien"), QStringLiteral("Pat"), false,
              QStringLiteral("second secret"), kTestCost);
    EXPECT_TRUE(store.anyLogin());

    const QList<StaffMember> all = store.list();
    // An ASSERT, because the lines below index into the list.
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].id, QStringLiteral("1001"));
    EXPECT_TRUE(all[0].admin);
    EXPECT_FALSE(all[1].admin);
    EXPECT_EQ(all[1].lastName, QStringLiteral("O'Brien"));

    EXPECT_TRUE(store.verify(QStringLiteral("1001"), QStringLiteral("first secret")));
    EXPECT_FALSE(store.verify(QStringLiteral("1001"), QStringLiteral("second secret")));
    // An unknown id gives the same empty result as a wrong password, so a caller cannot tell the
    // two apart.
    EXPECT_FALSE(store.verify(QStringLiteral("9999"), QStringLiteral("first secret")));
    EXPECT_FALSE(store.verify(QString(), QString()));

    // Nothing of the password itself is stored.
    RecordSet rs;
    ASSERT_TRUE(host().opentablesql(rs, QStringLiteral("select * from Password.tbPasswordMain")));
    // Both passwords contain the word "secret" and no name or id does, so a plain copy of a
    // password in any column of any row would be found.
    for (; !rs.eof(); rs.moveNext())
        for (const QString &f : rs.fieldNames())
            EXPECT_FALSE(rs.field(f).contains(QStringLiteral("secret"))) << f.toStdString();

    store.setPassword(QStringLiteral("1002"), QStringLiteral("changed secret"), kTestCost);
    EXPECT_FALSE(store.verify(QStringLiteral("1002"), QStringLiteral("second secret")));
    const auto pat = store.verify(QStringLiteral("1002"), QStringLiteral("changed secret"));
    ASSERT_TRUE(pat);
    // A new password leaves the admin flag as it was.
    EXPECT_FALSE(pat->admin);
    store.setAdmin(QStringLiteral("1002"), true);
    EXPECT_TRUE(store.find(QStringLiteral("1002"))->admin);
}

TEST_P(Staff, RefusesBadAccountsAndChangesNothing)
{
    StaffStore store(host());
    store.add(QStringLiteral("1001"), {}, {}, true, QStringLiteral("first secret"), kTestCost);
    // The second add differs in flag and password, so if it replaced the row, the login at the end
    // would fail.
    EXPECT_THROW(
        store.add(QStringLiteral("1001"), {}, {}, false, QStringLiteral("other secret"), kTestCost),
        Error);
    EXPECT_THROW(store.add(QString(), {}, {}, false, QStringLiteral("other secret"), kTestCost),
                 Error);
    EXPECT_THROW(
        store.add(QStringLiteral("1003"), {}, {}, false, QStringLiteral("short"), kTestCost),
        Error);
    // Setting a password does not create a missing account.
    EXPECT_THROW(
        store.setPassword(QStringLiteral("9999"), QStringLiteral("other secret"), kTestCost),
        Error);
    EXPECT_THROW(store.setPassword(QStringLiteral("1001"), QStringLiteral("short"), kTestCost),
                 Error);
    EXPECT_EQ(store.list().size(), 1);
    EXPECT_TRUE(store.verify(QStringLiteral("1001"), QStringLiteral("first secret")));
}

TEST_P(Staff, RowWithoutPasswordCannotLogIn)
{
    // Inserted by SQL, since add refuses an account without an acceptable password.
    host().exec(QStringLiteral("insert into Password.tbPasswordMain (EmployeeID, LastName) "
                               "values (?, ?)"),
                {QStringLiteral("2001"), QStringLiteral("Santos")});
    StaffStore store(host());
    // The table has a row, but anyLogin looks for an account that can log in, so it still says no.
    EXPECT_FALSE(store.anyLogin());
    EXPECT_FALSE(store.find(QStringLiteral("2001"))->canLogIn);
    EXPECT_FALSE(store.verify(QStringLiteral("2001"), QStringLiteral("anything at all")));
}

// A row of an earlier version (PBKDF2) logs in with its password and comes
// out of that login with an Argon2id hash; a wrong password changes nothing.
TEST_P(Staff, EarlierPbkdf2RowLogsInAndIsRehashed)
{
    const PasswordHash old = hashPbkdf2(QStringLiteral("ward seven nights"), 1000);
    // The earlier layout keeps hash and salt as Base64 text and the iterations in a column of
    // their own.
    host().exec(QStringLiteral("insert into Password.tbPasswordMain (EmployeeID, PasswordHash, "
                               "PasswordSalt, PasswordIterations, IsAdmin) values (?, ?, ?, ?, ?)"),
                {QStringLiteral("1001"), QString::fromLatin1(old.hash.toBase64()),
                 QString::fromLatin1(old.salt.toBase64()), old.iterations, 1});
    // Reads the row afresh at each call. The query needs no condition because this test has one
    // account.
    auto stored = [&] {
        RecordSet rs;
        EXPECT_TRUE(host().opentablesql(rs, QStringLiteral("select PasswordHash, PasswordSalt, "
                                                           "PasswordIterations from "
                                                           "Password.tbPasswordMain")));
        return QStringList{rs.field(QStringLiteral("PasswordHash")),
                           rs.field(QStringLiteral("PasswordSalt")),
                           rs.field(QStringLiteral("PasswordIterations"))};
    };
    StaffStore store(host());
    EXPECT_TRUE(store.anyLogin());
    // The last argument is the cost of a rehash, not of the check. Left at the default, a rehash
    // would take 256 MiB.
    EXPECT_FALSE(
        store.verify(QStringLiteral("1001"), QStringLiteral("ward seven night"), kTestCost));
    EXPECT_EQ(stored()[0], QString::fromLatin1(old.hash.toBase64()));

    // The login is the moment when the plain password is at hand, so the new hash is made within
    // this call.
    const auto member =
        store.verify(QStringLiteral("1001"), QStringLiteral("ward seven nights"), kTestCost);
    ASSERT_TRUE(member);
    EXPECT_TRUE(member->admin);
    const QStringList now = stored();
    EXPECT_TRUE(isArgon2Hash(now[0])) << now[0].toStdString();
    // Salt and iterations are emptied, as the Argon2id text carries its own.
    EXPECT_TRUE(now[1].isEmpty());
    EXPECT_TRUE(now[2].isEmpty());
    // The first login went through PBKDF2; this one has to pass against the new hash.
    EXPECT_TRUE(
        store.verify(QStringLiteral("1001"), QStringLiteral("ward seven nights"), kTestCost));
    EXPECT_FALSE(
        store.verify(QStringLiteral("1001"), QStringLiteral("ward seven night"), kTestCost));
    EXPECT_EQ(stored()[0], now[0]); // an Argon2id row stays as it is
}

ZARKEL_INSTANTIATE_BACKENDS(Staff);
