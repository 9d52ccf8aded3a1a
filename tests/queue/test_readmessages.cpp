// A stored incoming message as a clerk reads it: sender, time and text
// first, the phone's listing header apart.

#include "queue/readmessages.h"

#include <gtest/gtest.h>

using namespace zarkel;

TEST(ReadMessagesView, SenderTimeAndTextFirst)
{
    const struct {
        const char *name, *message, *from, *received, *text, *header;
    } cases[] = {
        // text mode: the listing's header line, then the text
        {"+639171230004 2026-12-25 10:15:00 +08:00",
         "1,\"REC UNREAD\",\"+639171230004\",,\"26/12/25,10:15:00+32\"\r\nSee you at 3",
         "+639171230004", "2026-12-25 10:15:00 +08:00", "See you at 3",
         "1,\"REC UNREAD\",\"+639171230004\",,\"26/12/25,10:15:00+32\""},
        // PDU mode: the text alone
        {"+639181112222 2026-12-25 11:00:00 +08:00", "Two\nlines", "+639181112222",
         "2026-12-25 11:00:00 +08:00", "Two\nlines", ""},
        // an older text-mode row, named by the phone's own fields
        {"+639191112222 26/12/25,09:00:00+32",
         "3,\"REC READ\",\"+639191112222\",,\"26/12/25,09:00:00+32\"\r\nHi", "+639191112222",
         "2026-12-25 09:00:00", "Hi", "3,\"REC READ\",\"+639191112222\",,\"26/12/25,09:00:00+32\""},
        // no name (a message that could not be decoded): from the header, else nothing
        {"", "4,\"REC UNREAD\",\"+639201112222\",,\"26/12/24,08:00:00+32\"\r\nOk", "+639201112222",
         "2026-12-24 08:00:00", "Ok",
         "4,\"REC UNREAD\",\"+639201112222\",,\"26/12/24,08:00:00+32\""},
        {"", "0791361907002039", "", "", "0791361907002039", ""},
        // a message the phone handed over in text mode (+CMT), named by its sender alone
        {"+639171230005", "\"+639171230005\",,\"26/12/25,10:20:00+32\"\r\nOn my way",
         "+639171230005", "2026-12-25 10:20:00", "On my way",
         "\"+639171230005\",,\"26/12/25,10:20:00+32\""},
        // a text that only looks like a header (no phone time): kept whole
        {"+639171230006", "\"Hi\", she said,\"see you\"\r\nbye", "+639171230006", "",
         "\"Hi\", she said,\"see you\"\r\nbye", ""},
    };
    for (const auto &c : cases) {
        const readmessages::View v =
            readmessages::viewOf(QString::fromLatin1(c.name), QString::fromLatin1(c.message));
        EXPECT_EQ(v.from, QString::fromLatin1(c.from)) << c.message;
        EXPECT_EQ(v.received, QString::fromLatin1(c.received)) << c.message;
        EXPECT_EQ(v.text, QString::fromLatin1(c.text)) << c.message;
        EXPECT_EQ(v.header, QString::fromLatin1(c.header)) << c.message;
    }
}
