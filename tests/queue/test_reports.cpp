// Delivery reports against the modem simulator, on both backends: each
// part's message reference kept, the phone's status reports (stored or sent
// as +CDS) matched to their row and recorded, unknown ones kept.

#include "core/clsthisclass.h"
#include "modem/smsdecode.h"
#include "queue/dispatch.h"
#include "queue/modemlink.h"
#include "queue/reader.h"
#include "queue/readerreports.h"
#include "support/simmodem.h"
#include "support/testhost.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace zarkel;

namespace {

// Queues SMSLog rows, sends them through a simulated modem and reads the phone back, then checks
// what the database holds about delivery. SetUp must store the device options before the link
// loads its settings. A typical case calls addRow, then SendQueuedMessages, then
// ReadPhoneMessages, and compares DeliveryStatus, the MessageReports rows and the simulator's
// outbox. Sending leaves a row pending, and reading the phone turns it into delivered or failed.
// Simulator settings such as report-status stay in force for later sends, so each must be set
// before the message it is meant for. The plain tests at the end check the status rules without a
// modem or database.
class ReportsTest : public test::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // A skip raised in the base SetUp returns only from that function, so without this check
        // the set-up would go on without a usable host.
        if (IsSkipped())
            return;
        m.program = &host();
        m.MakeDB();
        m.UsePDU = 1;
        // The number that addRow writes, 09171234567, has this prefix after its leading 0. Change
        // one and the other must follow.
        m.UseOnlyNumbersStartWith = QStringLiteral("917");
        option(QStringLiteral("RequestStatusReport"), QStringLiteral("1"));
        sim =
            std::make_unique<test::SimModem>(QStringList{}, link.filePath(QStringLiteral("modem")));
        // A fatal failure in SetUp keeps the test body from running, so no case talks to a modem
        // that did not start.
        ASSERT_TRUE(sim->start()) << sim->error().toStdString();
        option(QStringLiteral("ModemDevice"), sim->device());
        option(QStringLiteral("ModemWaitforOk"), QStringLiteral("1"));
        // Comes after the device and wait options are saved, so that the link takes up this
        // simulator and not earlier settings.
        modemLink().loadSettings();
    }
    void option(const QString &key, const QString &value)
    {
        host().SaveValue(QStringLiteral("ZarkelOptions"), key, value);
    }
    // Inserts an unsent row and returns its ID by reading back the largest one. That is right as
    // long as IDs ascend and nothing else inserts into SMSLog between the two statements.
    QVariant addRow(const QString &text)
    {
        // Date and time go into separate columns: CreateDATE is the host's current day at
        // midnight, CreateTIME is 08:00 on the fixed day 1899-12-30, where only the time of day
        // counts.
        const QDateTime now = host().now();
        host().exec(QStringLiteral("insert into Zarkel.SMSLog (ToNumber, SMSText, MessageTypeTPX, "
                                   "CreateDATE, CreateTIME, SMSServerRecID) values (?, ?, ?, ?, "
                                   "?, 0)"),
                    {QStringLiteral("09171234567"), text, QStringLiteral("System"),
                     QDateTime(now.date(), QTime(0, 0)),
                     QDateTime(QDate(1899, 12, 30), QTime(8, 0))});
        RecordSet rs;
        host().opentablesql(rs, QStringLiteral("select max(ID) as ID from Zarkel.SMSLog"));
        return rs.value(QStringLiteral("ID"));
    }
    QString delivery(const QVariant &id)
    {
        RecordSet rs;
        host().opentablesql(
            rs, QStringLiteral("select DeliveryStatus from Zarkel.SMSLog where ID = ?"), {id});
        return rs.field(QStringLiteral("DeliveryStatus"));
    }
    // Renames the result column so that it can be read by name on both backends: "select count(*)
    // from T" becomes "select count(*) as N from T". The query must spell count(*) exactly so, in
    // lower case, or there is no N to read. The replacement works on a copy, as the argument is
    // const.
    int count(const QString &sql)
    {
        RecordSet rs;
        host().opentablesql(
            rs, QString(sql).replace(QStringLiteral("count(*)"), QStringLiteral("count(*) as N")));
        return rs.value(QStringLiteral("N")).toInt();
    }

    clsThisClass m;
    // Declared before sim, so it is destroyed after it: the directory that holds the modem link
    // outlives the simulator using it.
    QTemporaryDir link;
    std::unique_ptr<test::SimModem> sim;
};

TEST_P(ReportsTest, StoredReportsAreMatchedToTheirRows)
{
    // Delivered, failed (TP-ST 0x41) and still trying (0x20); the long
    // message has two parts, each with its own reference.
    const QVariant delivered = addRow(QString(200, QLatin1Char('d')));
    ASSERT_EQ(SendQueuedMessages(false, false).sent, 1);
    EXPECT_EQ(delivery(delivered), QStringLiteral("pending"));
    // Applies to messages sent from here on; the two parts above keep their successful status. 65
    // is 0x41, and the 32 set further down is 0x20.
    ASSERT_TRUE(sim->control(QStringLiteral("set report-status 65")));
    const QVariant failed = addRow(QStringLiteral("f"));
    ASSERT_EQ(SendQueuedMessages(false, false).sent, 1);
    ASSERT_TRUE(sim->control(QStringLiteral("set report-status 32")));
    const QVariant pending = addRow(QStringLiteral("p"));
    ASSERT_EQ(SendQueuedMessages(false, false).sent, 1);
    const QList<QJsonObject> out = sim->outbox();
    // Two parts of the long message plus one each for "f" and "p". The MessageReports count below
    // is 4 for the same reason: one row per part, written at sending, before any report is read.
    ASSERT_EQ(out.size(), 4);
    for (const QJsonObject &o : out)
        EXPECT_TRUE(o.value(QLatin1String("srr")).toBool());
    EXPECT_EQ(count(QStringLiteral("select count(*) from Zarkel.MessageReports")), 4);

    // A report for a reference nobody sent to that number.
    ASSERT_TRUE(sim->control(QStringLiteral("inbox {\"pdu\": \"%1\"}")
                                 .arg(QStringLiteral("0006C80C91361928436587622112015100236221"
                                                     "1201510123") +
                                      QStringLiteral("00"))));

    ReadPhoneMessages();
    EXPECT_TRUE(delivery(delivered).startsWith(QStringLiteral("delivered ")))
        << delivery(delivered).toStdString();
    EXPECT_TRUE(delivery(failed).startsWith(QStringLiteral("failed (status 65) ")))
        << delivery(failed).toStdString();
    // Its report did arrive, but with status 32 the phone network is still trying, so the row must
    // not move to a final state.
    EXPECT_EQ(delivery(pending), QStringLiteral("pending"));
    // Both are parts of the long message, the only one sent with a successful status.
    EXPECT_EQ(count(QStringLiteral("select count(*) from Zarkel.MessageReports where Status = "
                                   "'delivered' and SMSLogID is not null")),
              2);
    // The unknown one is kept, not dropped; no report is stored as a message.
    EXPECT_EQ(count(QStringLiteral("select count(*) from Zarkel.MessageReports where SMSLogID is "
                                   "null and MessageRef = 200")),
              1);
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("matches no sent message")));
    EXPECT_EQ(count(QStringLiteral("select count(*) from Zarkel.ReadMessages")), 0);
    // The phone is empty.
    ReadPhoneMessages();
    // The four rows from sending plus the unknown report. A second reading that found reports
    // still on the phone could add to this.
    EXPECT_EQ(count(QStringLiteral("select count(*) from Zarkel.MessageReports")), 5);
}

TEST_P(ReportsTest, ReportsSentAsCdsAreRecordedAtTheNextReading)
{
    // Sent before the routing is changed and not read yet, so the single reading at the end has to
    // deal with a report from before the change and one from after it.
    const QVariant first = addRow(QStringLiteral("first"));
    ASSERT_EQ(SendQueuedMessages(false, false).sent, 1);
    // The phone sends its reports as +CDS from now on.
    QString reply;
    ASSERT_TRUE(modemLink().OpenPort());
    ASSERT_TRUE(modemLink().SendCommand(QStringLiteral("AT+CNMI=2,1,0,1,0"), reply));
    modemLink().ClosePort();
    const QVariant second = addRow(QStringLiteral("second"));
    ASSERT_EQ(SendQueuedMessages(false, false).sent, 1);
    ReadPhoneMessages();
    EXPECT_TRUE(delivery(first).startsWith(QStringLiteral("delivered")));
    EXPECT_TRUE(delivery(second).startsWith(QStringLiteral("delivered")))
        << delivery(second).toStdString();
}

TEST_P(ReportsTest, APhoneThatRefusesStoredReportsHandsThemOverAsCds)
{
    // AT+CNMI <ds> 2 refused: every report comes as +CDS (a PDU line after
    // it in PDU mode, fields in text mode), in the middle of the next reply
    // or between commands while the port is held open.
    ASSERT_TRUE(sim->control(QStringLiteral("set stored-reports off")));
    for (const bool pdu : {true, false}) {
        SCOPED_TRACE(pdu ? "PDU mode" : "text mode");
        m.UsePDU = pdu ? 1 : 0;
        QList<QVariant> delivered, failed;
        for (int i = 0; i < 3; ++i) {
            // Gives the statuses 0, 65, 0. It is set on each pass because the 65 of the second row
            // would otherwise carry over to the third.
            ASSERT_TRUE(sim->control(QStringLiteral("set report-status %1").arg(i == 1 ? 65 : 0)));
            const QVariant id = addRow(QStringLiteral("row %1").arg(i));
            (i == 1 ? failed : delivered).append(id);
            ASSERT_EQ(SendQueuedMessages(false, false).sent, 1);
        }
        // One reading for three sends: reports that came in during the earlier sends must still be
        // there to be recorded.
        ReadPhoneMessages();
        for (const QVariant &id : delivered)
            EXPECT_TRUE(delivery(id).startsWith(QStringLiteral("delivered")))
                << delivery(id).toStdString();
        for (const QVariant &id : failed)
            EXPECT_TRUE(delivery(id).startsWith(QStringLiteral("failed (status 65)")))
                << delivery(id).toStdString();
        EXPECT_FALSE(log().contains(QStringLiteral("no status report was left")));
        EXPECT_EQ(count(QStringLiteral("select count(*) from Zarkel.ReadMessages")), 0);
    }

    // Between commands, with the port held open: the report and its PDU
    // line come while nothing is asked.
    m.UsePDU = 1;
    const QVariant id = addRow(QStringLiteral("held"));
    modemLink().holdPortOpen(true);
    ASSERT_TRUE(sim->control(QStringLiteral("set cds-idle on")));
    ASSERT_EQ(SendQueuedMessages(false, false).sent, 1);
    // The +CDS comes after the send's last reply, with no command open.
    for (int i = 0; i < 100 && !modemLink().hasDeliveries(); ++i)
        QTest::qWait(20);
    EXPECT_TRUE(modemLink().hasDeliveries());
    // Releasing the port must not lose the report already collected: the reading that follows
    // still has to record it.
    modemLink().holdPortOpen(false);
    ReadPhoneMessages();
    EXPECT_TRUE(delivery(id).startsWith(QStringLiteral("delivered"))) << delivery(id).toStdString();
}

TEST_P(ReportsTest, TextModeAsksWithTheParametersOfTheMessage)
{
    m.UsePDU = 0;
    // Greek small letters are not in the GSM 7-bit alphabet, so this text has to go out as UCS-2.
    // That makes the message need both its own coding and the report request.
    const QVariant id = addRow(QString::fromUtf8("\u039A\u03B1\u03BB\u03B7"));
    ASSERT_EQ(SendQueuedMessages(false, false).sent, 1);
    ASSERT_EQ(sim->outbox().size(), 1);
    EXPECT_TRUE(sim->outbox()[0].value(QLatin1String("srr")).toBool());
    EXPECT_EQ(sim->outbox()[0].value(QLatin1String("dcs")).toString(), QStringLiteral("ucs2"));
    ReadPhoneMessages();
    EXPECT_TRUE(delivery(id).startsWith(QStringLiteral("delivered"))) << delivery(id).toStdString();
    // The phone's own parameters are back: the next message asks for nothing.
    option(QStringLiteral("RequestStatusReport"), QStringLiteral("0"));
    addRow(QStringLiteral("plain"));
    ASSERT_EQ(SendQueuedMessages(false, false).sent, 1);
    // value(1) gives an empty object if the second message is missing, and this check alone would
    // then pass. The coding check after it would fail.
    EXPECT_FALSE(sim->outbox().value(1).value(QLatin1String("srr")).toBool());
    EXPECT_EQ(sim->outbox().value(1).value(QLatin1String("dcs")).toString(),
              QStringLiteral("gsm7"));
}

TEST_P(ReportsTest, AMissingTableDoesNotMakeASentRowLookUnsent)
{
    // Makes storing the reference fail after the phone has accepted the message. The row must
    // still read "sent", since a row that looks unsent could be sent again; the failure shows only
    // as a flagged log entry.
    host().exec(QStringLiteral("drop table Zarkel.MessageReports"), {});
    const QVariant id = addRow(QStringLiteral("gone"));
    const DispatchResult r = SendQueuedMessages(false, false);
    EXPECT_EQ(r.sent, 1);
    EXPECT_FALSE(r.error);
    RecordSet rs;
    host().opentablesql(rs, QStringLiteral("select SendRemarks from Zarkel.SMSLog where ID = ?"),
                        {id});
    EXPECT_EQ(rs.field(QStringLiteral("SendRemarks")), QStringLiteral("sent"));
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("Cannot keep the message reference")));
}

TEST_P(ReportsTest, OffByDefault)
{
    // Undoes the request that SetUp switched on for the other cases.
    option(QStringLiteral("RequestStatusReport"), QString());
    addRow(QStringLiteral("plain"));
    ASSERT_EQ(SendQueuedMessages(false, false).sent, 1);
    ASSERT_EQ(sim->outbox().size(), 1);
    EXPECT_FALSE(sim->outbox()[0].value(QLatin1String("srr")).toBool());
    // The PDU is the one of before: first octet 01.
    EXPECT_TRUE(
        sim->outbox()[0].value(QLatin1String("pdu")).toString().startsWith(QStringLiteral("0001")));
    EXPECT_EQ(count(QStringLiteral("select count(*) from Zarkel.MessageReports")), 0);
}

// Supplies the backend parameter: the TEST_P cases above run once for each backend. The tests
// below need none and stay plain.
ZARKEL_INSTANTIATE_BACKENDS(ReportsTest);

TEST(ReportRules, DeliveryStatusOfARow)
{
    // The statuses and the codes are parallel lists with one entry per part, and this time is
    // appended only to a final result.
    const QDateTime t(QDate(2026, 12, 24), QTime(10, 15));
    EXPECT_EQ(reports::deliveryStatus({QStringLiteral("delivered"), QStringLiteral("delivered")},
                                      {0, 0}, t),
              QStringLiteral("delivered 2026-12-24 10:15:00"));
    // One part still pending keeps the whole row pending, without a time, although the other part
    // has arrived.
    EXPECT_EQ(reports::deliveryStatus({QStringLiteral("delivered"), QStringLiteral("pending")},
                                      {0, 32}, t),
              QStringLiteral("pending"));
    // One failed part fails the row even when another was delivered, and the failed part's code,
    // 65, is the one shown.
    EXPECT_EQ(reports::deliveryStatus({QStringLiteral("failed"), QStringLiteral("delivered")},
                                      {65, 0}, t),
              QStringLiteral("failed (status 65) 2026-12-24 10:15:00"));
    EXPECT_EQ(sms::deliveryOutcome(0x00), sms::DeliveryOutcome::Delivered);
    // 0x30 is 48, a different code from the 32 used above, with the same pending outcome.
    EXPECT_EQ(sms::deliveryOutcome(0x30), sms::DeliveryOutcome::Pending);
    EXPECT_EQ(sms::deliveryOutcome(0x41), sms::DeliveryOutcome::Failed);
}

} // namespace
