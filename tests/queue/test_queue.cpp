// The queue operation on the workstation's own database (both backends),
// and the paths where the central server cannot be reached.

#include "core/clsthisclass.h"
#include "core/error.h"
#include "queue/queue.h"
#include "support/testhost.h"

#include <gtest/gtest.h>

using namespace zarkel;
using zarkel::test::Backend;

namespace {

// Runs QueueMessage and its neighbours against a real message log table, once per database
// backend, and checks the rows, log lines and beeps they leave behind. The fixture links a
// clsThisClass to the test host and has it make the database, after which a test queues messages
// and reads the table back with its own SQL. Settings on m decide the path: with no server address
// a message stays a local row, while an address that can't be reached makes queueing fail.
// AutoSendMode lives outside the fixture, so it is reset on both sides of a test.
class QueueTest : public test::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // A skip raised in the base SetUp only ends that call, so control comes back here; without
        // this return the lines below would go on to use a host for a test that is not going to
        // run.
        if (IsSkipped())
            return;
        host().setCompanyName(QStringLiteral("St. Luke"));
        // The link to the host comes before MakeDB, so that the object already has its program
        // when it makes the database.
        m.program = &host();
        m.MakeDB();
        AutoSendMode = false;
        // Beeps are recorded as pairs in the order they arrive, so a test can compare both their
        // number and their values.
        host().setBeepHook([this](int f, int d) { beeps.append({f, d}); });
    }
    void TearDown() override
    {
        // One test switches this on; left set, it would suppress the log lines that other tests
        // look for.
        AutoSendMode = false;
        HostTest::TearDown();
    }

    struct Row {
        QString toUserId, toNumber;
    };
    // Reads the whole log in ID order, so that the result can be compared position by position
    // with the recipients given. A failed query is reported with EXPECT, because the ASSERT macros
    // return without a value and can't be used in a function that returns a list.
    QList<Row> rows()
    {
        RecordSet rs;
        EXPECT_TRUE(
            host().opentablesql(rs, QStringLiteral("select * from Zarkel.SMSLog order by ID")));
        QList<Row> out;
        for (; !rs.eof(); rs.moveNext())
            out.append(
                {rs.field(QStringLiteral("ToUserID")), rs.field(QStringLiteral("ToNumber"))});
        return out;
    }
    // Fills in fixed text, types and record ids so that a test names only what it varies. The
    // single name "Names" is passed however many ids there are, and corrected is a null string
    // unless given.
    bool queue(const QString &ids, const QString &numbers,
               const SenderInfo &sender = SenderInfo::system(), const QString &corrected = {})
    {
        return QueueMessage({ids, QStringLiteral("Names"), numbers}, sender,
                            QStringLiteral("Hello"), QStringLiteral("System"),
                            QStringLiteral("Admission"), QStringLiteral("D1"), QStringLiteral("A7"),
                            corrected);
    }

    clsThisClass m;
    QList<QPair<int, int>> beeps;
};

TEST_P(QueueTest, OneRowPerUserIdWithTrimmedEntriesInStep)
{
    struct Case {
        const char *ids;
        const char *numbers;
        QList<QPair<const char *, const char *>> expected;
    };
    // The user ids decide the number of rows and the numbers are matched by position. In the first
    // case "c" has no third number and gets an empty one; in the second the surplus 0919 is
    // dropped. The empty id after "a;b;" makes no row, so "x" goes unused. With no ids at all the
    // call still returns true but writes nothing.
    const QList<Case> cases = {
        {"a;b;c", "0917;0918", {{"a", "0917"}, {"b", "0918"}, {"c", ""}}},
        {" a ; b ", " 0917 ;0918 ; 0919", {{"a", "0917"}, {"b", "0918"}}},
        {"a;b;", "0917;0918;x", {{"a", "0917"}, {"b", "0918"}}},
        {"", "0917;0918", {}},
    };
    for (const Case &c : cases) {
        // The cases share one database, so rows of the previous case would spoil the count.
        host().exec(QStringLiteral("delete from Zarkel.SMSLog"));
        SCOPED_TRACE(c.ids);
        EXPECT_TRUE(queue(QString::fromLatin1(c.ids), QString::fromLatin1(c.numbers)));
        const QList<Row> got = rows();
        // Has to stop the test on a mismatch, since the loop below indexes both lists by the size
        // of the first.
        ASSERT_EQ(got.size(), c.expected.size());
        for (int i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].toUserId, QString::fromLatin1(c.expected[i].first));
            EXPECT_EQ(got[i].toNumber, QString::fromLatin1(c.expected[i].second));
        }
    }
}

TEST_P(QueueTest, RowCarriesTheFieldsAndLeavesTheSentStateEmpty)
{
    SenderInfo s;
    s.UserID = QStringLiteral("jdoe");
    s.Name = QStringLiteral("Jane Doe");
    s.MobileNumber = QStringLiteral("09171112222");
    s.SubscriberIDX = 7;
    // The clock is fixed before queueing because the row takes its creation date and time from it.
    clock().set(QDateTime(QDate(2026, 12, 22), QTime(14, 5, 9)));
    ASSERT_TRUE(queue(QStringLiteral("dr1"), QStringLiteral("09175550000"), s));
    RecordSet rs;
    ASSERT_TRUE(host().opentablesql(rs, QStringLiteral("select * from Zarkel.SMSLog")));
    ASSERT_FALSE(rs.eof());
    EXPECT_EQ(rs.field(QStringLiteral("CompanyTPX")), QStringLiteral("St. Luke"));
    EXPECT_EQ(rs.field(QStringLiteral("FromUserID")), QStringLiteral("jdoe"));
    EXPECT_EQ(rs.field(QStringLiteral("From_SubscriberIDX")), QStringLiteral("7"));
    EXPECT_EQ(rs.field(QStringLiteral("FromSubscriberNum")), QStringLiteral("09171112222"));
    EXPECT_EQ(rs.field(QStringLiteral("SMSText")), QStringLiteral("Hello"));
    EXPECT_EQ(rs.field(QStringLiteral("MessageTypeTPX")), QStringLiteral("System"));
    EXPECT_EQ(rs.field(QStringLiteral("MessageSubTypeTPX")), QStringLiteral("Admission"));
    EXPECT_EQ(rs.field(QStringLiteral("RecordID1")), QStringLiteral("D1"));
    EXPECT_EQ(rs.field(QStringLiteral("RecordID2")), QStringLiteral("A7"));
    // One moment is split over two columns: the date column holds midnight of the day, and the
    // time column holds the time of day on the fixed date 1899-12-30.
    EXPECT_EQ(rs.field(QStringLiteral("CreateDATE")), QStringLiteral("2026-12-22 00:00:00"));
    EXPECT_EQ(rs.field(QStringLiteral("CreateTIME")), QStringLiteral("1899-12-30 14:05:09"));
    // No server took part, so the server's record id is zero rather than null, unlike the sent
    // fields below.
    EXPECT_EQ(rs.field(QStringLiteral("SMSServerRecID")), QStringLiteral("0"));
    EXPECT_TRUE(rs.isNull(QStringLiteral("SentDATE")));
    EXPECT_TRUE(rs.isNull(QStringLiteral("SentTIME")));
    EXPECT_TRUE(rs.isNull(QStringLiteral("SendRemarks")));
    EXPECT_TRUE(rs.isNull(QStringLiteral("Corrected")));
}

// Covers the given value only; that the column stays null without one is checked with the other
// fields above.
TEST_P(QueueTest, CorrectedIsWrittenOnlyWhenGiven)
{
    ASSERT_TRUE(queue(QStringLiteral("doc"), QStringLiteral("0917"), SenderInfo::system(),
                      QStringLiteral("y")));
    RecordSet rs;
    ASSERT_TRUE(host().opentablesql(rs, QStringLiteral("select Corrected from Zarkel.SMSLog")));
    EXPECT_EQ(rs.field(QStringLiteral("Corrected")), QStringLiteral("y"));
}

TEST_P(QueueTest, LogLineOncePerRecipientNamingThatRecipientUnlessAutoSend)
{
    ASSERT_TRUE(QueueMessage(
        {QStringLiteral("a;b"), QStringLiteral("Ann;Bob"), QStringLiteral("0917;0918")},
        SenderInfo::system(), QStringLiteral("Hi"), QStringLiteral("Auto"), {}, {}, {}, {}));
    for (const QString &line :
         {QStringLiteral("SMS Queued: To: a Ann Fr: System System ToNumber: 0917 Messagae: Hi"),
          QStringLiteral("SMS Queued: To: b Bob Fr: System System ToNumber: 0918 Messagae: Hi")}) {
        EXPECT_EQ(log().count(line), 1) << line.toStdString();
        EXPECT_TRUE(log().containsFlagged(line));
    }
    // Counting the bare prefix as well rules out extra lines, such as one that names both
    // recipients together.
    EXPECT_EQ(log().count(QStringLiteral("SMS Queued: ")), 2);

    // The two lines from the first half must go, or the check for no line at all would fail.
    log().clear();
    AutoSendMode = true;
    ASSERT_TRUE(queue(QStringLiteral("c"), QStringLiteral("0919")));
    EXPECT_FALSE(log().contains(QStringLiteral("SMS Queued: ")));
    // Two rows from the first call plus one from this: auto send silences the log line, not the
    // queueing.
    EXPECT_EQ(rows().size(), 3);
}

TEST_P(QueueTest, NumbersAPhoneDoesNotTakeQueueNothing)
{
    struct Case {
        QString numbers;
        bool queued;
        QString quoted; // the entry the refusal names
    };
    // Accepted entries have 3 to 20 plain digits, with at most one leading plus; 2 and 21 digits
    // mark the limits from outside. Lists are split at semicolons before the check, so the refusal
    // quotes just the offending entry, and the good 0917 ahead of it is not queued either. In the
    // last case the inner carriage return is quoted as U+FFFD and the trailing one is trimmed off.
    const QList<Case> cases = {
        {QStringLiteral("09171234567"), true, {}},
        {QStringLiteral("+639171234567"), true, {}},
        {QStringLiteral("911"), true, {}},
        {QStringLiteral("12345678901234567890"), true, {}},  // 20 digits
        {QStringLiteral("0917;;0918"), true, {}},            // an empty entry stays empty
        {QStringLiteral("12"), false, QStringLiteral("12")}, // too short for a phone
        {QStringLiteral("123456789012345678901"), false, QStringLiteral("123456789012345678901")},
        {QStringLiteral("+"), false, QStringLiteral("+")},
        {QStringLiteral("++639171234567"), false, QStringLiteral("++639171234567")},
        {QStringLiteral("0917 123 4567"), false, QStringLiteral("0917 123 4567")},
        {QStringLiteral("0917-123-4567"), false, QStringLiteral("0917-123-4567")},
        {QStringLiteral("63917123456７"), false, QStringLiteral("63917123456７")}, // wide digit
        {QStringLiteral("0917;09171234567); drop table SMSLog; --"), false,
         QStringLiteral("09171234567)")},
        {QStringLiteral("09171234567\"\rAT+CMGD=1,4\r"), false,
         QStringLiteral("09171234567\"\uFFFDAT+CMGD=1,4")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.numbers.toStdString());
        host().exec(QStringLiteral("delete from Zarkel.SMSLog"));
        log().clear();
        // The user ids default to the numbers, as `zarkel queue --to` has them.
        const MessageRecipients to{c.numbers, QString(), c.numbers};
        if (c.queued) {
            EXPECT_TRUE(QueueMessage(to, SenderInfo::system(), QStringLiteral("Hi"),
                                     QStringLiteral("System"), {}, {}, {}, {}));
            EXPECT_FALSE(rows().isEmpty());
            continue;
        }
        // Caught by hand rather than with EXPECT_THROW, because the text of the error is checked
        // too.
        try {
            QueueMessage(to, SenderInfo::system(), QStringLiteral("Hi"), QStringLiteral("System"),
                         {}, {}, {}, {});
            ADD_FAILURE() << "queued";
        } catch (const Error &e) {
            // The quotes are part of the match, so a short entry such as "12" can't pass by
            // turning up inside some longer text.
            EXPECT_TRUE(e.description().contains(QLatin1Char('"') + c.quoted + QLatin1Char('"')))
                << e.description().toStdString();
            EXPECT_TRUE(e.description().contains(QStringLiteral("nothing was queued")));
        }
        EXPECT_TRUE(rows().isEmpty());
        EXPECT_FALSE(log().contains(QStringLiteral("SMS Queued: ")));
    }
}

TEST_P(QueueTest, TextOfMoreThan255PartsIsRefusedWithItsCount)
{
    // System messages get ".by:KORVAN" (10 characters) at dispatch; PDU-mode
    // parts hold 152 septets or 67 UCS-2 units, text-mode parts 158 or 70.
    struct Case {
        QString text;
        int parts; // 0: queued
    };
    // The limit is tested with the suffix counted in: 38750 letters plus 10 make 38760, exactly
    // 255 parts of 152, and one letter more needs 256. U+044F is outside the 7-bit alphabet, so
    // the 67-unit size applies and 17085 units fill 255 parts. 100010 characters over 152 round up
    // to 658. At the text-mode size of 158 the second case would fit in 246 parts, so its refusal
    // shows that the smaller PDU size counts.
    const QList<Case> cases = {
        {QString(255 * 152 - 10, QLatin1Char('a')), 0},
        {QString(255 * 152 - 9, QLatin1Char('a')), 256},
        {QString(255 * 67 - 10, QChar(0x044F)), 0},
        {QString(255 * 67 - 9, QChar(0x044F)), 256},
        {QString(100000, QLatin1Char('a')), 658},
    };
    for (const Case &c : cases) {
        // Traces the length, as the text itself would flood the output.
        SCOPED_TRACE(c.text.size());
        host().exec(QStringLiteral("delete from Zarkel.SMSLog"));
        const MessageRecipients to{QStringLiteral("a"), QString(), QStringLiteral("09171234567")};
        if (c.parts == 0) {
            EXPECT_TRUE(QueueMessage(to, SenderInfo::system(), c.text, QStringLiteral("System"), {},
                                     {}, {}, {}));
            EXPECT_EQ(rows().size(), 1);
            continue;
        }
        try {
            QueueMessage(to, SenderInfo::system(), c.text, QStringLiteral("System"), {}, {}, {},
                         {});
            ADD_FAILURE() << "queued";
        } catch (const Error &e) {
            EXPECT_TRUE(e.description().contains(QStringLiteral("needs %1 parts").arg(c.parts)))
                << e.description().toStdString();
        }
        EXPECT_TRUE(rows().isEmpty());
    }
}

TEST_P(QueueTest, ConnectedFlagWithoutAddressWritesOnlyTheLocalRow)
{
    m.SMSServerConnected = true;
    // The flag alone must not start a remote send; the address is needed as well.
    m.ServerURL.clear();
    ASSERT_TRUE(queue(QStringLiteral("a"), QStringLiteral("0917")));
    RecordSet rs;
    ASSERT_TRUE(
        host().opentablesql(rs, QStringLiteral("select SMSServerRecID from Zarkel.SMSLog")));
    EXPECT_EQ(rs.field(QStringLiteral("SMSServerRecID")), QStringLiteral("0"));
}

// A server that refuses connections: nothing is queued, the connection is
// tested again, and the password never reaches the log.
TEST_P(QueueTest, UnreachableServerQueuesNothingAndReturnsFalse)
{
    m.ServerURL = QStringLiteral("127.0.0.1");
    // Nothing normally listens on port 1 of the local machine, so the connection fails without any
    // outside network.
    m.DBPort = QStringLiteral("1");
    m.ServerUser = QStringLiteral("sa");
    m.ServerPassword = QStringLiteral("s3cret-pw");
    m.SMSServerConnected = true; // as left by an earlier, successful check
    // The failure comes back as false, whereas a refused number or an overlong text throws an
    // Error.
    ASSERT_FALSE(queue(QStringLiteral("a;b"), QStringLiteral("0917;0918")));
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("Can not send to remote SMS server - ")));
    EXPECT_TRUE(log().contains(QStringLiteral("Checking remote sms server, please wait... ")));
    EXPECT_TRUE(log().contains(QStringLiteral("SMS server connection - ")));
    // The new check has to clear the stale flag, so that it no longer reports a connection that is
    // gone.
    EXPECT_FALSE(m.SMSServerConnected);
    for (const QString &l : log().texts())
        EXPECT_FALSE(l.contains(QStringLiteral("s3cret-pw"))) << qPrintable(l);
    // A single beep for the whole call, although two recipients were given.
    EXPECT_EQ(beeps, (QList<QPair<int, int>>{{400, 1000}}));
}

TEST_P(QueueTest, CheckServerWithoutAddressDoesNothing)
{
    // Set beforehand so that the test shows CheckServer clearing the flag, not merely leaving it
    // false. The fixture gives m no address.
    m.SMSServerConnected = true;
    m.CheckServer();
    EXPECT_FALSE(m.SMSServerConnected);
    EXPECT_TRUE(log().lines().isEmpty());
    EXPECT_TRUE(beeps.isEmpty());
}

TEST_P(QueueTest, ShowMessageLogOpensTheBrowseWindowOnSMSLog)
{
    BrowseRequest seen;
    // Takes the place of the window and keeps the request for inspection.
    host().setBrowseHandler([&](const BrowseRequest &r) { seen = r; });
    ShowMessageLog(QStringLiteral(" FromUserID = ? or ToUserID = ? "),
                   {QStringLiteral("jdoe"), QStringLiteral("jdoe")}, {},
                   QStringLiteral(" My Message"));
    EXPECT_EQ(seen.PropTable, QStringLiteral("SMSLog"));
    EXPECT_EQ(seen.PropDatabaseName, QStringLiteral("Zarkel"));
    EXPECT_EQ(seen.PropWindowTitle, QStringLiteral(" My Message"));
    EXPECT_EQ(seen.PropDateFilterField, QStringLiteral("CreateDATE"));
    // The filter keeps its question marks and the values travel separately, one per mark, which is
    // why the same user id is passed twice.
    EXPECT_EQ(seen.propfilter, QStringLiteral(" FromUserID = ? or ToUserID = ? "));
    EXPECT_EQ(seen.propfilterParams.size(), 2);
    EXPECT_EQ(seen.propviewtoload, QStringLiteral("Main"));
}

// The message log's date filter (the browse window's "CreateDATE from ...
// to ..." over the last 30 days, newest first) reads through an index, not
// the whole table, on both backends.
TEST_P(QueueTest, DateFilterOfTheMessageLogUsesAnIndex)
{
    const QString query = QStringLiteral("select * from Zarkel.SMSLog where (CreateDATE >= ? and "
                                         "CreateDATE < ?) order by CreateDATE desc, ID desc");
    // The upper bound is exclusive, so midnight of 23 December takes in all of the 22nd.
    const QVariantList range = {QDateTime(QDate(2026, 11, 22), QTime(0, 0)),
                                QDateTime(QDate(2026, 12, 23), QTime(0, 0))};
    QString plan;
    RecordSet rs;
    // The two backends explain a query differently: PostgreSQL needs rows and literals first,
    // while the other takes the bound range directly.
    if (isPostgres()) {
        // Old rows over five years, so that the planner has a choice to make.
        host().exec(QStringLiteral(
            "insert into Zarkel.SMSLog (ToUserID, SMSText, CreateDATE, SentDATE) select 'doc', "
            "'old', timestamp '2020-01-01' + (n % 2000) * interval '1 day', timestamp "
            "'2020-01-01' + (n % 2000) * interval '1 day' from generate_series(1, 50000) n"));
        // Refreshes the planner's statistics after the bulk insert. The inserted dates all end
        // before the range starts, so the planner can now see that the range selects few rows.
        host().exec(QStringLiteral("analyze Zarkel.SMSLog"));
        // EXPLAIN takes no bound values: the same range as literals.
        QString literal = query;
        // Replaces the first question mark; the next call then finds the second one in first
        // place, so the bounds must be filled in from left to right.
        literal.replace(literal.indexOf(QLatin1Char('?')), 1,
                        QStringLiteral("timestamp '2026-11-22 00:00:00'"));
        literal.replace(literal.indexOf(QLatin1Char('?')), 1,
                        QStringLiteral("timestamp '2026-12-23 00:00:00'"));
        ASSERT_TRUE(host().opentablesql(rs, QStringLiteral("explain ") + literal));
    } else {
        ASSERT_TRUE(host().opentablesql(rs, QStringLiteral("explain query plan ") + query, range));
    }
    // The readable plan text is in the last column on both backends: PostgreSQL returns just one,
    // SQLite puts its detail after the id columns.
    for (; !rs.eof(); rs.moveNext())
        plan += rs.field(rs.fieldNames().size() - 1) + QLatin1Char('\n');
    // PostgreSQL folds unquoted names to lower case, hence the comparison without case.
    EXPECT_TRUE(plan.contains(QStringLiteral("SMSLog_byCreated"), Qt::CaseInsensitive))
        << qPrintable(plan);
    EXPECT_FALSE(plan.contains(QStringLiteral("Seq Scan"))) << qPrintable(plan);
    // SQLite reports this step when it sorts separately, so its absence shows that the index also
    // delivers the order. The sequential scan above is PostgreSQL's wording.
    EXPECT_FALSE(plan.contains(QStringLiteral("TEMP B-TREE"))) << qPrintable(plan);
}

// Supplies the backends as parameters; without it the tests above would be defined but not run.
ZARKEL_INSTANTIATE_BACKENDS(QueueTest);

} // namespace
