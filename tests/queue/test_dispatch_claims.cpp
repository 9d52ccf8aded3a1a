// Claims and progress on both backends, and the modem faults a sender must
// survive without sending anything twice: a claim of another sender, one of
// a sender that died, a long message whose second part fails, a late answer
// from the network, a silent modem and a phone left in its message prompt.

#include "core/clsthisclass.h"
#include "db/schema.h"
#include "modem/pdu.h"
#include "queue/claim.h"
#include "queue/dispatch.h"
#include "queue/modemlink.h"
#include "support/simmodem.h"
#include "support/testhost.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace zarkel;

namespace {

class Claims : public test::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        if (IsSkipped())
            return;
        m.program = &host();
        m.MakeDB();
        m.UseOnlyNumbersStartWith = QStringLiteral("917");
        m.UsePDU = 1;
    }
    void TearDown() override
    {
        if (!IsSkipped()) {
            modemLink().setReplyTimeout(20000);
            modemLink().setSendTimeout(60000);
        }
        HostTest::TearDown();
    }
    void startModem(QStringList args = {})
    {
        sim = std::make_unique<test::SimModem>(std::move(args),
                                               link.filePath(QStringLiteral("modem")));
        ASSERT_TRUE(sim->start()) << sim->error().toStdString();
        host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ModemDevice"),
                         sim->device());
        host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ModemWaitforOk"),
                         QStringLiteral("1"));
        modemLink().loadSettings();
        modemLink().setWakeDrain(20);
    }
    QVariant addRow(const QString &text)
    {
        host().exec(
            QStringLiteral("insert into Zarkel.SMSLog (ToNumber, SMSText, MessageTypeTPX, "
                           "CreateDATE) values (?, ?, 'System', ?)"),
            {QStringLiteral("09171234567"), text, QDateTime(host().now().date(), QTime(0, 0))});
        RecordSet rs;
        host().opentablesql(rs, QStringLiteral("select max(ID) as ID from Zarkel.SMSLog"));
        return rs.value(QStringLiteral("ID"));
    }
    QString field(const QVariant &id, const QString &column)
    {
        RecordSet rs;
        host().opentablesql(rs, QStringLiteral("select * from Zarkel.SMSLog where ID = ?"), {id});
        return rs.isNull(column) ? QStringLiteral("<null>") : rs.field(column);
    }
    // A claim of who, with secondsLeft on the clock the senders judge it by
    // (the database's on PostgreSQL, the host's on SQLite).
    void claimAs(const QVariant &id, const QString &who, qint64 secondsLeft)
    {
        if (isPostgres())
            host().exec(
                QStringLiteral("update Zarkel.SMSLog set ClaimedBy = ?, ClaimUntil = (now() "
                               "at time zone 'UTC') + interval '1 second' * cast(? as "
                               "integer) where ID = ?"),
                {who, secondsLeft, id});
        else
            host().exec(QStringLiteral("update Zarkel.SMSLog set ClaimedBy = ?, ClaimUntil = ? "
                                       "where ID = ?"),
                        {who, clock().now().toUTC().addSecs(secondsLeft), id});
    }
    // The sender lock's file in a runtime directory.
    QString senderLockPath(const QString &dir) const
    {
        return claim::SenderLock::path(sim->device(), dir);
    }
    // The sender's runtime directory for the scope of the object.
    struct RuntimeDir {
        explicit RuntimeDir(const QString &dir) { qputenv("RUNTIME_DIRECTORY", dir.toLocal8Bit()); }
        ~RuntimeDir() { qunsetenv("RUNTIME_DIRECTORY"); }
    };
    QStringList texts() const
    {
        QStringList t;
        for (const QJsonObject &o : sim->outbox())
            t << o.value(QLatin1String("text")).toString();
        return t;
    }

    clsThisClass m;
    QTemporaryDir link;
    std::unique_ptr<test::SimModem> sim;
};

// A row another sender holds is left to it until its lease runs out, then
// taken over; a claim under this sender's own identity (a restart) is taken
// back at once. The sent row names its sender.
TEST_P(Claims, ClaimsOfOthersAreRespectedUntilTheirLeaseRunsOut)
{
    startModem();
    const QVariant theirs = addRow(QStringLiteral("theirs"));
    const QVariant mine = addRow(QStringLiteral("mine"));
    claimAs(theirs, QStringLiteral("other-host:/dev/ttyUSB0"), 60);
    claimAs(mine, SenderIdentity(), 60);
    DispatchResult r = SendQueuedMessages(false, false);
    EXPECT_EQ(r.sent, 1);
    EXPECT_EQ(texts(), QStringList{QStringLiteral("mine.by:KORVAN")});
    EXPECT_EQ(field(theirs, QStringLiteral("SendRemarks")), QStringLiteral("<null>"));
    EXPECT_EQ(field(mine, QStringLiteral("ClaimedBy")), SenderIdentity());
    EXPECT_EQ(field(mine, QStringLiteral("ClaimUntil")), QStringLiteral("<null>"));

    claimAs(theirs, QStringLiteral("other-host:/dev/ttyUSB0"), -1); // its lease ran out
    r = SendQueuedMessages(false, false);
    EXPECT_EQ(r.sent, 1);
    EXPECT_EQ(texts().size(), 2);
    EXPECT_EQ(field(theirs, QStringLiteral("SendRemarks")), QStringLiteral("sent"));
    EXPECT_EQ(field(theirs, QStringLiteral("ClaimedBy")), SenderIdentity());
}

// The lock that keeps a second sender off a modem goes with the process that
// held it. A lock file left behind by a killed sender names a process id the
// system soon hands to another process: that process must not pass for the
// sender, nor keep the modem locked.
TEST_P(Claims, LockFileLeftByAKilledSenderDoesNotKeepTheModemLocked)
{
    startModem();
    QTemporaryDir runtime;
    const RuntimeDir in(runtime.path());
    QProcess live;
    live.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(live.waitForStarted());
    QFile left(senderLockPath(runtime.path()));
    ASSERT_TRUE(left.open(QIODevice::WriteOnly | QIODevice::Truncate));
    left.write(QByteArray::number(live.processId()) + '\n');
    left.close();
    addRow(QStringLiteral("after a killed sender"));
    const DispatchResult r = SendQueuedMessages(false, false);
    live.kill();
    live.waitForFinished();
    EXPECT_FALSE(r.skipped) << r.reason.toStdString();
    EXPECT_EQ(r.sent, 1);
}

// A long message whose second part fails keeps its first part: the resend
// goes on with part 2 under the same reference, and never sends part 1 again.
TEST_P(Claims, LongMessageGoesOnAfterTheAcceptedParts)
{
    startModem({QStringLiteral("--fail-every"), QStringLiteral("2")});
    const QVariant id = addRow(QString(200, QLatin1Char('L'))); // 2 parts with the signature
    DispatchResult r = SendQueuedMessages(false, false);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(field(id, QStringLiteral("PartsSent")), QStringLiteral("1"));
    EXPECT_EQ(field(id, QStringLiteral("SendRemarks")), QStringLiteral("not able to send"));
    ASSERT_EQ(sim->outbox().size(), 1);
    r = SendQueuedMessages(false, true); // the third send: accepted
    EXPECT_EQ(r.sent, 1);
    const QList<QJsonObject> out = sim->outbox();
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0].value(QLatin1String("part")).toInt(), 1);
    EXPECT_EQ(out[1].value(QLatin1String("part")).toInt(), 2);
    EXPECT_EQ(out[0].value(QLatin1String("ref")), out[1].value(QLatin1String("ref")));
    EXPECT_EQ(field(id, QStringLiteral("PartsSent")), QStringLiteral("2"));
    EXPECT_EQ(field(id, QStringLiteral("PartRefs")).split(QLatin1Char(',')).size(), 2);
    EXPECT_EQ(field(id, QStringLiteral("SendRemarks")), QStringLiteral("sent"));
}

// Another sender takes the row over while the phone sends part 1 of 2: the
// sender's progress write finds the claim gone, it leaves the message
// (part 2 does not go), and one flagged line says so.
TEST_P(Claims, RowTakenOverBetweenPartsIsLeftWithOneLine)
{
    startModem({QStringLiteral("--send-delay"), QStringLiteral("0.6")});
    const QVariant id = addRow(QString(200, QLatin1Char('T'))); // 2 parts with the signature
    dispatch::setProgressListener([&](const dispatch::Progress &p) {
        if (p.part == 1)
            QTimer::singleShot(200, [&] {
                host().exec(QStringLiteral("update Zarkel.SMSLog set ClaimToken = 'another', "
                                           "ClaimedBy = 'other-host:/dev/ttyUSB0@00000000' "
                                           "where ID = ?"),
                            {id});
            });
    });
    const DispatchResult r = SendQueuedMessages(false, false);
    dispatch::setProgressListener({});
    EXPECT_EQ(r.sent + r.failed + r.notKnown, 0);
    EXPECT_EQ(sim->outbox().size(), 1);
    EXPECT_EQ(field(id, QStringLiteral("ClaimToken")), QStringLiteral("another"));
    const QString id1 = id.toString();
    EXPECT_EQ(log().count(QStringLiteral("Message ID %1 was taken over by another sender after "
                                         "part 1; this one leaves it.")
                              .arg(id1)),
              1);
    EXPECT_EQ(log().count(QStringLiteral("Message ID %1 is no longer this sender's").arg(id1)), 0)
        << log().texts().join(QLatin1Char('\n')).toStdString();
}

// The network answers after the reply time-out but within the send
// time-out: sent, not failed (and not sent again by a resend).
TEST_P(Claims, LateAnswerFromTheNetworkIsSent)
{
    startModem({QStringLiteral("--send-delay"), QStringLiteral("0.8")});
    modemLink().setReplyTimeout(300);
    modemLink().setSendTimeout(3000);
    const QVariant id = addRow(QStringLiteral("slow"));
    DispatchResult r = SendQueuedMessages(false, false);
    EXPECT_EQ(r.sent, 1) << r.reason.toStdString();
    EXPECT_EQ(field(id, QStringLiteral("SendRemarks")), QStringLiteral("sent"));
    EXPECT_EQ(SendQueuedMessages(false, true).sent + SendQueuedMessages(false, true).failed, 0);
    EXPECT_EQ(sim->outbox().size(), 1);
}

// A silent modem ends the pass after one time-out: the rows stay pending
// (not failed) for the next pass, and the log says it once.
TEST_P(Claims, SilentModemEndsThePassAndLeavesTheRowsPending)
{
    startModem({QStringLiteral("--silence"), QStringLiteral("all")});
    modemLink().setReplyTimeout(300);
    for (int i = 0; i < 5; ++i)
        addRow(QStringLiteral("row %1").arg(i));
    QElapsedTimer t;
    t.start();
    const DispatchResult r = SendQueuedMessages(false, false);
    EXPECT_LT(t.elapsed(), 3 * 300 + 1500); // not five rows' worth of time-outs
    EXPECT_TRUE(r.modemSilent);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.pending, 5);
    EXPECT_EQ(log().count(QStringLiteral("The modem does not answer: the pass ends")), 1);
    RecordSet rs;
    host().opentablesql(rs, QStringLiteral("select count(*) as n from Zarkel.SMSLog where "
                                           "SendRemarks is null and ClaimUntil is null"));
    EXPECT_EQ(rs.field(QStringLiteral("n")), QStringLiteral("5"));

    // A modem that answers commands but not one message: that row fails,
    // the others go on.
    ASSERT_TRUE(sim->control(QStringLiteral("set silence none")));
    ASSERT_TRUE(sim->control(QStringLiteral("set fail-every 2")));
    const DispatchResult again = SendQueuedMessages(false, false);
    EXPECT_EQ(again.sent + again.failed, 5);
    EXPECT_FALSE(again.modemSilent);
}

// A sender killed while the phone showed its prompt ("> ") left the phone
// taking every byte for message text: opening the port ends the prompt
// first, so the next message goes out as itself.
TEST_P(Claims, PhoneLeftInThePromptComesBack)
{
    startModem();
    {
        QSerialPort port(sim->device());
        ASSERT_TRUE(port.open(QIODevice::ReadWrite));
        port.write("AT+CMGF=1\rAT+CMGS=\"+639171234567\"\r");
        QByteArray got;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                port.waitForReadyRead(50);
                got += port.readAll();
                return got.contains("> ");
            },
            5000));
        port.write("half a mess");
        port.flush();
    } // the port closes with the prompt open
    addRow(QStringLiteral("whole"));
    const DispatchResult r = SendQueuedMessages(false, false);
    EXPECT_EQ(r.sent, 1) << r.reason.toStdString();
    EXPECT_EQ(texts(), QStringList{QStringLiteral("whole.by:KORVAN")});
}

// A queue of an earlier version (no claim columns: not converted yet, or
// written by older workstations) is sent from at once: the first pass adds
// the columns, and rows without claims are sent once.
TEST_P(Claims, QueueOfAnEarlierVersionGetsItsColumnsOnTheFirstPass)
{
    startModem();
    QString spec = schema::fieldSpec(QStringLiteral("SMSLog"));
    spec.truncate(spec.indexOf(QStringLiteral(",ClaimedBy")));
    host().exec(QStringLiteral("drop table Zarkel.SMSLog"));
    host().MakeTable(QStringLiteral("Zarkel"), QStringLiteral("SMSLog"), spec);
    addRow(QStringLiteral("old queue"));
    DispatchResult r = SendQueuedMessages(false, false);
    EXPECT_EQ(r.sent, 1) << r.reason.toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("has its claim and progress columns now")));
    r = SendQueuedMessages(false, false);
    EXPECT_EQ(r.sent + r.failed, 0);
    EXPECT_EQ(texts(), QStringList{QStringLiteral("old queue.by:KORVAN")});
}

// The phone takes the text, but its answer comes after the send time-out
// (or the port goes while it holds the text): the outcome is not known. The
// row says so, no pass sends it again on its own (not a resend of failed
// rows either), status asks a person, and only an explicit resend sends it.
// The rows not tried yet stay pending.
TEST_P(Claims, AnswerNeverCameIsAnOutcomeNotKnown)
{
    struct Case {
        const char *name;
        QStringList simArgs;
        int sendTimeoutMs;
    };
    const Case cases[] = {
        {"answer after the time-out", {QStringLiteral("--send-delay"), QStringLiteral("1.2")}, 800},
        {"port lost while the phone has the text",
         {QStringLiteral("--drop-at"), QStringLiteral("send")},
         3000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host().exec(QStringLiteral("delete from Zarkel.SMSLog"));
        startModem(c.simArgs);
        // The send's time-out passes before the answer; the modem answers
        // the check that follows (it is only slow).
        modemLink().setReplyTimeout(800);
        modemLink().setSendTimeout(c.sendTimeoutMs);
        // Only the first message is slow.
        dispatch::setProgressListener([this](const dispatch::Progress &p) {
            if (p.message == 2)
                sim->control(QStringLiteral("set send-delay 0"));
        });
        const QVariant first = addRow(QStringLiteral("first"));
        const QVariant second = addRow(QStringLiteral("second"));
        const QVariant third = addRow(QStringLiteral("third"));
        const DispatchResult r = SendQueuedMessages(false, false);
        dispatch::setProgressListener({});
        EXPECT_EQ(r.notKnown, 1);
        EXPECT_EQ(r.failed, 0);
        EXPECT_EQ(field(first, QStringLiteral("SendRemarks")), QStringLiteral("outcome not known"));
        EXPECT_FALSE(r.allSent());
        if (c.simArgs.contains(QStringLiteral("--drop-at"))) {
            // The port is gone: the two not tried wait, unclaimed.
            EXPECT_TRUE(r.portTrouble);
            EXPECT_EQ(r.pending, 2);
            for (const QVariant &id : {second, third}) {
                EXPECT_EQ(field(id, QStringLiteral("SendRemarks")), QStringLiteral("<null>"));
                EXPECT_EQ(field(id, QStringLiteral("ClaimUntil")), QStringLiteral("<null>"));
            }
            startModem(); // a new modem on the same path
            modemLink().setSendTimeout(3000);
            EXPECT_EQ(SendQueuedMessages(false, false).sent, 2);
        } else {
            EXPECT_EQ(r.sent, 2);
            modemLink().setSendTimeout(3000);
        }
        // Neither an ordinary pass nor a resend of failed rows sends it.
        EXPECT_EQ(SendQueuedMessages(false, false).sent, 0);
        EXPECT_EQ(SendQueuedMessages(false, true).sent, 0);
        EXPECT_EQ(texts().count(QStringLiteral("first.by:KORVAN")),
                  c.simArgs.contains(QStringLiteral("--drop-at")) ? 0 : 1);
        // A person asks for it.
        EXPECT_EQ(SendQueuedMessages(false, dispatch::Resend::NotKnown).sent, 1);
        EXPECT_EQ(field(first, QStringLiteral("SendRemarks")), QStringLiteral("sent"));
    }
}

// A port in use by another program fails nothing: the pass ends at the
// first message, and every row waits.
TEST_P(Claims, PortInUseLeavesEveryRowPending)
{
    if (!QFileInfo(QStringLiteral("/var/lock")).isWritable())
        GTEST_SKIP() << "/var/lock is not writable here";
    startModem();
    // Another program that has the port open, and its lock file.
    QProcess live;
    live.start(QStringLiteral("sh"),
               {QStringLiteral("-c"), QStringLiteral("exec sleep 30 <> \"$0\""),
                QFileInfo(sim->device()).canonicalFilePath()});
    ASSERT_TRUE(live.waitForStarted());
    QString name = sim->device();
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString lockFile = QStringLiteral("/var/lock/LCK..") + name;
    QFile lock(lockFile);
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(live.processId()).rightJustified(10, ' ') + '\n');
    lock.close();
    for (int i = 0; i < 3; ++i)
        addRow(QStringLiteral("waits %1").arg(i));
    const DispatchResult r = SendQueuedMessages(false, false);
    QFile::remove(lockFile);
    live.kill();
    live.waitForFinished();
    EXPECT_TRUE(r.portTrouble);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.pending, 3);
    RecordSet rs;
    host().opentablesql(rs, QStringLiteral("select count(*) as n from Zarkel.SMSLog where "
                                           "SendRemarks is null and ClaimUntil is null"));
    EXPECT_EQ(rs.field(QStringLiteral("n")), QStringLiteral("3"));
    EXPECT_EQ(SendQueuedMessages(false, false).sent, 3);
}

// The next row is the most urgent, then the oldest: doctors' notices
// (admissions, discharges, "DISREGARD:") before staff messages before bills
// and Auto-SMS, whatever order they were queued in; and the choice is made
// again before each message, so a staff message queued during a long pass of
// bills goes out next.
TEST_P(Claims, UrgentRowsGoFirst)
{
    startModem();
    const auto add = [this](const QString &text, const QString &type, const QString &subType) {
        host().exec(QStringLiteral("insert into Zarkel.SMSLog (ToNumber, SMSText, MessageTypeTPX, "
                                   "MessageSubTypeTPX, CreateDATE) values (?, ?, ?, ?, ?)"),
                    {QStringLiteral("09171234567"), text, type, subType,
                     QDateTime(host().now().date(), QTime(0, 0))});
    };
    for (int i = 0; i < 10; ++i)
        add(QStringLiteral("bill %1").arg(i), QStringLiteral("System"), QStringLiteral("Bill"));
    add(QStringLiteral("auto"), QStringLiteral("Auto"), QString());
    add(QStringLiteral("admission"), QStringLiteral("System"), QStringLiteral("Admission"));
    add(QStringLiteral("DISREGARD: admission"), QStringLiteral("System"),
        QStringLiteral("Admission"));
    add(QStringLiteral("staff"), QStringLiteral("Composed"), QString());
    int queuedAt = -1;
    dispatch::setProgressListener([&](const dispatch::Progress &p) {
        if (p.message == 7 && queuedAt < 0) {
            queuedAt = int(sim->outbox().size());
            add(QStringLiteral("late staff"), QStringLiteral("Composed"), QString());
        }
    });
    const DispatchResult r = SendQueuedMessages(false, false);
    dispatch::setProgressListener({});
    EXPECT_EQ(r.sent, 15);
    QStringList order;
    for (const QString &t : texts())
        order << t.section(QStringLiteral(".by:"), 0, 0).section(QStringLiteral(".fr:"), 0, 0);
    ASSERT_EQ(order.size(), 15);
    EXPECT_EQ(order.mid(0, 2),
              (QStringList{QStringLiteral("admission"), QStringLiteral("DISREGARD: admission")}));
    EXPECT_TRUE(order[2].contains(QStringLiteral("staff")))
        << order.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(order.indexOf(QRegularExpression(QStringLiteral(".*bill 0$"))), 3);
    // Queued while message 7 was going: it is the very next one.
    const qsizetype late = order.indexOf(QRegularExpression(QStringLiteral(".*late staff$")));
    EXPECT_GE(late, queuedAt);
    EXPECT_LE(late, queuedAt + 2) << order.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(order.last(), QStringLiteral("auto"));
}

// A UCS-2 long message carries an 8-bit reference: the row ID mod 256, which
// the log shows as it went.
TEST_P(Claims, UcsReferenceIsTheRowIdModulo256)
{
    startModem();
    host().exec(QStringLiteral("insert into Zarkel.SMSLog (ID, ToNumber, SMSText, MessageTypeTPX, "
                               "CreateDATE) values (?, ?, ?, 'System', ?)"),
                {300, QStringLiteral("09171234567"), QString(80, QChar(0x0416)),
                 QDateTime(host().now().date(), QTime(0, 0))});
    EXPECT_EQ(SendQueuedMessages(false, false).sent, 1);
    const QList<QJsonObject> out = sim->outbox();
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0].value(QLatin1String("ref")).toInt(), 300 % 256);
    EXPECT_TRUE(log().containsPlain(QStringLiteral("MsgRef: 44. TotalMsgs:2")));
}

// The sender lock lives in the sender's runtime directory. A link planted
// there in its place is not followed (the file it names keeps its bytes),
// and a lock file of another user holds nobody off silently: the log names
// its owner, and the sender goes on (its claims still fence it).
TEST_P(Claims, SenderLockFollowsNoLinkAndNamesAForeignOwner)
{
    startModem();
    QTemporaryDir runtime;
    const RuntimeDir in(runtime.path());
    const QString lockPath = senderLockPath(runtime.path());
    const QString victim = runtime.filePath(QStringLiteral("precious"));
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    ASSERT_TRUE(QFile::link(victim, lockPath));
    addRow(QStringLiteral("past a link"));
    EXPECT_EQ(SendQueuedMessages(false, false).sent, 1);
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep me"));
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("is a symbolic link")));

    if (::geteuid() != 0)
        GTEST_SKIP() << "a lock file of another user needs root to make";
    QFile::remove(lockPath);
    {
        QFile lock(lockPath);
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chown(QFile::encodeName(lockPath).constData(), 65534, 65534), 0);
    addRow(QStringLiteral("past a foreign lock"));
    EXPECT_EQ(SendQueuedMessages(false, false).sent, 1);
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("belongs to nobody")))
        << log().texts().join(QLatin1Char('\n')).toStdString();
}

ZARKEL_INSTANTIATE_BACKENDS(Claims);

} // namespace
