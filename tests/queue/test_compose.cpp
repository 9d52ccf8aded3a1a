// The compose window's recipient lists and length rule, apart from the window.

#include "queue/compose.h"
#include "support/testhost.h"

#include <gtest/gtest.h>

using namespace zarkel;
using namespace zarkel::compose;
using namespace zarkel::test;

namespace {

QString q(const char *s)
{
    return QString::fromUtf8(s);
}

} // namespace

TEST(Compose, EntriesFollowTheQueuesWalk)
{
    const struct {
        const char *list;
        QStringList want;
    } cases[] = {
        {"", {}},
        {"a", {q("a")}},
        {"a;", {q("a")}},
        {"a;;b", {q("a"), q(""), q("b")}},
        {"a;;", {q("a"), q("")}},
        {";", {q("")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(entries(q(c.list)), c.want) << c.list;
}

TEST(Compose, TypedNumbersBeyondPickedIdsBecomeTheirOwnRecipients)
{
    const struct {
        const char *ids, *names, *numbers;
        const char *wantIds, *wantNumbers;
    } cases[] = {
        // picked recipients only: unchanged
        {"u1;u2", "A;B", "0917;0918", "u1;u2", "0917;0918"},
        // fewer numbers than ids (a number deleted by hand): pairing as picked
        {"u1;u2", "A;B", "0917", "u1;u2", "0917"},
        // typed numbers after the picked ones, blanks and empty entries dropped
        {"u1", "A", "0917; 09181234567 ;;09191234567;", "u1;09181234567;09191234567",
         "0917;09181234567;09191234567"},
        // typed numbers without any pick
        {"", "", "09181234567;+639191234567", "09181234567;+639191234567",
         "09181234567;+639191234567"},
        // nothing but separators: nothing to queue
        {"", "", " ; ;", "", ""},
    };
    for (const auto &c : cases) {
        const MessageRecipients r = buildRecipients({q(c.ids), q(c.names), q(c.numbers)});
        EXPECT_EQ(r.UserIDs, q(c.wantIds)) << c.numbers;
        EXPECT_EQ(r.Numbers, q(c.wantNumbers)) << c.numbers;
        EXPECT_EQ(r.Names, q(c.names));
    }
}

TEST(Compose, LengthRuleKeepsWhatFitsOfTheChange)
{
    const QString fits(MaxMessageLength, QLatin1Char('x'));
    const QString a400(400, QLatin1Char('a'));
    const QString p600(600, QLatin1Char('p'));
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two units
    const struct {
        QString text, last, want;
        int leftOut, cursor;
    } cases[] = {
        {fits, q("old"), fits, 0, -1},
        {QString(), q("old"), QString(), 0, -1},
        // 2,000 pasted into an empty box: the first 499 stay.
        {QString(2000, QLatin1Char('p')), QString(), QString(499, QLatin1Char('p')), 1501, 499},
        // 600 pasted after 400: the 400 and the first 99 of the paste.
        {a400 + p600, a400, a400 + QString(99, QLatin1Char('p')), 501, 499},
        // pasted in the middle: the text after the cursor stays.
        {q("Hi ") + p600 + q("there"), q("Hi there"),
         q("Hi ") + QString(491, QLatin1Char('p')) + q("there"), 109, 494},
        // a key at the limit
        {fits + q("y"), fits, fits, 1, 499},
        // a character of two units is not cut in half
        {QString(498, QLatin1Char('x')) + smile + smile, QString(498, QLatin1Char('x')),
         QString(498, QLatin1Char('x')), 4, 498},
    };
    for (const auto &c : cases) {
        const FittedText f = fitText(c.text, c.last);
        EXPECT_EQ(f.text, c.want) << c.text.size() << " onto " << c.last.size();
        EXPECT_EQ(f.leftOut, c.leftOut) << c.text.size() << " onto " << c.last.size();
        EXPECT_EQ(f.cursor, c.cursor) << c.text.size() << " onto " << c.last.size();
    }
}

TEST(Compose, PickQueriesBindTheKey)
{
    for (const char *name :
         {"lblSubscriber", "lblSubscriberGroup", "lblMessageTemplate", "lblDoctorID"}) {
        const auto pq = pickQuery(q(name), q("x' or '1'='1"));
        ASSERT_TRUE(pq) << name;
        EXPECT_FALSE(pq->sql.contains(q("'1'"))) << name;
        EXPECT_EQ(pq->params.size(), 1) << name;
        EXPECT_EQ(pq->params.first().toString(), q("x' or '1'='1")) << name;
    }
    EXPECT_EQ(pickQuery(q("lblSubscriber"), q("42"))->params.first().typeId(), QMetaType::LongLong);
    ASSERT_TRUE(pickQuery(q("AddAllDoctors"), QString()));
    EXPECT_TRUE(pickQuery(q("AddAllDoctors"), QString())->params.isEmpty());
    EXPECT_FALSE(pickQuery(q("lblsubscriber"), q("1")));
    EXPECT_FALSE(pickQuery(q("txtToNumbers"), q("1")));
}

TEST(Compose, ANumberIsOneRecipientHoweverItCameIn)
{
    const struct {
        const char *ids, *names, *numbers;
        const char *wantIds, *wantNames, *wantNumbers;
    } cases[] = {
        // picked twice (the same row, or the same number in the other form)
        {"Juan Cruz;Ana Reyes;Juan Cruz", "Juan Cruz;Ana Reyes;Juan Cruz",
         "09171110001;09171110002;09171110001", "Juan Cruz;Ana Reyes", "Juan Cruz;Ana Reyes",
         "09171110001;09171110002"},
        {"jcruz;Juan Cruz", "J;Juan Cruz", "+639171110001;09171110001", "jcruz", "J",
         "+639171110001"},
        // typed again after the pick, and typed twice
        {"jcruz", "J", "09171110001;0917 111 0001;09181234567;+639181234567", "jcruz;09181234567",
         "J", "09171110001;09181234567"},
    };
    for (const auto &c : cases) {
        const MessageRecipients r = buildRecipients({q(c.ids), q(c.names), q(c.numbers)});
        EXPECT_EQ(r.UserIDs, q(c.wantIds)) << c.numbers;
        EXPECT_EQ(r.Names, q(c.wantNames)) << c.numbers;
        EXPECT_EQ(r.Numbers, q(c.wantNumbers)) << c.numbers;
    }
}

namespace {

class ComposePicks : public HostTest {};

} // namespace

// "doc" and then "All Doctors": the doctor picked first is in the boxes once.
TEST_P(ComposePicks, AllDoctorsAfterOneDoctorAddsEachOnce)
{
    for (const auto &[id, first, cell] :
         {std::tuple{"D1", "Juan", "09171110001"}, std::tuple{"D2", "Ana", "09171110002"}})
        host().exec(QStringLiteral("INSERT INTO Build_File.tbCoDoctor (DoctorID, FirstName, "
                                   "LastName, CellPhone, Status) VALUES (?, ?, 'Cruz', ?, 'A')"),
                    {q(id), q(first), q(cell)});
    RecipientBoxes boxes;
    auto pick = [&](const char *control, const char *key) {
        const auto pq = pickQuery(q(control), q(key));
        RecordSet rs;
        EXPECT_TRUE(host().opentablesql(rs, pq->sql, pq->params));
        return addRecipients(host(), boxes, rs, pq->allRows);
    };
    EXPECT_EQ(pick("lblDoctorID", "D2"), 1);
    EXPECT_EQ(pick("AddAllDoctors", ""), 1);
    EXPECT_EQ(pick("AddAllDoctors", ""), 0);
    EXPECT_EQ(boxes.Numbers, q("09171110002;09171110001"));
    EXPECT_EQ(boxes.UserIDs, q("Ana Cruz;Juan Cruz"));
    EXPECT_EQ(buildRecipients(boxes).Numbers, boxes.Numbers);
    EXPECT_FALSE(log().contains(q("No UserID or Number")));
}

ZARKEL_INSTANTIATE_BACKENDS(ComposePicks);
