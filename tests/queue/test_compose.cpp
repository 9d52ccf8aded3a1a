// The compose window's recipient lists and length rule, apart from the window.

#include "queue/compose.h"

#include <gtest/gtest.h>

using namespace zarkel;
using namespace zarkel::compose;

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

TEST(Compose, LengthRuleKeepsTheLastAcceptedText)
{
    const QString fits(MaxMessageLength, QLatin1Char('x'));
    EXPECT_EQ(acceptedText(fits, q("old")), fits);
    EXPECT_EQ(acceptedText(fits + q("y"), q("old")), q("old"));
    EXPECT_EQ(acceptedText(QString(), q("old")), QString());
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
