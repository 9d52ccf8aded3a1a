// Dispatch against the modem simulator, in text and PDU mode, on both
// backends: what the phone gets, and what the rows say afterwards.

#include "core/clsthisclass.h"
#include "modem/pdu.h"
#include "queue/dispatch.h"
#include "queue/modemlink.h"
#include "queue/queue.h"
#include "support/simmodem.h"
#include "support/testhost.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace zarkel;

namespace {

class DispatchTest : public test::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        if (IsSkipped())
            return;
        host().setCompanyName(QStringLiteral("St. Luke"));
        m.program = &host();
        m.MakeDB();
        m.UseOnlyNumbersStartWith = QStringLiteral("915,916,917,926,927");
        dispatch::setTextModePartPause(std::chrono::milliseconds(3000));
    }
    void TearDown() override
    {
        dispatch::setTextModePartPause(std::chrono::milliseconds(3000));
        HostTest::TearDown();
    }

    // Starts the simulator and points the modem connection at it.
    void startModem(QStringList args = {})
    {
        // Through a link of its own: a pseudo-terminal's name is reused by the
        // next one opened once this simulator hangs up.
        sim = std::make_unique<test::SimModem>(std::move(args),
                                               link.filePath(QStringLiteral("modem")));
        ASSERT_TRUE(sim->start()) << sim->error().toStdString();
        host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ModemDevice"),
                         sim->device());
        host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ModemWaitforOk"),
                         QStringLiteral("1"));
        modemLink().loadSettings();
    }

    // A row as the queue writes it; created is the CreateDATE day.
    QVariant addRow(const QString &number, const QString &text,
                    const QString &type = QStringLiteral("System"), const QVariant &remarks = {},
                    int daysOld = 0, bool sent = false)
    {
        const QDateTime now = host().now();
        const QDate day = now.date().addDays(-daysOld);
        host().exec(QStringLiteral("insert into Zarkel.SMSLog (CompanyTPX, ToUserID, FromUserID, "
                                   "FromSubscriberNum, ToNumber, SMSText, MessageTypeTPX, "
                                   "SendRemarks, CreateDATE, CreateTIME, SentDATE, "
                                   "SMSServerRecID) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)"),
                    {QStringLiteral("St. Luke"), QStringLiteral("u"), QStringLiteral("jdoe"),
                     QStringLiteral("0917111"), number, text, type, remarks,
                     QDateTime(day, QTime(0, 0)), QDateTime(QDate(1899, 12, 30), QTime(8, 0)),
                     sent ? QVariant(QDateTime(day, QTime(0, 0))) : QVariant()});
        RecordSet rs;
        host().opentablesql(rs, QStringLiteral("select max(ID) as ID from Zarkel.SMSLog"));
        return rs.value(QStringLiteral("ID"));
    }
    QStringList outboxTexts() const
    {
        QStringList t;
        for (const QJsonObject &o : sim->outbox())
            t << o.value(QLatin1String("text")).toString();
        return t;
    }
    QString remarks(const QVariant &id)
    {
        RecordSet rs;
        host().opentablesql(
            rs, QStringLiteral("select SendRemarks from Zarkel.SMSLog where ID = ?"), {id});
        return rs.isNull(QStringLiteral("SendRemarks")) ? QStringLiteral("<null>")
                                                        : rs.field(QStringLiteral("SendRemarks"));
    }

    clsThisClass m;
    QTemporaryDir link;
    std::unique_ptr<test::SimModem> sim;
};

TEST_P(DispatchTest, NumbersNetworksAndSignaturesInTextMode)
{
    m.UsePDU = 0;
    startModem();
    const QVariant composed =
        addRow(QStringLiteral("09171234567"), QStringLiteral("Lunch?"), QStringLiteral("Composed"));
    const QVariant system = addRow(QStringLiteral("639261234567"), QStringLiteral("Admitted"));
    const QVariant other = addRow(QStringLiteral("09181234567"), QStringLiteral("x"));
    const QVariant service = addRow(QStringLiteral("2870"), QString());
    const QVariant empty = addRow(QStringLiteral("  "), QStringLiteral("nobody"));
    clock().set(QDateTime(clock().now().date(), QTime(10, 20, 30)));

    const DispatchResult r = SendQueuedMessages(false, false);
    EXPECT_EQ(r.sent, 3);
    EXPECT_EQ(r.notSupported, 1);
    EXPECT_FALSE(r.error);

    const QList<QJsonObject> out = sim->outbox();
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(out[0].value(QLatin1String("number")).toString(), QStringLiteral("+639171234567"));
    EXPECT_EQ(out[0].value(QLatin1String("text")).toString(),
              QStringLiteral("fr:jdoe(0917111)-Lunch?.fr:St. Luke"));
    EXPECT_EQ(out[1].value(QLatin1String("number")).toString(), QStringLiteral("+639261234567"));
    EXPECT_EQ(out[1].value(QLatin1String("text")).toString(), QStringLiteral("Admitted.by:KORVAN"));
    EXPECT_EQ(out[2].value(QLatin1String("number")).toString(), QStringLiteral("2870"));
    EXPECT_EQ(out[2].value(QLatin1String("text")).toString(), QStringLiteral(" "));

    EXPECT_EQ(remarks(composed), QStringLiteral("sent"));
    EXPECT_EQ(remarks(other), QStringLiteral("Subscriber not supported."));
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("Subscriber not supported.")));
    EXPECT_EQ(remarks(empty), QStringLiteral("<null>"));
    RecordSet rs;
    host().opentablesql(rs, QStringLiteral("select * from Zarkel.SMSLog where ID = ?"), {system});
    EXPECT_EQ(rs.field(QStringLiteral("SentDATE")),
              clock().now().date().toString(QStringLiteral("yyyy-MM-dd 00:00:00")));
    EXPECT_EQ(rs.field(QStringLiteral("SentTIME")), QStringLiteral("1899-12-30 10:20:30"));
    (void)service;

    // Nothing is sent twice, and the unsupported row is not picked again.
    const DispatchResult again = SendQueuedMessages(false, false);
    EXPECT_EQ(again.sent + again.failed + again.notSupported, 0);
    EXPECT_EQ(sim->outbox().size(), 3);

    // "Allow all providers" lifts the check for new rows.
    addRow(QStringLiteral("09181234567"), QStringLiteral("y"));
    EXPECT_EQ(SendQueuedMessages(true, false).sent, 1);
}

TEST_P(DispatchTest, LongTextInPduModeGoesInPartsWithOneReference)
{
    m.UsePDU = 1;
    startModem();
    addRow(QStringLiteral("09171234567"), QString(151, QLatin1Char('a'))); // 161 with the signature
    addRow(QStringLiteral("09171234567"), QString(150, QLatin1Char('b'))); // 160: whole
    addRow(QStringLiteral("09171234567"), QString(151, QLatin1Char('c')));
    ASSERT_EQ(SendQueuedMessages(false, false).sent, 3);
    const QList<QJsonObject> out = sim->outbox();
    ASSERT_EQ(out.size(), 5);
    EXPECT_EQ(out[0].value(QLatin1String("text")).toString().size(), 152);
    EXPECT_EQ(out[1].value(QLatin1String("text")).toString(), QStringLiteral("by:KORVAN"));
    EXPECT_EQ(out[0].value(QLatin1String("part")).toInt(), 1);
    EXPECT_EQ(out[1].value(QLatin1String("part")).toInt(), 2);
    EXPECT_EQ(out[0].value(QLatin1String("total")).toInt(), 2);
    EXPECT_EQ(out[0].value(QLatin1String("ref")), out[1].value(QLatin1String("ref")));
    EXPECT_TRUE(out[2].value(QLatin1String("total")).isNull()); // whole: no header
    EXPECT_EQ(out[2].value(QLatin1String("text")).toString().size(), 160);
    // Two long messages in a row never share their reference.
    EXPECT_NE(out[0].value(QLatin1String("ref")), out[3].value(QLatin1String("ref")));
    EXPECT_TRUE(log().containsPlain(QStringLiteral("Msg Num:2")));
    EXPECT_TRUE(log().containsPlain(QStringLiteral(". TotalMsgs:2")));
}

TEST_P(DispatchTest, LongTextInTextModeGoesIn158CharacterParts)
{
    m.UsePDU = 0;
    startModem();
    addRow(QStringLiteral("09171234567"), QString(310, QLatin1Char('t'))); // 320 with the signature
    QElapsedTimer t;
    t.start();
    ASSERT_EQ(SendQueuedMessages(false, false).sent, 1);
    const QStringList parts = outboxTexts();
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].size(), 158);
    EXPECT_EQ(parts[1].size(), 158);
    EXPECT_EQ(parts[2], QStringLiteral("ttt.by:KORVAN").right(4));
    EXPECT_TRUE(sim->outbox()[0].value(QLatin1String("total")).isNull());
    EXPECT_TRUE(log().containsPlain(QStringLiteral(". TotalMsgs:0")));
    EXPECT_GE(t.elapsed(), 6000); // two pauses of 3 seconds between the parts
}

TEST_P(DispatchTest, FailedRowsAreRetriedOnlyByTheResendPass)
{
    m.UsePDU = 1;
    startModem({QStringLiteral("--fail-every"), QStringLiteral("1")});
    const QVariant id = addRow(QStringLiteral("09171234567"), QStringLiteral("x"));
    EXPECT_EQ(SendQueuedMessages(false, false).failed, 1);
    EXPECT_EQ(remarks(id), QStringLiteral("not able to send"));
    EXPECT_EQ(SendQueuedMessages(false, false).failed, 0); // regular pass leaves it
    EXPECT_EQ(SendQueuedMessages(false, true).failed, 1);
    EXPECT_EQ(remarks(id), QStringLiteral("not able to send,retried."));
    EXPECT_EQ(SendQueuedMessages(false, true).failed, 1);
    EXPECT_EQ(remarks(id), QStringLiteral("not able to send"));
    // A failed row older than yesterday is left alone.
    host().exec(QStringLiteral("update Zarkel.SMSLog set CreateDATE = ?"),
                {QDateTime(clock().now().date().addDays(-2), QTime(0, 0))});
    EXPECT_EQ(SendQueuedMessages(false, true).failed, 0);
}

// Only unsent rows are picked: NULL remarks at any age, empty remarks
// created yesterday or today.
TEST_P(DispatchTest, SelectionPicksOnlyUnsentRows)
{
    m.UsePDU = 1;
    startModem();
    const QString empty = QStringLiteral("");
    addRow(QStringLiteral("09171234567"), QStringLiteral("old-null"), QStringLiteral("System"), {},
           30);
    addRow(QStringLiteral("09171234567"), QStringLiteral("yesterday-empty"),
           QStringLiteral("System"), empty, 1);
    addRow(QStringLiteral("09171234567"), QStringLiteral("old-empty"), QStringLiteral("System"),
           empty, 2);
    addRow(QStringLiteral("09171234567"), QStringLiteral("sent-empty"), QStringLiteral("System"),
           empty, 0, true);
    addRow(QStringLiteral("09171234567"), QStringLiteral("sent-null"), QStringLiteral("System"), {},
           0, true);
    ASSERT_EQ(SendQueuedMessages(false, false).sent, 2);
    EXPECT_EQ(outboxTexts(), (QStringList{QStringLiteral("old-null.by:KORVAN"),
                                          QStringLiteral("yesterday-empty.by:KORVAN")}));
}

// The modem goes away in the middle of a pass, before the phone had the
// second message: the earlier one stays sent, the one in hand and the later
// one wait for the next pass (nothing is failed for the port's sake), and
// the pass ends normally. A row without a number, never taken, is not
// counted among them.
TEST_P(DispatchTest, ModemDroppedMidPass)
{
    m.UsePDU = 1;
    // A PDU-mode message takes two command lines ("AT+CMGF=0", "AT+CMGS=n"; the
    // PDU itself follows the prompt): the 4th is the second message's "AT+CMGS=".
    startModem({QStringLiteral("--drop-at"), QStringLiteral("4")});
    const QVariant a = addRow(QStringLiteral("09171234567"), QStringLiteral("one"));
    const QVariant b = addRow(QStringLiteral("09171234567"), QStringLiteral("two"));
    const QVariant c = addRow(QStringLiteral("09171234567"), QStringLiteral("three"));
    addRow(QStringLiteral("  "), QStringLiteral("nobody"));
    const DispatchResult r = SendQueuedMessages(false, false);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.sent, 1);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.pending, 2);
    EXPECT_TRUE(r.portTrouble);
    EXPECT_EQ(remarks(a), QStringLiteral("sent"));
    EXPECT_EQ(remarks(b), QStringLiteral("<null>"));
    EXPECT_EQ(remarks(c), QStringLiteral("<null>"));
    EXPECT_FALSE(log().contains(QStringLiteral("Error on send messages.")));
}

// A pass started while another waits between text-mode parts does nothing.
TEST_P(DispatchTest, PassesDoNotOverlap)
{
    m.UsePDU = 0;
    startModem();
    dispatch::setTextModePartPause(std::chrono::milliseconds(500));
    addRow(QStringLiteral("09171234567"), QString(200, QLatin1Char('p')));
    DispatchResult inner;
    QTimer::singleShot(100, [&] { inner = SendQueuedMessages(false, false); });
    const DispatchResult outer = SendQueuedMessages(false, false);
    EXPECT_TRUE(inner.skipped);
    EXPECT_EQ(outer.sent, 1);
    EXPECT_EQ(sim->outbox().size(), 2);
}

// Texts the GSM alphabet cannot carry go in UCS-2, cut at 70 / 67 units
// without splitting a character; the phone gets back the exact text in
// both modes. With UseUCS2 0 they go as "?", with a flagged line naming the row.
TEST_P(DispatchTest, UnicodeTextsArriveExactlyInBothModes)
{
    dispatch::setTextModePartPause(std::chrono::milliseconds(0));
    const QString alpha = QString(1, QChar(0x03B1));
    const QStringList texts = {
        QString::fromUtf8("Καλημέρα"),
        QString::fromUtf8("王小明 医生"),
        alpha.repeated(66) + QString::fromUtf8("😀") + QString(10, QChar(0x03B2)),
        QString::fromUtf8("Dr. Núñez: 患者 ok €5 [x]"),
        alpha.repeated(70),
        alpha.repeated(71),
        alpha.repeated(134),
        alpha.repeated(135),
    };
    for (const qint16 mode : {qint16(1), qint16(0)}) {
        SCOPED_TRACE(mode);
        m.UsePDU = mode;
        startModem();
        for (const QString &t : texts)
            addRow(QStringLiteral("222"), t);
        const DispatchResult r = SendQueuedMessages(false, false);
        EXPECT_EQ(r.sent, texts.size());
        const QList<QJsonObject> out = sim->outbox();
        qsizetype at = 0;
        for (const QString &t : texts) {
            SCOPED_TRACE(t.toStdString());
            const MessageParts cut = cutMessage(t, mode);
            ASSERT_TRUE(cut.ucs2);
            QString joined;
            for (qsizetype i = 0; i < cut.parts.size(); ++i, ++at) {
                const QJsonObject o = out.value(at);
                EXPECT_EQ(o.value(QLatin1String("dcs")).toString(), QStringLiteral("ucs2"));
                if (mode == 1 && cut.parts.size() > 1) {
                    EXPECT_EQ(o.value(QLatin1String("part")).toInt(), i + 1);
                    EXPECT_EQ(o.value(QLatin1String("total")).toInt(), cut.parts.size());
                }
                joined += o.value(QLatin1String("text")).toString();
            }
            EXPECT_EQ(joined, composedText(t));
        }
        EXPECT_EQ(at, out.size());
        host().exec(QStringLiteral("delete from Zarkel.SMSLog"), {});
    }

    // UseUCS2 0: the "?" form, and a flagged line naming the row.
    m.UsePDU = 1;
    startModem();
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("UseUCS2"),
                     QStringLiteral("0"));
    const QVariant id = addRow(QStringLiteral("222"), QString::fromUtf8("Καλημέρα"));
    EXPECT_EQ(SendQueuedMessages(false, false).sent, 1);
    ASSERT_EQ(sim->outbox().size(), 1);
    EXPECT_EQ(sim->outbox()[0].value(QLatin1String("text")).toString(), QStringLiteral("????????"));
    EXPECT_TRUE(
        log().containsFlagged(QStringLiteral("Row %1: UseUCS2 is 0, so").arg(id.toString())));
}

ZARKEL_INSTANTIATE_BACKENDS(DispatchTest);

} // namespace
