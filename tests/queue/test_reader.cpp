// The incoming message reader against the modem simulator's inbox, in both
// modes and on both backends.

#include "core/clsthisclass.h"
#include "queue/modemlink.h"
#include "queue/reader.h"
#include "support/simmodem.h"
#include "support/testhost.h"

#include <QTemporaryDir>
#include <QTest>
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

// Every incoming case lands in ReadMessages once, decoded and whole, in
// both modes; nothing is deleted from the phone before it is kept.
TEST_P(ReaderTest, IncomingMessagesAreStoredDecodedAndWhole)
{
    const QString time = QStringLiteral("\"time\": \"2026-12-21T10:15:00+08:00\"");
    const auto entry = [&](const QString &fields) {
        return QStringLiteral("{") + fields + QStringLiteral(", ") + time + QStringLiteral("}");
    };
    // An 8-bit message and one that does not decode, as raw PDUs.
    const QString eightBit = QStringLiteral("0791361907000031040C913619175500000004622112015100"
                                            "2305") +
                             QString::fromLatin1(QByteArray("hello").toHex().toUpper());
    const QString broken = QStringLiteral("07913619070000310400");
    const QStringList inbox = {
        entry(QStringLiteral(R"("text": "Second reply", "from": "+639175550000")")),
        entry(QStringLiteral(R"("text": "from 2870 inside", "from": "+639172870123")")),
        entry(QStringLiteral(R"("text": "balance", "from": "2870")")),
        entry(QStringLiteral(R"("text": "Call me back\nOK\nthanks Dr", "from": "+639171112222")")),
        entry(QStringLiteral(R"("text": "line one\nERROR\nline three", "from": "+639171112222")")),
        entry(QString::fromUtf8(R"("text": "Καλημέρα 👍", "from": "+639171112222")")),
        entry(QStringLiteral(R"("text": "Promo", "from": "GLOBE")")),
        // 16-bit reference, out of order and one part twice.
        entry(QStringLiteral(
            R"("text": "three.", "from": "+639181112222", "ref": 513, "ref16": true, "part": 3, "total": 3)")),
        entry(QStringLiteral(
            R"("text": "one, ", "from": "+639181112222", "ref": 513, "ref16": true, "part": 1, "total": 3)")),
        entry(QStringLiteral(
            R"("text": "one, ", "from": "+639181112222", "ref": 513, "ref16": true, "part": 1, "total": 3)")),
        entry(QStringLiteral(
            R"("text": "two, ", "from": "+639181112222", "ref": 513, "ref16": true, "part": 2, "total": 3)")),
        // 8-bit reference, UCS-2 parts.
        entry(QString::fromUtf8(
            R"("text": "Ωραία ", "from": "+639191112222", "ref": 7, "part": 1, "total": 2, "ucs2": true)")),
        entry(QString::fromUtf8(
            R"("text": "μέρα", "from": "+639191112222", "ref": 7, "part": 2, "total": 2, "ucs2": true)")),
        QStringLiteral(R"({"pdu": "%1"})").arg(eightBit),
        QStringLiteral(R"({"pdu": "%1"})").arg(broken),
    };
    const QStringList texts = {
        QStringLiteral("Second reply"),
        QStringLiteral("from 2870 inside"),
        QStringLiteral("Call me back\nOK\nthanks Dr"),
        QStringLiteral("line one\nERROR\nline three"),
        QString::fromUtf8("Καλημέρα 👍"),
        QStringLiteral("Promo"),
        QStringLiteral("one, two, three."),
        QString::fromUtf8("Ωραία μέρα"),
        QStringLiteral("8-bit data: 68656C6C6F"), // data, not read as Latin-1
        broken,
    };
    for (const qint16 mode : {qint16(1), qint16(0)}) {
        SCOPED_TRACE(mode);
        RecordSet clear;
        host().opentablesql(clear, QStringLiteral("delete from Zarkel.ReadMessages"));
        // The same messages again are new ones only to a workstation that
        // forgot them.
        host().opentablesql(clear, QStringLiteral("delete from Zarkel.ReadMessageKeys"));
        log().clear();
        startModem(mode, {});
        // A service centre number with 0000 in it.
        ASSERT_TRUE(sim->control(QStringLiteral("set smsc +639170000000")));
        for (const QString &e : inbox)
            ASSERT_TRUE(sim->control(QStringLiteral("inbox ") + e)) << sim->error().toStdString();
        ReadPhoneMessages();
        const QList<Stored> rows = stored();
        ASSERT_EQ(rows.size(), texts.size());
        for (qsizetype i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(texts[i].toStdString());
            if (mode == 1 || texts[i] == broken) {
                EXPECT_EQ(rows[i].message, texts[i]);
            } else {
                // Text mode: the entry as text mode lists it, header first.
                EXPECT_TRUE(rows[i].message.endsWith(QStringLiteral("\r\n") + texts[i]))
                    << rows[i].message.toStdString();
                EXPECT_TRUE(rows[i].message.contains(QStringLiteral(",,\"26/12/21,10:15:00+32\"")))
                    << rows[i].message.toStdString();
            }
        }
        EXPECT_TRUE(rows[0].name.startsWith(QStringLiteral("+639175550000 2026-12-21 10:15:00")));
        EXPECT_TRUE(rows[5].name.startsWith(QStringLiteral("GLOBE")));
        EXPECT_TRUE(log().containsFlagged(QStringLiteral("cannot be decoded")));
        EXPECT_TRUE(log().contains(QStringLiteral("was read before: it adds nothing")));
        // The phone is empty; a second reading stores nothing more.
        EXPECT_EQ(log().count(QStringLiteral("deleting..")), inbox.size());
        ReadPhoneMessages();
        EXPECT_EQ(stored().size(), texts.size());
        RecordSet parts;
        ASSERT_TRUE(host().opentablesql(parts, QStringLiteral("select * from "
                                                              "Zarkel.ReadMessageParts")));
        EXPECT_TRUE(parts.eof());
    }
}

// Parts are kept in the database as they come, over several readings; a
// set that stays incomplete is stored after the waiting time with markers.
TEST_P(ReaderTest, LongRepliesAreJoinedAcrossReadingsOrStoredWithMarkers)
{
    const auto part = [](int ref, int n, int total, const QString &text) {
        return QStringLiteral(
                   R"({"text": "%1", "from": "+639171112222", "ref": %2, "part": %3, "total": %4})")
            .arg(text)
            .arg(ref)
            .arg(n)
            .arg(total);
    };
    startModem(1, {part(4, 1, 2, QStringLiteral("first half ")), part(9, 1, 3, QStringLiteral("A")),
                   part(9, 3, 3, QStringLiteral("C"))});
    ReadPhoneMessages();
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_EQ(log().count(QStringLiteral("deleting..")), 3); // kept, so deleted from the phone

    ASSERT_TRUE(sim->control(QStringLiteral("inbox ") + part(4, 2, 2, QStringLiteral("second"))));
    clock().advance(23 * 3600);
    ReadPhoneMessages();
    QList<Stored> rows = stored();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].message, QStringLiteral("first half second"));

    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("LongReplyWaitHours"),
                     QStringLiteral("24"));
    clock().advance(2 * 3600);
    ReadPhoneMessages();
    rows = stored();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].message, QStringLiteral("A[part 2 of 3 missing]C"));
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("stored with 2 of 3 parts")));
    ReadPhoneMessages();
    EXPECT_EQ(stored().size(), 2);
}

// A phone that refuses PDU mode is listed in text mode; the entries are
// stored as they come, and the 2870 rule looks at the header's sender.
TEST_P(ReaderTest, PhoneWithoutPduModeIsListedInTextMode)
{
    startModem(0, {QStringLiteral(R"({"text": "from 2870 inside", "from": "+639172870123"})"),
                   QStringLiteral(R"({"text": "balance", "from": "2870"})")});
    ASSERT_TRUE(sim->control(QStringLiteral("set pdu-mode off")));
    ReadPhoneMessages();
    const QList<Stored> rows = stored();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].message.startsWith(QStringLiteral("1,\"REC UNREAD\",\"+639172870123\"")))
        << rows[0].message.toStdString();
    EXPECT_TRUE(rows[0].message.endsWith(QStringLiteral("from 2870 inside")));
    EXPECT_TRUE(log().containsPlain(QStringLiteral("does not list in PDU mode")));
    EXPECT_EQ(log().count(QStringLiteral("deleting..")), 2);
}

// An SMS-DELIVER part from +639171112222 (concatenation header with an
// 8-bit reference), its user data given as GSM codes or UCS-2 octets.
QString deliverPart(const QByteArray &units, bool ucs2, int ref, int total, int seq)
{
    QByteArray o = QByteArray::fromHex("00440C91361917112222") + char(0) + char(ucs2 ? 8 : 0) +
                   QByteArray::fromHex("62211201510023");
    const QByteArray header{"\x05\x00\x03", 3};
    const QByteArray udh = header + char(ref) + char(total) + char(seq);
    if (ucs2) {
        o += char(udh.size() + units.size());
        o += udh + units;
    } else {
        // The header, one fill bit, then 7 bits a code, least significant first.
        QList<bool> bits;
        for (char b : udh)
            for (int i = 0; i < 8; ++i)
                bits << bool((quint8(b) >> i) & 1);
        bits << false;
        for (char c : units)
            for (int i = 0; i < 7; ++i)
                bits << bool((quint8(c) >> i) & 1);
        QByteArray packed((bits.size() + 7) / 8, 0);
        for (qsizetype i = 0; i < bits.size(); ++i)
            if (bits[i])
                packed[i / 8] = char(quint8(packed[i / 8]) | (1 << (i % 8)));
        o += char(7 + units.size());
        o += packed;
    }
    return QString::fromLatin1(o.toHex().toUpper());
}

// Parts are joined by their user data before decoding: an escape at the end
// of one part with its code in the next gives the character, a surrogate
// pair split across parts the emoji. A part listed again after its set was
// joined, and a message listed again after a crash between storing it and
// deleting it from the phone, store nothing more, however long one waits.
TEST_P(ReaderTest, StoredOnceAndJoinedFromTheUserData)
{
    const QString euro1 = deliverPart(QByteArray("\x61\x62\x1B", 3), false, 11, 2, 1);
    const QString euro2 = deliverPart(QByteArray("\x65\x63", 2), false, 11, 2, 2);
    const QString pair1 = deliverPart(QByteArray::fromHex("0061D83D"), true, 12, 2, 1);
    const QString pair2 = deliverPart(QByteArray::fromHex("DE000062"), true, 12, 2, 2);
    const auto pdu = [](const QString &hex) { return QStringLiteral(R"({"pdu": "%1"})").arg(hex); };
    const QString single = QStringLiteral(
        R"({"text": "single", "from": "+639175550000", "time": "2026-12-21T10:15:00+08:00"})");
    startModem(1, {pdu(euro1), pdu(pair2), pdu(euro2), pdu(pair1), single});
    ReadPhoneMessages();
    QList<Stored> rows = stored();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].message, QString::fromUtf8("ab€c"));
    EXPECT_EQ(rows[1].message, QString::fromUtf8("a😀b"));
    EXPECT_EQ(rows[2].message, QStringLiteral("single"));

    // Listed again: the first part of a joined set, a whole message (the
    // phone kept them: the reader died before AT+CMGD).
    ASSERT_TRUE(sim->control(QStringLiteral("inbox ") + pdu(euro1)));
    ASSERT_TRUE(sim->control(QStringLiteral("inbox ") + pdu(pair2)));
    ASSERT_TRUE(sim->control(QStringLiteral("inbox ") + single));
    log().clear();
    ReadPhoneMessages();
    EXPECT_EQ(log().count(QStringLiteral("deleting..")), 3);
    EXPECT_EQ(log().count(QStringLiteral("was read before: it adds nothing")), 2);
    EXPECT_TRUE(log().contains(QStringLiteral("was stored before (listed again)")));
    clock().advance(25 * 3600); // past the wait for missing parts
    ReadPhoneMessages();
    EXPECT_EQ(stored().size(), 3);
    RecordSet parts;
    ASSERT_TRUE(
        host().opentablesql(parts, QStringLiteral("select * from Zarkel.ReadMessageParts")));
    EXPECT_TRUE(parts.eof());
}

// A phone that hands messages over (+CMT) instead of storing them: each is
// stored once from the connection, in both modes, whether it came between
// commands or in the middle of a reply.
TEST_P(ReaderTest, MessagesHandedOverAsCmtAreStored)
{
    for (const bool pdu : {true, false}) {
        SCOPED_TRACE(pdu ? "PDU mode" : "text mode");
        startModem(pdu ? 1 : 0, {});
        ASSERT_TRUE(sim->control(QStringLiteral("set direct-delivery on")));
        ModemConnection &c = modemLink();
        c.holdPortOpen(true);
        ASSERT_TRUE(c.OpenPort());
        QString reply;
        ASSERT_TRUE(
            c.SendCommand(pdu ? QStringLiteral("AT+CMGF=0") : QStringLiteral("AT+CMGF=1"), reply));
        const int before = int(stored().size());
        ASSERT_TRUE(sim->control(
            QStringLiteral(R"(inbox {"text": "Handed over OK", "from": "+639171112222"})")));
        for (int i = 0; i < 100 && !c.hasDeliveries(); ++i)
            QTest::qWait(20);
        c.holdPortOpen(false);
        ReadPhoneMessages();
        const QList<Stored> rows = stored();
        ASSERT_EQ(rows.size(), before + 1);
        EXPECT_TRUE(rows.last().message.endsWith(QStringLiteral("Handed over OK")))
            << rows.last().message.toStdString();
        EXPECT_TRUE(rows.last().name.startsWith(QStringLiteral("+639171112222")))
            << rows.last().name.toStdString();
        ReadPhoneMessages();
        EXPECT_EQ(stored().size(), before + 1);
        c.ClosePort();
        sim.reset();
    }
}

ZARKEL_INSTANTIATE_BACKENDS(ReaderTest);

TEST(ReaderRules, TextOfMessagesAndParts)
{
    EXPECT_TRUE(reader::IsServiceSender(QStringLiteral("2870")));
    EXPECT_FALSE(reader::IsServiceSender(QStringLiteral("+639172870123")));
    // Parts that came as text only, in any order, one twice, one missing.
    auto part = [](int number, const char *text) {
        sms::JoinPart p;
        p.number = number;
        p.text = QString::fromLatin1(text);
        p.hasUnits = false;
        return p;
    };
    EXPECT_EQ(sms::joinParts({part(2, "b"), part(1, "a"), part(2, "b")}, 3),
              QStringLiteral("ab[part 3 of 3 missing]"));
    // 8-bit data is data: its hex, flagged, whatever its octets.
    sms::DecodedPdu pdu;
    pdu.alphabet = sms::Alphabet::EightBit;
    pdu.payload = QByteArray("caf\xe9");
    pdu.text = QStringLiteral("636166E9");
    EXPECT_EQ(reader::MessageText(pdu), QStringLiteral("8-bit data: 636166E9"));
    pdu.payload = QByteArray("\x01\x02", 2);
    pdu.text = QStringLiteral("0102");
    EXPECT_EQ(reader::MessageText(pdu), QStringLiteral("8-bit data: 0102"));
}

} // namespace

namespace {

class ReaderLong : public ReaderTest {};

// An entry longer than the Message column is stored whole in WholeMessage,
// its first 500 characters in Message (as earlier versions show it); on a
// database of version 12 it is stored cut, logged, and deleted like the
// others, so later messages are still read.
TEST_P(ReaderLong, EntryLongerThanTheColumnIsStoredWholeBesideIt)
{
    // A reply of 4 parts, 612 characters.
    QStringList parts;
    QString longText;
    for (int k = 1; k <= 4; ++k) {
        const QString t(153, QLatin1Char(char('a' + k)));
        longText += t;
        parts << QStringLiteral(
                     R"({"text": "%1", "from": "+639171112222", "ref": 5, "part": %2, "total": 4})")
                     .arg(t)
                     .arg(k);
    }
    startModem(1, parts + QStringList{QStringLiteral(R"({"text": "after"})")});
    ReadPhoneMessages();
    QList<Stored> rows = stored();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].message, longText.left(500));
    EXPECT_TRUE(rows[1].message.contains(QStringLiteral("after")));
    RecordSet whole;
    ASSERT_TRUE(host().opentablesql(
        whole, QStringLiteral("select WholeMessage from Zarkel.ReadMessages order by ID")));
    EXPECT_EQ(whole.field(QStringLiteral("WholeMessage")), longText);
    whole.close();
    EXPECT_FALSE(log().contains(QStringLiteral("stored cut to fit")));
    EXPECT_EQ(log().count(QStringLiteral("deleting..")), 5);

    // Version 12: no WholeMessage, no keys.
    RecordSet drop;
    host().opentablesql(drop, QStringLiteral("drop table Zarkel.ReadMessageKeys"));
    host().opentablesql(drop, QStringLiteral("delete from Zarkel.ReadMessages"));
    host().opentablesql(drop,
                        QStringLiteral("alter table Zarkel.ReadMessages drop column WholeMessage"));
    for (const QString &part : parts)
        ASSERT_TRUE(sim->control(
            QStringLiteral("inbox ") +
            QString(part).replace(QStringLiteral("\"ref\": 5"), QStringLiteral("\"ref\": 6"))));
    ReadPhoneMessages();
    rows = stored();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].message.size(), 500);
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("stored cut to fit")));
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("run zarkel convert")));
    // Said once, not at every reading.
    ASSERT_TRUE(sim->control(QStringLiteral(R"(inbox {"text": "later"})")));
    ReadPhoneMessages();
    ReadPhoneMessages();
    EXPECT_EQ(stored().size(), 2);
    EXPECT_EQ(log().count(QStringLiteral("run zarkel convert")), 1);
}

ZARKEL_INSTANTIATE_BACKENDS(ReaderLong);

} // namespace
