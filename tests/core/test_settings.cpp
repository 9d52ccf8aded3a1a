/*
 * Checks how option texts become the values the module works with, and the state of a new module
 * object. The parsers differ in strictness: one takes the number a text starts with, another
 * throws on text that is not wholly a number, and the modem wait setting falls back to 1 and
 * reports it. The conversions need no host or database.
 */
#include "core/clsthisclass.h"
#include "core/error.h"
#include "core/settings.h"

#include <gtest/gtest.h>

using namespace zarkel;

TEST(Settings, LeadingNumericValue)
{
    const struct {
        const char *text;
        double value;
    } cases[] = {
        {".5", 0.5}, {"3", 3},   {"3abc", 3}, {"  12.25x", 12.25}, {"", 0},
        {"abc", 0},  {"-2", -2}, {"0", 0},    {"1e2", 100},        {"5.", 5},
    };
    // Text after the number is dropped, "3abc" giving 3, and text with no number at its start
    // gives 0 rather than an error.
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(settings::leadingNumericValue(QString::fromLatin1(c.text)), c.value)
            << c.text;
}

TEST(Settings, WholeNumber)
{
    EXPECT_EQ(settings::wholeNumber(QStringLiteral("1")), 1);
    EXPECT_EQ(settings::wholeNumber(QStringLiteral(" 0 ")), 0);
    EXPECT_EQ(settings::wholeNumber(QStringLiteral("2.5")), 2); // half to even
    EXPECT_EQ(settings::wholeNumber(QStringLiteral("3.5")), 4);
    for (const char *bad : {"", "abc", "1x", "  "})
        EXPECT_THROW(settings::wholeNumber(QString::fromLatin1(bad)), Error) << bad;
    // A number in form, but above 32767, the largest signed 16-bit value.
    EXPECT_THROW(settings::wholeNumber(QStringLiteral("40000")), Error);
}

TEST(Settings, MsgMaxLenFollowsMode)
{
    EXPECT_EQ(settings::msgMaxLenFor(1), 159);
    EXPECT_EQ(settings::msgMaxLenFor(0), 110);
    EXPECT_EQ(settings::msgMaxLenFor(2), 110);
}

TEST(Settings, TimeOfDayNormalisation)
{
    const struct {
        const char *stored;
        const char *normalised;
    } cases[] = {
        {"20:00", "8:00:00 PM"},      {"8:00 AM", "8:00:00 AM"}, {"8 pm", "8:00:00 PM"},
        {"7:30:15 AM", "7:30:15 AM"}, {"later", "later"},        {"", ""},
        {"25:00", "25:00"},
    };
    // A time that cannot be read comes back unchanged, so "later" and "25:00" are kept as stored.
    for (const auto &c : cases)
        EXPECT_EQ(settings::normaliseTimeOfDay(QString::fromLatin1(c.stored)),
                  QString::fromLatin1(c.normalised))
            << c.stored;
}

TEST(ModuleObject, FreshInstance)
{
    clsThisClass m;
    // Constructing the object makes it the one the global pointer names.
    EXPECT_EQ(ModuleInstance, &m);
    EXPECT_EQ(clsThisClass::ModuleName(), QStringLiteral("Zarkel"));
    EXPECT_EQ(clsThisClass::VersionProgram(), 1);
    EXPECT_EQ(clsThisClass::DBVersionProgram(), 14);
    EXPECT_EQ(m.program, nullptr);
    EXPECT_FALSE(m.SMSServerConnected);
    EXPECT_TRUE(m.ServerURL.isEmpty());
    EXPECT_EQ(m.UsePDU, 0);
    // With no host set, Program_() throws instead of handing out a null pointer.
    EXPECT_THROW(m.Program_(), Error);
}

TEST(Settings, ModemWaitForOkFallsBackToCheckingReplies)
{
    const struct {
        const char *text;
        int value;
        bool fellBack;
    } cases[] = {
        {"1", 1, false},    {"0", 0, false},   {" 0 ", 0, false}, {"2", 2, false},
        {"abc", 1, true},   {"", 1, true},     {"0abc", 1, true}, {"  ", 1, true},
        {"99999", 1, true}, {"0.4", 0, false}, {"-1", -1, false},
    };
    for (const auto &c : cases) {
        // Starts as the opposite of what is expected, so the function has to write the flag in
        // both cases. Note that "0abc" falls back to 1 although it begins with 0.
        bool fellBack = !c.fellBack;
        EXPECT_EQ(settings::modemWaitForOk(QString::fromLatin1(c.text), &fellBack), c.value)
            << c.text;
        EXPECT_EQ(fellBack, c.fellBack) << c.text;
    }
}
