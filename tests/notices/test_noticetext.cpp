// The fixed text forms of the notices.

#include "core/error.h"
#include "notices/noticetext.h"
#include "support/qtprint.h"

#include <gtest/gtest.h>

using namespace zarkel;
using namespace zarkel::notices;

// Checks the conversions on fixed values, without a hospital, clock or database, so these are
// plain tests that run once and not per backend. The bill tests rest on the same rules: rounding
// to cents decides whether a bill counts as zero, and the number test decides who can be told.
TEST(NoticeText, AmountFormat)
{
    // Rounding comes before sign and grouping: -0.004 loses its minus, and 999.999 gains a comma
    // as 1,000.00. The values 0.125 and 0.375 are exact in binary, so they are true ties.
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {0, "0.00"},
        {0.004, "0.00"},
        {-0.004, "0.00"},
        {0.125, "0.12"}, // an exact half goes to the even cent
        {0.375, "0.38"},
        {12345.5, "12,345.50"},
        {999.999, "1,000.00"},
        {-1500, "-1,500.00"},
        {1234567890.5, "1,234,567,890.50"},
        {100, "100.00"},
        {1000, "1,000.00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(amountText(c.value), QLatin1String(c.text)) << c.value;
    EXPECT_EQ(amountValue(QStringLiteral("12,345.50")), 12345.5);
    EXPECT_EQ(amountValue(QString()), 0);
    EXPECT_EQ(amountValue(amountText(0.004)), 0);
}

TEST(NoticeText, BillSummary)
{
    // Payments arrive as a negative sum and are shown without the sign.
    EXPECT_EQ(billSummaryText(12345.5, 1000, -1500),
              QStringLiteral("Current Bill 12,345.50; MedFee 1,000.00; Payments 1,500.00"));
    // A procedure without a row leaves its amount empty.
    EXPECT_EQ(billSummaryText(100, std::nullopt, std::nullopt),
              QStringLiteral("Current Bill 100.00; MedFee ; Payments "));
    // A bill that rounds to zero gives no text at all, even with fees and payments present. A
    // negative bill does give one.
    EXPECT_EQ(billSummaryText(0.004, 10, 10), QString());
    EXPECT_EQ(billSummaryText(std::nullopt, 10, 10), QString());
    EXPECT_EQ(billSummaryText(-5, 0, 0),
              QStringLiteral("Current Bill -5.00; MedFee 0.00; Payments 0.00"));
}

TEST(NoticeText, DaysAndPlainNumbers)
{
    EXPECT_EQ(billDay(QDate(2026, 3, 7)), QStringLiteral("3/7/26"));
    EXPECT_EQ(billDay(QDate(2026, 12, 22)), QStringLiteral("12/22/26"));
    EXPECT_EQ(dayMarker(QDate(2026, 3, 7)), QStringLiteral("03/07/2026"));
    EXPECT_EQ(plainNumber(200), QStringLiteral("200"));
    EXPECT_EQ(plainNumber(3000.5), QStringLiteral("3000.5"));
    EXPECT_EQ(plainNumber(-12.25), QStringLiteral("-12.25"));
    EXPECT_EQ(plainNumber(1000000), QStringLiteral("1000000"));
    // The sum is slightly above 0.3 as a double, and that excess must not show.
    EXPECT_EQ(plainNumber(0.1 + 0.2), QStringLiteral("0.3"));
}

TEST(NoticeText, WholeTotalsRoundHalvesToEven)
{
    EXPECT_EQ(roundHalfEven32(3000.5), 3000);
    EXPECT_EQ(roundHalfEven32(3001.5), 3002);
    EXPECT_EQ(roundHalfEven32(-2.5), -2);
    EXPECT_EQ(roundHalfEven32(2.51), 3);
    // 3,000,000,000 exceeds the 32-bit limit of 2,147,483,647 and must throw, not wrap round.
    EXPECT_THROW(roundHalfEven32(3.0e9), Error);
}

TEST(NoticeText, BillNumberTests)
{
    const struct {
        const char *number;
        bool passes;
    } cases[] = {
        {"09171234567", true},
        {"9171234567", true},
        {"+639171234567", true},
        {"0917-123-4567", false},
        {"639171234567", false},
        {"08171234567", false},
        {"", false},
        {"0917 123 4567", false},
        {"+63917abc", false},
        {"-9171234567", false},
        {" 09171234567", false}, // blank before: not "09" first
        {"09171234567 ", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isBillNumber(QLatin1String(c.number)), c.passes) << c.number;
    // Blanks on both sides are fine for this test alone, so " 09171234567" above fails on its
    // prefix only.
    EXPECT_TRUE(isNumericText(QStringLiteral(" 12.5 ")));
    EXPECT_FALSE(isNumericText(QStringLiteral("1e5")));
}

TEST(NoticeText, DateValuesFromEitherBackend)
{
    const QDateTime want(QDate(2026, 3, 7), QTime(9, 15));
    EXPECT_EQ(dateTimeValue(QVariant(want)), want);
    EXPECT_EQ(dateTimeValue(QStringLiteral("2026-03-07 09:15:00")), want);
    EXPECT_EQ(dateTimeValue(QStringLiteral("2026-03-07T09:15:00")), want);
    EXPECT_FALSE(dateTimeValue(QStringLiteral("later")).isValid());
    EXPECT_FALSE(dateTimeValue(QVariant()).isValid());
    EXPECT_EQ(trimBlanks(QStringLiteral("  a b  ")), QStringLiteral("a b"));
    // Only blanks are trimmed: the tab stays, and so would a blank behind it.
    EXPECT_EQ(trimBlanks(QStringLiteral("\ta ")), QStringLiteral("\ta"));
}
