// The number rules of the doctor number import.

#include "admin/importnumbers.h"

#include <gtest/gtest.h>

using namespace zarkel::importnumbers;

TEST(ImportNumbers, CutKeepsInternationalNumbersWhole)
{
    // The cut looks at the leading plus and the length and does not judge the number: shorter
    // fields pass unchanged, and "639171234567" loses its last digit to become "63917123456".
    const struct {
        const char *field, *want;
    } cases[] = {
        {"09171234567890", "09171234567"}, // national: first 11
        {"9171234567", "9171234567"},
        {"+639171234567", "+639171234567"}, // international: first 13
        {"+6391712345678", "+639171234567"},
        {"639171234567", "63917123456"}, // no plus: a national-length cut
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cutNumber(QString::fromLatin1(c.field)), QString::fromLatin1(c.want)) << c.field;
}

TEST(ImportNumbers, AcceptedForms)
{
    for (const char *ok : {"09171234567", "9171234567", "+639171234567"})
        EXPECT_TRUE(isAcceptedNumber(QString::fromLatin1(ok))) << ok;
    // Nothing is trimmed or repaired first, so one blank is enough for a refusal. "63917123456" is
    // what cutNumber leaves of a number written without its plus, and it is refused here.
    for (const char *bad :
         {"", "0917ABC4567", "63917123456", "08171234567", "+6391712345a", "+63", "+1212555",
          " 09171234567", "0917 123 45", "09", "9", "0917123456789012345678"})
        EXPECT_FALSE(isAcceptedNumber(QString::fromLatin1(bad))) << bad;
}
