// What each option key accepts, as `zarkel option set` and the host's option
// editor check it before storing.

#include "db/optioncheck.h"
#include "db/schema.h"

#include <gtest/gtest.h>

using namespace zarkel;

// Checks the option rules of the schema module: the rule text for a key, the verdict of
// checkOption and the value it hands back for storing. The first test ties the rules to the
// installed defaults, the second runs a table of typed values through the check, and the third
// looks at the wording of a refusal. The tests open no host or database; they pass strings in and
// look at the result.
TEST(OptionCheck, EveryKeyHasARuleAndTheDefaultsPassIt)
{
    for (const QString &key : schema::optionKeys())
        EXPECT_FALSE(schema::optionAccepts(key).isEmpty()) << key.toStdString();
    // A default has to pass the same check as a typed value. Otherwise a fresh installation would
    // hold an option that is refused when someone saves it again unchanged.
    for (const auto &[key, value] : schema::installedOptions()) {
        EXPECT_TRUE(schema::checkOption(key, value).ok)
            << key.toStdString() << "=" << value.toStdString();
    }
}

TEST(OptionCheck, ValuesByKind)
{
    // Keys match in any case, so usepdu finds the rule of UsePDU. Several rows mark a limit:
    // CheckIntervalMins takes 1440 and refuses 1441, and ModemPort takes 3 but refuses -1 and 256.
    const struct {
        const char *key;
        const char *value;
        bool ok;
        // The value to store can differ from the typed one: ' require ' comes back as require,
        // while ' sa ' keeps its blanks. Refused rows leave this empty and it is not compared.
        const char *stored; // when ok
    } cases[] = {
        {"UsePDU", "1", true, "1"},
        {"usepdu", " 0 ", true, "0"},
        {"UsePDU", "yes", false, ""},
        {"UsePDU", "2", true, "2"},
        {"UsePDU", "3", false, ""},
        {"ServerSslMode", "", true, ""},
        {"ServerSslMode", "verify-full", true, "verify-full"},
        {"ServerSslMode", " require ", true, "require"},
        {"ServerSslMode", "Verify-CA", true, "Verify-CA"}, // read in any case
        {"ServerSslMode", "off", false, ""},
        {"ServerRootCert", "/etc/zarkel/central-ca.crt", true, "/etc/zarkel/central-ca.crt"},
        {"ServerRootCert", "ca.crt", false, ""},
        {"ServerRootCert", "/etc/ca.crt;sslmode=disable", false, ""},
        {"UsePDU", "", false, ""},
        {"ModemWaitforOk", "0", true, "0"},
        {"ModemWaitforOK", "abc", false, ""},
        {"PortSpeed", "115200", true, "115200"},
        {"PortSpeed", "fast", false, ""},
        {"PortSpeed", "9601", false, ""},
        {"SendIntervalMins", ".5", true, ".5"},
        {"SendIntervalMins", ".02", true, ".02"},
        {"SendIntervalMins", "abc", false, ""},
        {"SendIntervalMins", "3abc", false, ""},
        {"SendIntervalMins", "0", false, ""},
        {"SendIntervalMins", ".00001", false, ""}, // rounds to 0 at four fraction digits
        {"CheckIntervalMins", "1440", true, "1440"},
        {"CheckIntervalMins", "1441", false, ""},
        {"CheckIntervalMins", "-3", false, ""},
        {"DBPort", "5432", true, "5432"},
        {"DBPort", "99999", false, ""},
        {"DBPort", "0", false, ""},
        {"DBPort", "", false, ""},
        {"ModemPort", "3", true, "3"},
        {"ModemPort", "-1", false, ""},
        {"ModemPort", "256", false, ""},
        {"CheckBillTime", "8:00 AM", true, "8:00 AM"},
        {"CheckBillTime", "20:00", true, "20:00"},
        {"CheckBillTime", "8 pm", true, "8 pm"},
        {"CheckBillTime", "25:99 XM", false, ""},
        {"CheckBillTime", "later", false, ""},
        {"UseOnlyNumbersStartWith", "915,916, 917", true, "915,916, 917"},
        {"UseOnlyNumbersStartWith", "", true, ""},
        {"UseOnlyNumbersStartWith", "915;916", false, ""},
        {"UseOnlyNumbersStartWith", "91", false, ""},
        {"ServerURL", "sms.hospital.local", true, "sms.hospital.local"},
        {"ServerURL", "sms hospital", false, ""},
        {"ModemDevice", "/dev/ttyUSB0", true, "/dev/ttyUSB0"},
        {"ModemDevice", "", true, ""},
        {"ModemDevice", "ttyUSB0", false, ""},
        {"ServerUser", " sa ", true, " sa "}, // texts are stored as typed
        {"ServerUser", "sa\nroot", false, ""},
        {"CompanyAllowAllNumbers", "ACME, St. Luke", true, "ACME, St. Luke"},
        {"ReplyFollowUpSend", "", true, ""},
        {"ReplyFollowUpSend", " Again ", true, "Again"},
        {"ReplyFollowUpSend", "+639171230000", true, "+639171230000"},
        {"ReplyFollowUpSend", "0917; rm -rf", false, ""},
        {"ReplyFollowUpSend", "the ward", false, ""},
        {"NoSuchKey", "1", false, ""},
    };
    for (const auto &c : cases) {
        const auto r =
            schema::checkOption(QString::fromLatin1(c.key), QString::fromLatin1(c.value));
        EXPECT_EQ(r.ok, c.ok) << c.key << "=" << c.value << ": " << r.problem.toStdString();
        // The returned value is looked at only after acceptance. A refused row is judged by its
        // problem text instead.
        if (c.ok) {
            EXPECT_EQ(r.value, QString::fromLatin1(c.stored)) << c.key << "=" << c.value;
        } else {
            // The message names the key as the module spells it.
            EXPECT_TRUE(r.problem.contains(QString::fromLatin1(c.key), Qt::CaseInsensitive))
                << r.problem.toStdString();
        }
    }
}

TEST(OptionCheck, RefusalSaysWhatIsAcceptedAndHidesASecret)
{
    auto r = schema::checkOption(QStringLiteral("PortSpeed"), QStringLiteral("fast"));
    // The refusal must name a speed that would do and also quote what was typed.
    EXPECT_TRUE(r.problem.contains(QStringLiteral("9600"))) << r.problem.toStdString();
    EXPECT_TRUE(r.problem.contains(QStringLiteral("'fast'"))) << r.problem.toStdString();
    // The line break gets the password refused, which forces a message. Unlike 'fast' above, the
    // typed text must not be quoted in it.
    r = schema::checkOption(QStringLiteral("ServerPassword"), QStringLiteral("pw\nsecret"));
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.problem.contains(QStringLiteral("secret"))) << r.problem.toStdString();
    // The secret flag is looked up without case too, so a key typed in lower case still counts as
    // secret.
    EXPECT_TRUE(schema::isSecretOption(QStringLiteral("serverpassword")));
    EXPECT_FALSE(schema::isSecretOption(QStringLiteral("ServerUser")));
}
