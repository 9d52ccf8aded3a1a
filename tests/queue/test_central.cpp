// The queue, posting and read-back against a real central server (database
// "zarkel" on the test PostgreSQL server); the workstation side on both
// backends.

#include "core/clsthisclass.h"
#include "core/error.h"
#include "core/transaction.h"
#include "queue/queue.h"
#include "queue/replies.h"
#include "queue/sync.h"
#include "support/centralserver.h"
#include "support/testhost.h"

#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zarkel;

namespace {

class CentralTest : public test::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        if (IsSkipped())
            return;
        server = std::make_unique<test::CentralServer>();
        if (!server->ready()) {
            if (HasFailure())
                FAIL() << server->skipReason().toStdString();
            GTEST_SKIP() << server->skipReason().toStdString();
        }
        host().setCompanyName(QStringLiteral("St. Luke"));
        m.program = &host();
        m.MakeDB();
        AutoSendMode = false;
    }
    void TearDown() override
    {
        m.CloseServer();
        server.reset();
        HostTest::TearDown();
    }

    void connect()
    {
        server->configure(m);
        m.CheckServer();
        ASSERT_TRUE(m.SMSServerConnected) << qPrintable(log().texts().join(QLatin1Char('\n')));
    }
    bool queue(const QString &ids, const QString &text = QStringLiteral("Hello"))
    {
        // One phone number per user id (the ids are labels, not numbers).
        QStringList numbers;
        for (qsizetype i = 0; i < ids.split(QLatin1Char(';')).size(); ++i)
            numbers << QStringLiteral("0917%1").arg(i + 1, 7, 10, QLatin1Char('0'));
        return QueueMessage({ids, {}, numbers.join(QLatin1Char(';'))}, SenderInfo::system(), text,
                            QStringLiteral("System"), {}, {}, {}, {});
    }
    QVariantList localNumbers()
    {
        RecordSet rs;
        EXPECT_TRUE(host().opentablesql(
            rs, QStringLiteral("select SMSServerRecID from Zarkel.SMSLog order by ID")));
        QVariantList out;
        for (; !rs.eof(); rs.moveNext())
            out << rs.field(QStringLiteral("SMSServerRecID")).toInt();
        return out;
    }
    QVariantList serverNumbers()
    {
        QVariantList out;
        for (const QVariant &v :
             server->column(QStringLiteral("select SMSServerRecID from zarkel.SMSLog order by ID")))
            out << v.toInt();
        return out;
    }
    QString counter()
    {
        return server->scalar(QStringLiteral("select Name from zarkel.MessageNumber")).toString();
    }
    // A local row queued while the server was away, as the queue leaves it.
    void queueOffline(const QString &id)
    {
        m.SMSServerConnected = false;
        ASSERT_TRUE(queue(id));
    }
    // The local row's sent state.
    struct Sent {
        QString date, time, remarks;
        bool remarksNull;
    };
    Sent localSent(int row)
    {
        RecordSet rs;
        EXPECT_TRUE(
            host().opentablesql(rs, QStringLiteral("select * from Zarkel.SMSLog order by ID")));
        for (int i = 0; i < row; ++i)
            rs.moveNext();
        return {rs.field(QStringLiteral("SentDATE")), rs.field(QStringLiteral("SentTIME")),
                rs.field(QStringLiteral("SendRemarks")), rs.isNull(QStringLiteral("SendRemarks"))};
    }

    std::unique_ptr<test::CentralServer> server;
    clsThisClass m;
};

TEST_P(CentralTest, BothCopiesCarryTheNextCounterNumber)
{
    connect();
    server->exec(QStringLiteral("insert into zarkel.MessageNumber (Name) values ('41')"));
    clock().set(QDateTime(QDate(2026, 12, 22), QTime(9, 30, 15)));
    ASSERT_TRUE(QueueMessage({QStringLiteral("a;b"), {}, QStringLiteral("0917;0918")},
                             SenderInfo::system(), QStringLiteral("Hi"), QStringLiteral("System"),
                             QStringLiteral("Bill"), QStringLiteral("A7"), QStringLiteral("12/22"),
                             QStringLiteral("y")));
    EXPECT_EQ(localNumbers(), (QVariantList{42, 43}));
    EXPECT_EQ(serverNumbers(), (QVariantList{42, 43}));
    EXPECT_EQ(counter(), QStringLiteral("43"));
    QSqlQuery q(server->db());
    ASSERT_TRUE(q.exec(QStringLiteral("select ToUserID, ToNumber, SMSText, MessageSubTypeTPX, "
                                      "RecordID1, RecordID2, Corrected, CreateDATE, CreateTIME, "
                                      "SentDATE, SendRemarks from zarkel.SMSLog order by ID")));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("a"));
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("0917"));
    EXPECT_EQ(q.value(2).toString(), QStringLiteral("Hi"));
    EXPECT_EQ(q.value(3).toString(), QStringLiteral("Bill"));
    EXPECT_EQ(q.value(5).toString(), QStringLiteral("12/22"));
    EXPECT_EQ(q.value(6).toString(), QStringLiteral("y"));
    EXPECT_EQ(q.value(7).toDateTime(), QDateTime(QDate(2026, 12, 22), QTime(0, 0)));
    EXPECT_EQ(q.value(8).toDateTime(), QDateTime(QDate(1899, 12, 30), QTime(9, 30, 15)));
    EXPECT_TRUE(q.value(9).isNull());
    EXPECT_TRUE(q.value(10).isNull());
}

// The port is part of the address: an empty or unreadable DBPort fails the
// check, even where a server listens on the client library's default port
// (here: the test server's socket reached under the name of port 5432).
TEST_P(CentralTest, CheckWithoutAUsablePortFails)
{
    if (!server->address().startsWith(QLatin1Char('/')))
        GTEST_SKIP() << "the test server is not on a local socket";
    QTemporaryDir sockets;
    ASSERT_TRUE(QFile::link(server->address() + QStringLiteral("/.s.PGSQL.") + server->port(),
                            sockets.filePath(QStringLiteral(".s.PGSQL.5432"))));
    server->configure(m);
    m.ServerURL = sockets.path();
    struct Case {
        const char *port;
        const char *why;
    };
    for (const Case &c :
         {Case{"", "the option DBPort is empty"}, Case{"  ", "the option DBPort is empty"},
          Case{"abc", "DBPort \"abc\" is not a port number"},
          Case{"0", "DBPort \"0\" is not a port number"},
          Case{"70000", "DBPort \"70000\" is not a port number"}}) {
        SCOPED_TRACE(c.port);
        log().clear();
        m.DBPort = QString::fromLatin1(c.port);
        m.CheckServer();
        EXPECT_FALSE(m.SMSServerConnected);
        EXPECT_TRUE(log().contains(QStringLiteral("SMS server connection - ")));
        EXPECT_TRUE(log().contains(QString::fromLatin1(c.why)))
            << qPrintable(log().texts().join(QLatin1Char('\n')));
    }
    // The same address with the port given reaches the server.
    m.DBPort = QStringLiteral("5432");
    m.CheckServer();
    EXPECT_TRUE(m.SMSServerConnected) << qPrintable(log().texts().join(QLatin1Char('\n')));
}

TEST_P(CentralTest, CounterTextReadsAsItsLeadingWholeNumber)
{
    connect();
    struct Case {
        const char *stored; // nullptr: no counter row
        int next;
    };
    for (const Case c : {Case{nullptr, 1}, Case{"abc", 1}, Case{"", 1}, Case{" 7x", 8}}) {
        SCOPED_TRACE(c.stored ? c.stored : "(no row)");
        server->exec(QStringLiteral("delete from zarkel.MessageNumber"));
        if (c.stored)
            server->exec(QStringLiteral("insert into zarkel.MessageNumber (Name) values (?)"),
                         {QString::fromLatin1(c.stored)});
        host().exec(QStringLiteral("delete from Zarkel.SMSLog"));
        ASSERT_TRUE(queue(QStringLiteral("a")));
        EXPECT_EQ(localNumbers(), QVariantList{c.next});
        EXPECT_EQ(counter(), QString::number(c.next));
        EXPECT_EQ(
            server->scalar(QStringLiteral("select count(*) from zarkel.MessageNumber")).toInt(), 1);
    }
}

TEST_P(CentralTest, MissingServerTableQueuesNothing)
{
    connect();
    server->exec(QStringLiteral("drop table zarkel.SMSLog"));
    EXPECT_FALSE(queue(QStringLiteral("a;b")));
    EXPECT_TRUE(localNumbers().isEmpty());
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("Can not send to remote SMS server - ")));
    EXPECT_TRUE(log().contains(QStringLiteral("Checking remote sms server, please wait... ")));
}

// Once the server's table is open, a failing row is the caller's error. The
// call is one transaction on each side: the recipients before the failing one
// are not left queued either, so trying again queues each of them once.
TEST_P(CentralTest, ErrorAfterTheServerTableIsOpenReachesTheCallerAndQueuesNobody)
{
    connect();
    server->exec(QStringLiteral(
        "alter table zarkel.SMSLog add constraint no_bad check (ToUserID <> 'bad')"));
    EXPECT_THROW(queue(QStringLiteral("a;bad;c")), Error);
    EXPECT_TRUE(localNumbers().isEmpty());
    EXPECT_TRUE(serverNumbers().isEmpty());
    EXPECT_FALSE(log().contains(QStringLiteral("Can not send to remote SMS server - ")));
    EXPECT_FALSE(log().contains(QStringLiteral("SMS Queued: ")));

    ASSERT_TRUE(queue(QStringLiteral("a;c")));
    EXPECT_EQ(localNumbers(), serverNumbers());
    EXPECT_EQ(serverNumbers().size(), 2);
}

// The local row fails after its server copy was written: the copy is never
// committed, so the server's phone has nothing to send twice after a retry.
TEST_P(CentralTest, LocalFailureLeavesNoServerCopy)
{
    connect();
    if (isPostgres())
        host().exec(QStringLiteral(
            "alter table Zarkel.SMSLog add constraint no_bad check (ToUserID <> 'bad')"));
    else
        host().exec(QStringLiteral("create trigger Zarkel.no_bad before insert on SMSLog when "
                                   "new.ToUserID = 'bad' begin select raise(abort, 'refused'); "
                                   "end"));
    EXPECT_THROW(queue(QStringLiteral("a;bad")), Error);
    EXPECT_TRUE(localNumbers().isEmpty());
    EXPECT_TRUE(serverNumbers().isEmpty());
}

// The server refuses the commit after the local rows are saved: they are
// marked unposted, and posting copies them once, under new numbers.
TEST_P(CentralTest, RefusedServerCommitLeavesTheRowsForPosting)
{
    connect();
    server->exec(QStringLiteral("alter table zarkel.SMSLog add constraint one_each unique "
                                "(ToUserID) deferrable initially deferred"));
    const QueuedRows rows = QueueMessageRows(
        {QStringLiteral("a;a"), {}, QStringLiteral("09170000001;09170000002")},
        SenderInfo::system(), QStringLiteral("Hi"), QStringLiteral("System"), {}, {}, {}, {});
    EXPECT_TRUE(rows.ok);
    EXPECT_EQ(rows.localIds.size(), 2);
    EXPECT_EQ(rows.serverNumbers, (QList<qint32>{0, 0}));
    EXPECT_EQ(localNumbers(), (QVariantList{0, 0}));
    EXPECT_TRUE(serverNumbers().isEmpty());
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("Can not send to remote SMS server - ")));

    server->exec(QStringLiteral("alter table zarkel.SMSLog drop constraint one_each"));
    const PostResult r = PostUnpostedMessages([&] { ApplyServerURL(server->address()); });
    EXPECT_EQ(r.posted, 2);
    EXPECT_EQ(serverNumbers().size(), 2);
    EXPECT_EQ(localNumbers(), serverNumbers());
}

// Inside a caller's transaction (a notice decided under its lock) the copies
// wait for that transaction: committed with it, undone with it; a failing
// call among several undoes only its own copies.
TEST_P(CentralTest, CopiesFollowTheCallersTransaction)
{
    connect();
    server->exec(QStringLiteral(
        "alter table zarkel.SMSLog add constraint no_bad check (ToUserID <> 'bad')"));
    auto serverRows = [&] {
        return server->column(QStringLiteral("select ToUserID from zarkel.SMSLog order by ID"));
    };
    {
        HostTransaction outer(host());
        ASSERT_TRUE(queue(QStringLiteral("a")));
        EXPECT_TRUE(ServerCopiesPending());
        ASSERT_TRUE(queue(QStringLiteral("b")));
        EXPECT_THROW(queue(QStringLiteral("bad")), Error);
        ASSERT_TRUE(queue(QStringLiteral("c")));
        EXPECT_TRUE(serverRows().isEmpty()); // nothing seen before the commit
        outer.commit();
    }
    EXPECT_FALSE(ServerCopiesPending());
    EXPECT_EQ(serverRows(),
              (QVariantList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(localNumbers(), serverNumbers());
    QSet<int> distinct;
    for (const QVariant &v : serverNumbers())
        distinct.insert(v.toInt());
    EXPECT_EQ(distinct.size(), 3);
    {
        HostTransaction outer(host());
        ASSERT_TRUE(queue(QStringLiteral("undone")));
    }
    EXPECT_FALSE(ServerCopiesPending());
    EXPECT_EQ(serverRows().size(), 3);
    EXPECT_EQ(localNumbers().size(), 3);
}

// The server connection is opened again while copies wait (a server check
// in between): they are lost with its transaction, so the local row is
// marked unposted and posting copies it.
TEST_P(CentralTest, CopiesLostWithAReopenedConnectionAreLeftForPosting)
{
    connect();
    {
        HostTransaction outer(host());
        ASSERT_TRUE(queue(QStringLiteral("a")));
        m.CheckServer();
        outer.commit();
    }
    EXPECT_EQ(localNumbers(), QVariantList{0});
    EXPECT_TRUE(serverNumbers().isEmpty());
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("Can not send to remote SMS server - ")));
    const PostResult r = PostUnpostedMessages([&] { ApplyServerURL(server->address()); });
    EXPECT_EQ(r.posted, 1);
    EXPECT_EQ(localNumbers(), serverNumbers());
}

TEST_P(CentralTest, PostingCopiesUnpostedRowsOnceTheServerAnswers)
{
    queueOffline(QStringLiteral("a"));
    queueOffline(QStringLiteral("b"));
    server->configure(m);
    server->goDown();
    PostResult r = PostUnpostedMessages([&] { ApplyServerURL(server->address()); });
    EXPECT_FALSE(r.connected);
    EXPECT_EQ(localNumbers(), (QVariantList{0, 0}));
    server->comeBack();

    server->exec(QStringLiteral("insert into zarkel.MessageNumber (Name) values ('9')"));
    r = PostUnpostedMessages([&] { ApplyServerURL(server->address()); });
    EXPECT_TRUE(r.connected);
    EXPECT_EQ(r.posted, 2);
    EXPECT_EQ(localNumbers(), (QVariantList{10, 11}));
    EXPECT_EQ(serverNumbers(), (QVariantList{10, 11}));
    EXPECT_EQ(server->column(QStringLiteral("select ToUserID from zarkel.SMSLog order by ID")),
              (QVariantList{QStringLiteral("a"), QStringLiteral("b")}));

    // Nothing left: the pass does not even reconnect.
    log().clear();
    r = PostUnpostedMessages([&] { ApplyServerURL(server->address()); });
    EXPECT_EQ(r.selected, 0);
    EXPECT_FALSE(log().contains(QStringLiteral("Checking remote sms server")));
}

// A row this workstation sent while the server was away reaches the server
// as sent, so the server's phone does not send it again; an unsent row's
// remarks stay behind, so the server still picks it up.
TEST_P(CentralTest, PostedRowKeepsItsLocalSentState)
{
    queueOffline(QStringLiteral("sent-here"));
    queueOffline(QStringLiteral("failed-here"));
    host().exec(QStringLiteral("update Zarkel.SMSLog set SentDATE = ?, SentTIME = ?, "
                               "SendRemarks = 'sent' where ToUserID = 'sent-here'"),
                {QDateTime(QDate(2026, 12, 22), QTime(0, 0)),
                 QDateTime(QDate(1899, 12, 30), QTime(8, 1, 2))});
    host().exec(QStringLiteral("update Zarkel.SMSLog set SendRemarks = 'not able to send' "
                               "where ToUserID = 'failed-here'"));
    server->configure(m);
    const PostResult r = PostUnpostedMessages([&] { ApplyServerURL(server->address()); });
    EXPECT_EQ(r.posted, 2);
    EXPECT_EQ(server->column(QStringLiteral(
                  "select coalesce(SendRemarks, '-') from zarkel.SMSLog order by ID")),
              (QVariantList{QStringLiteral("sent"), QStringLiteral("-")}));
    EXPECT_EQ(server->column(QStringLiteral("select count(*) from zarkel.SMSLog where "
                                            "SentDATE is null")),
              (QVariantList{1}));
}

// A row whose server copy cannot be saved stays unposted, so a later pass
// posts it; it is never marked posted without its copy.
TEST_P(CentralTest, RowIsMarkedPostedOnlyWithItsServerCopy)
{
    queueOffline(QStringLiteral("a"));
    queueOffline(QStringLiteral("bad"));
    queueOffline(QStringLiteral("c"));
    server->exec(QStringLiteral(
        "alter table zarkel.SMSLog add constraint no_bad check (ToUserID <> 'bad')"));
    server->configure(m);
    PostResult r = PostUnpostedMessages([&] { ApplyServerURL(server->address()); });
    EXPECT_EQ(r.posted, 2);
    EXPECT_EQ(r.failed, 1);
    const QVariantList local = localNumbers();
    EXPECT_NE(local[0].toInt(), 0);
    EXPECT_EQ(local[1].toInt(), 0);
    EXPECT_NE(local[2].toInt(), 0);
    EXPECT_EQ(serverNumbers().size(), 2);

    server->exec(QStringLiteral("alter table zarkel.SMSLog drop constraint no_bad"));
    r = PostUnpostedMessages([&] { ApplyServerURL(server->address()); });
    EXPECT_EQ(r.posted, 1);
    EXPECT_NE(localNumbers()[1].toInt(), 0);
    QSet<int> distinct;
    for (const QVariant &v : serverNumbers())
        distinct.insert(v.toInt());
    EXPECT_EQ(distinct.size(), 3);
}

TEST_P(CentralTest, ReadBackCopiesTheServersSentState)
{
    connect();
    ASSERT_TRUE(queue(QStringLiteral("sent;pending;gone;retried")));
    host().exec(QStringLiteral("update Zarkel.SMSLog set SendRemarks = ? where ToUserID = ?"),
                {QStringLiteral("not able to send,retried."), QStringLiteral("retried")});
    server->exec(QStringLiteral("update zarkel.SMSLog set SentDATE = ?, SentTIME = ?, SendRemarks "
                                "= 'sent' where ToUserID = 'sent'"),
                 {QStringLiteral("2026-12-22 00:00:00"), QStringLiteral("1899-12-30 10:11:12")});
    server->exec(QStringLiteral("update zarkel.SMSLog set SendRemarks = 'not able to send' where "
                                "ToUserID = 'retried'"));
    server->exec(QStringLiteral("delete from zarkel.SMSLog where ToUserID = 'gone'"));

    ReadBackResult r = ReadBackSentState();
    EXPECT_EQ(r.selected, 3);
    EXPECT_EQ(r.sent, 1);
    EXPECT_EQ(r.notFound, 1);
    const Sent sent = localSent(0);
    EXPECT_EQ(sent.date, QStringLiteral("2026-12-22 00:00:00"));
    EXPECT_EQ(sent.time, QStringLiteral("1899-12-30 10:11:12"));
    EXPECT_EQ(sent.remarks, QStringLiteral("sent"));
    const Sent pending = localSent(1);
    EXPECT_TRUE(pending.date.isEmpty());
    EXPECT_EQ(pending.remarks, QString());
    EXPECT_FALSE(pending.remarksNull); // NULL on the server becomes empty text here
    EXPECT_EQ(localSent(2).remarks, QStringLiteral("Rec not found in SMS Server"));
    EXPECT_TRUE(
        log().containsFlagged(QStringLiteral("Rec not found in SMS Server. ServerSMSID 3")));
    EXPECT_EQ(localSent(3).remarks, QStringLiteral("not able to send,retried."));

    // Only the still-pending row is selected again.
    r = ReadBackSentState();
    EXPECT_EQ(r.selected, 1);
}

TEST_P(CentralTest, ReadBackWithTheServerAwayLogsAndChangesNothing)
{
    connect();
    ASSERT_TRUE(queue(QStringLiteral("a")));
    server->goDown();
    const ReadBackResult r = ReadBackSentState();
    server->comeBack();
    EXPECT_FALSE(r.connected);
    EXPECT_TRUE(log().containsPlain(QStringLiteral("Cannot connect to remote server.")));
    EXPECT_TRUE(localSent(0).remarksNull);
}

// A workstation's admission notices go out from the modem workstation, whose
// database is the server's, and the doctors' replies are tied to the
// server's copies there. Read-back brings those links here, once, so this
// workstation's windows show them; the follow-up of a posted notice is the
// server's, never this workstation's as well.
TEST_P(CentralTest, ReadBackBringsTheRepliesToThisWorkstationsNotices)
{
    connect();
    server->exec(QStringLiteral(
        "CREATE TABLE zarkel.NoticeReplies (ID INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY "
        "KEY, Name TEXT, kind VARCHAR(10), noticeid INTEGER, readmessageid INTEGER, sender "
        "VARCHAR(50), replytext TEXT, receivedat TIMESTAMP(0), confirmed VARCHAR(5), matchedby "
        "VARCHAR(10), doctorid VARCHAR(20), idnum VARCHAR(20), followupid INTEGER)"));
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ReplyFollowUpMins"),
                     QStringLiteral("30"));
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ReplyFollowUpSend"),
                     QStringLiteral("again"));
    for (int i = 1; i <= 2; ++i)
        ASSERT_TRUE(
            QueueMessage({QStringLiteral("D%1").arg(i), {}, QStringLiteral("0917111000%1").arg(i)},
                         SenderInfo::system(), QStringLiteral("Admitted: patient %1").arg(i),
                         QStringLiteral("System"), QStringLiteral("Admission"),
                         QStringLiteral("D%1").arg(i), QStringLiteral("A%1").arg(i), {}));
    const QDateTime now = host().now();
    server->exec(QStringLiteral("update zarkel.SMSLog set SentDATE = ?, SentTIME = ?, SendRemarks "
                                "= 'OK'"),
                 {QDateTime(now.date(), QTime(0, 0)), QDateTime(QDate(1899, 12, 30), now.time())});
    auto serverId = [&](const QString &doctor) {
        return server->scalar(QStringLiteral("select ID from zarkel.SMSLog where ToUserID = ?"),
                              {doctor});
    };
    // D1 confirmed on the server; D2 says nothing.
    server->exec(QStringLiteral("insert into zarkel.NoticeReplies (kind, noticeid, sender, "
                                "replytext, receivedat, confirmed, matchedby, doctorid, idnum) "
                                "values ('reply', ?, '+639171110001', 'OK', ?, 'y', 'latest', "
                                "'D1', 'A1')"),
                 {serverId(QStringLiteral("D1")), now.addSecs(300)});
    ReadBackResult r = ReadBackSentState();
    EXPECT_FALSE(r.error) << qPrintable(log().texts().join(QLatin1Char('\n')));
    EXPECT_EQ(r.sent, 2);
    EXPECT_EQ(r.replies, 1);

    // D2's notice is overdue here too, but its follow-up is the server's.
    clock().advance(3600);
    EXPECT_EQ(replies::overdueCount(host()), 1);
    EXPECT_EQ(replies::FollowUpUnanswered(), 0);
    EXPECT_EQ(server->scalar(QStringLiteral("select count(*) from zarkel.SMSLog")).toInt(), 2);
    server->exec(QStringLiteral("insert into zarkel.NoticeReplies (kind, noticeid, sender, "
                                "receivedat, doctorid, idnum, followupid) values ('followup', ?, "
                                "'09171110002', ?, 'D2', 'A2', 77)"),
                 {serverId(QStringLiteral("D2")), now.addSecs(1900)});
    r = ReadBackSentState();
    EXPECT_EQ(r.replies, 1);
    QMap<QString, replies::NoticeState> states;
    for (const replies::NoticeState &st : replies::noticeStates(host(), 24))
        states.insert(st.idNum, st);
    EXPECT_EQ(states.value(QStringLiteral("A1")).state, QStringLiteral("confirmed"));
    EXPECT_EQ(states.value(QStringLiteral("A1")).replyText, QStringLiteral("OK"));
    EXPECT_EQ(states.value(QStringLiteral("A2")).state, QStringLiteral("overdue"));
    EXPECT_TRUE(states.value(QStringLiteral("A2")).followUpId.isValid());
    EXPECT_EQ(replies::overdueCount(host()), 0);

    // Once: a second read-back copies nothing more; a server without the
    // table is no error.
    EXPECT_EQ(ReadBackSentState().replies, 0);
    server->exec(QStringLiteral("drop table zarkel.NoticeReplies"));
    r = ReadBackSentState();
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.replies, 0);
    RecordSet rs;
    ASSERT_TRUE(host().opentablesql(rs, QStringLiteral("select count(*) as n from "
                                                       "Zarkel.NoticeReplies")));
    EXPECT_EQ(rs.field(QStringLiteral("n")).toInt(), 2);
}

// The server's replies cannot be read (a table of another shape): the sent
// state read in the same pass is saved and the pass is no failure; the
// replies get a line of their own and nothing is connected again.
TEST_P(CentralTest, AServerWhoseRepliesCannotBeReadStillGivesTheSentState)
{
    connect();
    server->exec(QStringLiteral("CREATE TABLE zarkel.NoticeReplies (ID INTEGER, Remark TEXT)"));
    ASSERT_TRUE(QueueMessage({QStringLiteral("D1"), {}, QStringLiteral("09171110001")},
                             SenderInfo::system(), QStringLiteral("Admitted: patient 1"),
                             QStringLiteral("System"), QStringLiteral("Admission"),
                             QStringLiteral("D1"), QStringLiteral("A1"), {}));
    const QDateTime now = host().now();
    server->exec(QStringLiteral("update zarkel.SMSLog set SentDATE = ?, SentTIME = ?, SendRemarks "
                                "= 'sent'"),
                 {QDateTime(now.date(), QTime(0, 0)), QDateTime(QDate(1899, 12, 30), now.time())});
    log().clear();
    const ReadBackResult r = ReadBackSentState();
    EXPECT_FALSE(r.error) << qPrintable(log().texts().join(QLatin1Char('\n')));
    EXPECT_TRUE(r.repliesError);
    EXPECT_EQ(r.sent, 1);
    EXPECT_FALSE(localSent(0).date.isEmpty());
    EXPECT_EQ(localSent(0).remarks, QStringLiteral("sent"));
    EXPECT_TRUE(log().containsFlagged(
        QStringLiteral("The replies to notices could not be read back from the SMS server: ")));
    EXPECT_FALSE(log().containsPlain(QStringLiteral("Error reading the sent state")));
    // The pass connects once; connecting both databases again would show twice.
    EXPECT_EQ(log().count(QStringLiteral("SMS server connected.")), 1)
        << qPrintable(log().texts().join(QLatin1Char('\n')));
}

ZARKEL_INSTANTIATE_BACKENDS(CentralTest);

// Another process holds the workstation's database locked: queueing fails
// before anything reaches the server, and the retry once the lock is gone
// gives each recipient one copy on each side.
TEST(CentralQueue, LockedLocalDatabaseLeavesNoServerCopy)
{
    test::TestHost th(test::Backend::SQLite);
    ASSERT_TRUE(th.ready()) << th.skipReason().toStdString();
    test::CentralServer server;
    if (!server.ready())
        GTEST_SKIP() << server.skipReason().toStdString();
    host::HostOptions o = th.options();
    o.busyTimeoutMs = 200;
    host::ReferenceHost h(o);
    h.open();
    th.attach(h);
    clsThisClass m;
    m.program = &h;
    m.MakeDB();
    server.configure(m);
    m.CheckServer();
    ASSERT_TRUE(m.SMSServerConnected);
    const MessageRecipients r{QStringLiteral("a;b"), {}, QStringLiteral("0917;0918")};

    const QString other = QStringLiteral("other-process");
    {
        QSqlDatabase lock = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), other);
        lock.setDatabaseName(o.dataDir + QStringLiteral("/Zarkel.db"));
        ASSERT_TRUE(lock.open());
        QSqlQuery q(lock);
        ASSERT_TRUE(q.exec(QStringLiteral("begin immediate")));
        ASSERT_TRUE(q.exec(QStringLiteral("insert into SMSLog (ToUserID) values ('x')")));
        // The copies were written first: the error is the caller's (as
        // `zarkel queue` shows it), and the copies are gone with it.
        try {
            QueueMessage(r, SenderInfo::system(), QStringLiteral("Hi"), QStringLiteral("System"),
                         {}, {}, {}, {});
            ADD_FAILURE() << "queued into a locked database";
        } catch (const Error &e) {
            EXPECT_TRUE(e.description().contains(QStringLiteral("database is locked")))
                << qPrintable(e.description());
        }
        EXPECT_EQ(server.scalar(QStringLiteral("select count(*) from zarkel.SMSLog")).toInt(), 0);
        EXPECT_FALSE(ServerCopiesPending());
        ASSERT_TRUE(q.exec(QStringLiteral("rollback")));
    }
    QSqlDatabase::removeDatabase(other);

    m.CheckServer();
    ASSERT_TRUE(QueueMessage(r, SenderInfo::system(), QStringLiteral("Hi"),
                             QStringLiteral("System"), {}, {}, {}, {}));
    EXPECT_EQ(server.column(QStringLiteral("select ToUserID from zarkel.SMSLog order by ID")),
              (QVariantList{QStringLiteral("a"), QStringLiteral("b")}));
    RecordSet rs;
    ASSERT_TRUE(h.opentablesql(rs, QStringLiteral("select count(*) as n from Zarkel.SMSLog")));
    EXPECT_EQ(rs.field(QStringLiteral("n")), QStringLiteral("2"));
    m.CloseServer();
}

// Two workstations queueing at once draw distinct numbers and neither is refused.
TEST(CentralCounter, TwoProcessesQueueingAtOnceNeverShareANumber)
{
    test::CentralServer server;
    if (!server.ready())
        GTEST_SKIP() << server.skipReason().toStdString();
    QTemporaryDir tmp;
    const QString cli = QStringLiteral(ZARKEL_CLI);
    auto run = [&](const QString &data, const QStringList &args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), data + QStringLiteral("/config"));
        p.setProcessEnvironment(env);
        p.start(cli, QStringList{QStringLiteral("--data"), data} + args);
        return p.waitForFinished(60000) && p.exitCode() == 0;
    };
    QStringList numbers;
    for (int i = 0; i < 150; ++i)
        numbers << QStringLiteral("0917%1").arg(i, 7, 10, QLatin1Char('0'));
    QList<QProcess *> procs;
    for (const QString &ws : {QStringLiteral("/ws1"), QStringLiteral("/ws2")}) {
        const QString data = tmp.path() + ws;
        ASSERT_TRUE(run(data, {QStringLiteral("install")}));
        ASSERT_TRUE(run(data, {QStringLiteral("option"), QStringLiteral("set"),
                               QStringLiteral("DBPort"), server.port()}));
        ASSERT_TRUE(run(data, {QStringLiteral("option"), QStringLiteral("set"),
                               QStringLiteral("ServerUser"), server.user()}));
        auto *p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), data + QStringLiteral("/config"));
        p->setProcessEnvironment(env);
        p->setProgram(cli);
        p->setArguments({QStringLiteral("--data"), data, QStringLiteral("--server-url"),
                         server.address(), QStringLiteral("queue"), QStringLiteral("--to"),
                         numbers.join(QLatin1Char(';')), QStringLiteral("--text"),
                         QStringLiteral("load")});
        procs << p;
    }
    for (QProcess *p : procs)
        p->start();
    for (QProcess *p : procs) {
        ASSERT_TRUE(p->waitForFinished(120000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        EXPECT_EQ(p->readAllStandardOutput().count('\n'), 150);
        delete p;
    }
    const QVariantList nums =
        server.column(QStringLiteral("select SMSServerRecID from zarkel.SMSLog"));
    ASSERT_EQ(nums.size(), 300);
    QSet<int> distinct;
    for (const QVariant &v : nums)
        distinct.insert(v.toInt());
    EXPECT_EQ(distinct.size(), 300);
    EXPECT_EQ(*std::min_element(distinct.begin(), distinct.end()), 1);
    EXPECT_EQ(*std::max_element(distinct.begin(), distinct.end()), 300);
}

} // namespace
