// The incoming message reader against the modem simulator's inbox, in both
// modes and on both backends.

#include "core/clsthisclass.h"
#include "queue/modemlink.h"
#include "queue/reader.h"
#include "support/simmodem.h"
#include "support/testhost.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zarkel;

namespace {

class ReaderTest : public test::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        if (IsSkipped())
            return;
        m.program = &host();
        m.MakeDB();
    }
    void startModem(qint16 usePdu, const QStringList &inbox)
    {
        m.UsePDU = usePdu;
        sim =
            std::make_unique<test::SimModem>(QStringList{}, link.filePath(QStringLiteral("modem")));
        ASSERT_TRUE(sim->start()) << sim->error().toStdString();
        for (const QString &entry : inbox)
            ASSERT_TRUE(sim->control(QStringLiteral("inbox ") + entry))
                << sim->error().toStdString();
        host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ModemDevice"),
                         sim->device());
        host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ModemWaitforOk"),
                         QStringLiteral("1"));
        modemLink().loadSettings();
    }
    struct Stored {
        QString name, message;
    };
    QList<Stored> stored()
    {
        RecordSet rs;
        EXPECT_TRUE(host().opentablesql(
            rs, QStringLiteral("select Name, Message from Zarkel.ReadMessages order by ID")));
        QList<Stored> out;
        for (; !rs.eof(); rs.moveNext())
            out.append({rs.field(QStringLiteral("Name")), rs.field(QStringLiteral("Message"))});
        return out;
    }

    clsThisClass m;
    QTemporaryDir link; // the simulator's device link, never reused by another
    std::unique_ptr<test::SimModem> sim;
};

TEST_P(ReaderTest, TextModeStoresWholeEntriesAndEmptiesThePhone)
{
    startModem(0, {QStringLiteral(R"({"text": "Hello doctor", "from": "+639171112222"})"),
                   QStringLiteral(R"({"text": "balance 2870 pesos", "from": "2870"})"),
                   QStringLiteral(R"({"text": "Second", "from": "+639181112222"})")});
    ReadPhoneMessages();
    const QList<Stored> rows = stored();
    ASSERT_EQ(rows.size(), 2);
    // The whole entry after "+CMGL: ": index, header and text with their line breaks.
    EXPECT_TRUE(rows[0].message.startsWith(QStringLiteral("1,\"REC UNREAD\",\"+639171112222\"")))
        << qPrintable(rows[0].message);
    EXPECT_TRUE(rows[0].message.contains(QStringLiteral("\r\nHello doctor")));
    EXPECT_TRUE(rows[1].message.contains(QStringLiteral("Second")));
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("Reading messages...")));
    EXPECT_EQ(log().count(QStringLiteral("deleting..")), 3); // the 2870 entry is deleted too

    // The phone is empty now: the next reading lists nothing and stores nothing.
    log().clear();
    ReadPhoneMessages();
    EXPECT_EQ(stored().size(), 2);
    EXPECT_FALSE(log().contains(QStringLiteral("deleting..")));
}

TEST_P(ReaderTest, PduModeStoresTheDecodedTextAndTheSender)
{
    startModem(
        1, {QStringLiteral(
               R"({"text": "Hi there", "from": "+639171112222", "time": "2026-12-21T10:15:00"})")});
    ReadPhoneMessages();
    const QList<Stored> rows = stored();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].message, QStringLiteral("Hi there"));
    EXPECT_TRUE(rows[0].name.startsWith(QStringLiteral("+639171112222 2026-12-21 10:15:00")))
        << qPrintable(rows[0].name);
    ReadPhoneMessages();
    EXPECT_EQ(stored().size(), 1);
}

TEST_P(ReaderTest, EmptyInboxLogsAndStoresNothing)
{
    startModem(0, {});
    ReadPhoneMessages();
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("Reading messages...")));
    EXPECT_FALSE(log().contains(QStringLiteral("deleting..")));
}

ZARKEL_INSTANTIATE_BACKENDS(ReaderTest);

// The listing's pieces, as the reader cuts them.
TEST(ReaderRules, UserDataIsFoundAfterTheFirst0000)
{
    // An SMS-DELIVER entry: the first "0000" is its PID and DCS; the length
    // follows the 14-digit time stamp.
    const QString entry = QStringLiteral("3,1,,20\r\n") + QStringLiteral("00040C91361971214365") +
                          QStringLiteral("0000") + QStringLiteral("62211201510000") +
                          QStringLiteral("02E834\r\n");
    const reader::UserDataField f = reader::LocateUserData(entry);
    EXPECT_EQ(f.length, 2);
    EXPECT_EQ(f.hex, QStringLiteral("E834\r\n"));
    // Without "0000": the 20th character on.
    const QString none = QStringLiteral("abcdefghijklmnopq05XYZ");
    EXPECT_EQ(reader::LocateUserData(none).length, 5);
    EXPECT_EQ(reader::LocateUserData(none).hex, QStringLiteral("XYZ"));
    EXPECT_EQ(reader::LeadingNumber(QStringLiteral("12,\"REC READ\"")), 12);
    EXPECT_EQ(reader::LeadingNumber(QStringLiteral("\r\n")), 0);
}

} // namespace

namespace {

class ReaderLong : public ReaderTest {};

// One entry longer than the Message column is stored cut, logged, and
// deleted like the others, so later messages are still read.
TEST_P(ReaderLong, EntryLongerThanTheColumnIsStoredCut)
{
    const QString longText(600, QLatin1Char('L'));
    startModem(0, {QStringLiteral(R"({"text": "%1"})").arg(longText),
                   QStringLiteral(R"({"text": "after"})")});
    ReadPhoneMessages();
    const QList<Stored> rows = stored();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].message.size(), 500);
    EXPECT_TRUE(rows[1].message.contains(QStringLiteral("after")));
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("stored cut to fit")));
    EXPECT_EQ(log().count(QStringLiteral("deleting..")), 2);
}

ZARKEL_INSTANTIATE_BACKENDS(ReaderLong);

} // namespace
