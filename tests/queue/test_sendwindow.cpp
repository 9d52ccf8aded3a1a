// The send window's logic: its countdowns on the host clock, the passes it
// starts, and the passes it refuses to overlap. Against the modem simulator.

#include "core/clsthisclass.h"
#include "modem/modemhealth.h"
#include "queue/dispatch.h"
#include "queue/modemlink.h"
#include "queue/sendwindow.h"
#include "support/simmodem.h"
#include "support/testhost.h"
#include "support/wait.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace zarkel;

namespace {

class SendWindowTest : public test::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        if (IsSkipped())
            return;
        m.program = &host();
        m.MakeDB();
        m.UseOnlyNumbersStartWith = QStringLiteral("917");
        sim =
            std::make_unique<test::SimModem>(QStringList{}, link.filePath(QStringLiteral("modem")));
        ASSERT_TRUE(sim->start()) << sim->error().toStdString();
        option(QStringLiteral("ModemDevice"), sim->device());
        option(QStringLiteral("ModemWaitforOk"), QStringLiteral("1"));
        option(QStringLiteral("SendIntervalMins"), QStringLiteral("5"));
        modemLink().loadSettings();
    }
    void TearDown() override
    {
        dispatch::setTextModePartPause(std::chrono::milliseconds(3000));
        HostTest::TearDown();
    }
    void option(const QString &key, const QString &value)
    {
        host().SaveValue(QStringLiteral("ZarkelOptions"), key, value);
    }
    void addRow(const QString &number, const QString &text, const QVariant &remarks = {})
    {
        host().exec(QStringLiteral("insert into Zarkel.SMSLog (ToNumber, SMSText, MessageTypeTPX, "
                                   "SendRemarks, CreateDATE, SMSServerRecID) values (?, ?, "
                                   "'System', ?, ?, 0)"),
                    {number, text, remarks, QDateTime(host().now().date(), QTime(0, 0))});
    }
    // The passes run so far: (resendFailed, read) pairs.
    QList<QPair<bool, bool>> passes(const QSignalSpy &spy)
    {
        QList<QPair<bool, bool>> out;
        for (const QList<QVariant> &args : spy)
            out.append({args.at(0).toBool(), args.at(1).toBool()});
        return out;
    }

    // The texts in ReadMessages, oldest first.
    QStringList storedMessages()
    {
        RecordSet rs;
        EXPECT_TRUE(host().opentablesql(
            rs, QStringLiteral("select Message from Zarkel.ReadMessages order by ID")));
        QStringList out;
        for (; !rs.eof(); rs.moveNext()) {
            // The text after the header line the phone lists the entry with.
            const QString message = rs.field(QStringLiteral("Message"));
            out << message.mid(message.indexOf(QLatin1Char('\n')) + 1);
        }
        return out;
    }

    clsThisClass m;
    QTemporaryDir link; // the simulator's device link, never reused by another
    std::unique_ptr<test::SimModem> sim;
};

TEST_P(SendWindowTest, CountdownsRunAtTheIntervalAndThreeTimesIt)
{
    SendWindowLogic w;
    QSignalSpy spy(&w, &SendWindowLogic::passFinished);
    w.load();
    EXPECT_EQ(w.secsLeft(), 300);
    EXPECT_EQ(w.secsLeftFailed(), 900);
    EXPECT_TRUE(w.timer().isActive());
    EXPECT_EQ(w.timer().interval(), 1000);

    clock().advance(299);
    w.tick();
    EXPECT_EQ(w.secsLeft(), 1);
    EXPECT_EQ(spy.count(), 0);
    clock().advance(1);
    w.tick();
    EXPECT_EQ(passes(spy), (QList<QPair<bool, bool>>{{false, true}}));
    EXPECT_EQ(w.lastSend(), clock().now());
    EXPECT_EQ(w.secsLeftFailed(), 600);

    clock().advance(300);
    w.tick();
    clock().advance(300);
    w.tick(); // 900 s after load: a regular pass, then the resend
    EXPECT_EQ(passes(spy), (QList<QPair<bool, bool>>{
                               {false, true}, {false, true}, {false, true}, {true, false}}));
    EXPECT_EQ(w.lastSendFailed(), clock().now());
}

TEST_P(SendWindowTest, IntervalOption)
{
    struct Case {
        const char *stored;
        double minutes;
    };
    for (const Case c : {Case{".5", 0.5}, Case{"0", 5}, Case{"", 5}, Case{"2 minutes", 2}}) {
        SCOPED_TRACE(c.stored);
        option(QStringLiteral("SendIntervalMins"), QString::fromLatin1(c.stored));
        SendWindowLogic w;
        w.load();
        EXPECT_EQ(m.SendIntervalMins, c.minutes);
        EXPECT_EQ(w.secsLeft(), c.minutes * 60);
        w.unload();
    }
}

TEST_P(SendWindowTest, AllowAllProvidersReachesBothPasses)
{
    addRow(QStringLiteral("09181234567"), QStringLiteral("new"));
    addRow(QStringLiteral("09181234567"), QStringLiteral("failed"),
           QStringLiteral("not able to send"));
    SendWindowLogic w;
    w.load();
    w.setAllowAllProviders(true);
    clock().advance(900);
    w.tick();
    QStringList texts;
    for (const QJsonObject &o : sim->outbox())
        texts << o.value(QLatin1String("text")).toString();
    EXPECT_EQ(texts,
              (QStringList{QStringLiteral("new.by:KORVAN"), QStringLiteral("failed.by:KORVAN")}));
}

TEST_P(SendWindowTest, ResendFailedTodayRestartsOnlyTheRegularCountdown)
{
    SendWindowLogic w;
    QSignalSpy spy(&w, &SendWindowLogic::passFinished);
    w.load();
    const QDateTime loaded = clock().now();
    clock().advance(100);
    w.resendFailedToday();
    EXPECT_EQ(passes(spy), (QList<QPair<bool, bool>>{{true, true}}));
    EXPECT_EQ(w.lastSend(), clock().now());
    EXPECT_EQ(w.lastSendFailed(), loaded);
    EXPECT_TRUE(w.timer().isActive());
    w.sendNow();
    EXPECT_EQ(passes(spy).last(), qMakePair(false, true));
}

// Ticks and clicks that arrive while the window's pass waits between
// text-mode parts are ignored: one pass, each part sent once.
TEST_P(SendWindowTest, NothingStartsWhileAPassRuns)
{
    m.UsePDU = 0;
    dispatch::setTextModePartPause(std::chrono::milliseconds(400));
    addRow(QStringLiteral("09171234567"), QString(300, QLatin1Char('w')));
    SendWindowLogic w;
    QSignalSpy spy(&w, &SendWindowLogic::passFinished);
    QSignalSpy busy(&w, &SendWindowLogic::busyChanged);
    w.load();
    clock().advance(300);
    QTimer::singleShot(100, &w, [&] {
        EXPECT_TRUE(w.busy());
        clock().advance(300);
        w.tick();
        w.sendNow();
        w.resendFailedToday();
    });
    w.tick();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(sim->outbox().size(), 2);
    EXPECT_EQ(busy.count(), 2); // on, then off once
    EXPECT_FALSE(w.busy());
}

// An error the reader lets through is reported, and the countdowns go on.
TEST_P(SendWindowTest, ReaderErrorIsReportedAndTheWindowGoesOn)
{
    ASSERT_TRUE(sim->control(QStringLiteral(R"(inbox {"text": "hello"})")));
    host().exec(QStringLiteral("drop table Zarkel.ReadMessages"));
    SendWindowLogic w;
    QSignalSpy errors(&w, &SendWindowLogic::errorOccurred);
    w.load();
    w.sendNow();
    EXPECT_EQ(errors.count(), 1);
    EXPECT_TRUE(log().containsFlagged(QStringLiteral("Error reading messages - ")));
    EXPECT_TRUE(w.timer().isActive());
    EXPECT_FALSE(w.busy());
}

// Stopping during a long text-mode message: the part in hand goes out, the
// row keeps how far it got, and the next pass sends only the rest.
TEST_P(SendWindowTest, StoppingEndsThePassAfterThePartInHand)
{
    m.UsePDU = 0;
    dispatch::setTextModePartPause(std::chrono::milliseconds(2000));
    addRow(QStringLiteral("09171234567"), QString(400, QLatin1Char('a'))); // 3 parts
    addRow(QStringLiteral("09171234567"), QStringLiteral("second"));
    SendWindowLogic w;
    w.load();
    QElapsedTimer t;
    t.start();
    QTimer::singleShot(300, &w, [&] { w.stop(); });
    w.sendNow();
    EXPECT_LT(t.elapsed(), 1500); // the pause after the first part was cut short
    EXPECT_EQ(sim->outbox().size(), 1);
    EXPECT_FALSE(w.timer().isActive());
    EXPECT_FALSE(log().contains(QStringLiteral("Reading messages...")));

    dispatch::setTextModePartPause(std::chrono::milliseconds(10));
    const DispatchResult r = SendQueuedMessages(false, false);
    EXPECT_EQ(r.sent, 2);
    QStringList texts;
    for (const QJsonObject &o : sim->outbox())
        texts << o.value(QLatin1String("text")).toString();
    ASSERT_EQ(texts.size(), 4); // parts 2 and 3, then the second row: nothing twice
    EXPECT_EQ((texts[0] + texts[1] + texts[2]).size(), 400 + 10);
    EXPECT_EQ(texts[3], QStringLiteral("second.by:KORVAN"));
}

// A SIM that needs its PIN, then a phone off the network: said once each in
// the log, nothing sent into them, and sending again once the phone is back.
TEST_P(SendWindowTest, PhoneThatCannotSendGetsNothingUntilItCan)
{
    addRow(QStringLiteral("09171234567"), QStringLiteral("waits"));
    ASSERT_TRUE(sim->control(QStringLiteral("set pin 1234")));
    SendWindowLogic w;
    QSignalSpy spy(&w, &SendWindowLogic::passFinished);
    w.load();
    w.tick(); // the first tick asks the phone
    EXPECT_EQ(w.health().sim, QStringLiteral("SIM PIN"));
    EXPECT_TRUE(w.sendingHeld());
    const QString pinLine = QStringLiteral(
        "The SIM card in the modem needs its PIN; nothing is sent until it is entered.");
    EXPECT_EQ(log().count(pinLine), 1);
    for (int i = 0; i < 2; ++i) {
        clock().advance(300);
        w.tick();
    }
    EXPECT_EQ(passes(spy), (QList<QPair<bool, bool>>{{false, false}, {false, false}}));
    EXPECT_TRUE(sim->outbox().isEmpty());
    EXPECT_EQ(log().count(pinLine), 1);
    // What `zarkel status` reads.
    EXPECT_EQ(savedModemHealth(m).sim, QStringLiteral("SIM PIN"));

    ASSERT_TRUE(sim->control(QStringLiteral("set pin")));
    ASSERT_TRUE(sim->control(QStringLiteral("set registration searching")));
    clock().advance(300);
    w.tick();
    const QString netLine = QStringLiteral("The modem is not registered on a mobile network "
                                           "(searching for a network); nothing is sent until it "
                                           "is.");
    EXPECT_EQ(log().count(netLine), 1);
    // The regular pass reads the inbox (no network needed), then the resend
    // pass of the same tick sends nothing either.
    EXPECT_EQ(passes(spy).mid(2), (QList<QPair<bool, bool>>{{false, true}, {true, false}}));
    EXPECT_TRUE(sim->outbox().isEmpty());

    ASSERT_TRUE(sim->control(QStringLiteral("set registration home")));
    clock().advance(300);
    w.tick();
    ASSERT_EQ(sim->outbox().size(), 1);
    EXPECT_EQ(sim->outbox()[0].value(QLatin1String("text")).toString(),
              QStringLiteral("waits.by:KORVAN"));
    EXPECT_TRUE(log().contains(QStringLiteral("The modem can send: SIM ready, home network "
                                              "(SIMNET), signal 20 of 31 (good).")));
    EXPECT_EQ(savedModemHealth(m).registration, 1);
}

// Health questions come only between exchanges, never inside a send.
TEST_P(SendWindowTest, HealthChecksNeverInterleaveWithASend)
{
    sim.reset();
    sim = std::make_unique<test::SimModem>(
        QStringList{QStringLiteral("-v"), QStringLiteral("--send-delay"), QStringLiteral("0.3")},
        link.filePath(QStringLiteral("modem")));
    ASSERT_TRUE(sim->start()) << sim->error().toStdString();
    for (int i = 0; i < 3; ++i)
        addRow(QStringLiteral("09171234567"), QStringLiteral("row %1").arg(i));
    SendWindowLogic w;
    w.setHealthInterval(0); // due at every tick
    w.load();
    clock().advance(300);
    // Ticks while the pass waits for the network: each must be ignored.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &w, [&] { w.tick(); });
    ticker.start(50);
    w.tick();
    ticker.stop();
    ASSERT_EQ(sim->outbox().size(), 3);

    bool inSend = false;
    int healthQuestions = 0;
    for (const QString &line : sim->stderrText().split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("<< AT+CMGS")))
            inSend = true;
        else if (line.contains(QLatin1String(">> +CMGS")) || line.contains(QLatin1String("ERROR")))
            inSend = false;
        if (line.contains(QLatin1String("<< AT+CPIN?")) ||
            line.contains(QLatin1String("<< AT+CSQ"))) {
            ++healthQuestions;
            EXPECT_FALSE(inSend) << "asked inside a send: " << line.toStdString();
        }
    }
    EXPECT_EQ(healthQuestions, 2); // the first tick's check: AT+CPIN? and AT+CSQ once each
}

// A message the phone announces while the window idles is read at once,
// long before the interval, in both modes; the port stays open meanwhile.
TEST_P(SendWindowTest, MessageIsReadWhenThePhoneAnnouncesIt)
{
    for (const int pdu : {1, 0}) {
        SCOPED_TRACE(pdu ? "PDU mode" : "text mode");
        m.UsePDU = pdu;
        host().exec(QStringLiteral("delete from Zarkel.ReadMessages"));
        option(QStringLiteral("SendIntervalMins"), QStringLiteral("60"));
        SendWindowLogic w;
        QSignalSpy passes(&w, &SendWindowLogic::passFinished);
        QSignalSpy arrivals(&w, &SendWindowLogic::arrivalsRead);
        w.load();
        w.tick(); // the first tick asks the phone to announce
        ASSERT_TRUE(w.listening());
        const QString text = QStringLiteral("arrived in mode %1").arg(pdu);
        ASSERT_TRUE(sim->control(QStringLiteral(R"(inbox {"text": "%1"})").arg(text)));
        ZARKEL_WAIT_EQ(storedMessages(), QStringList{text}, 20000);
        EXPECT_EQ(passes.count(), 0); // no interval pass: the announcement read it
        EXPECT_EQ(arrivals.count(), 1);
        EXPECT_TRUE(modemLink().isOpen());
        w.unload();
        EXPECT_FALSE(modemLink().isOpen());
    }
}

// A phone that floods announcements of nothing is listed a few times, not
// once an announcement; a message that then arrives is still read.
TEST_P(SendWindowTest, AnnouncementFloodGivesFewReadings)
{
    option(QStringLiteral("SendIntervalMins"), QStringLiteral("60"));
    SendWindowLogic w;
    QSignalSpy arrivals(&w, &SendWindowLogic::arrivalsRead);
    w.load();
    w.tick();
    ASSERT_TRUE(w.listening());
    ASSERT_TRUE(sim->control(QStringLiteral("flood 20000")));
    QTest::qWait(2500);
    EXPECT_GE(arrivals.count(), 1);
    EXPECT_LE(arrivals.count(), 3);
    ASSERT_TRUE(sim->control(QStringLiteral(R"(inbox {"text": "after the flood"})")));
    ZARKEL_WAIT_EQ(storedMessages(), QStringList{QStringLiteral("after the flood")}, 20000);
    EXPECT_LE(arrivals.count(), 6);
    w.unload();
}

// One announced during a pass (here while a message waits for the network)
// never interleaves a command with the send: it is read right after the pass.
TEST_P(SendWindowTest, AnnouncementDuringAPassIsReadAfterIt)
{
    sim.reset();
    sim = std::make_unique<test::SimModem>(
        QStringList{QStringLiteral("-v"), QStringLiteral("--send-delay"), QStringLiteral("0.5")},
        link.filePath(QStringLiteral("modem")));
    ASSERT_TRUE(sim->start()) << sim->error().toStdString();
    addRow(QStringLiteral("09171234567"), QStringLiteral("outgoing"));
    SendWindowLogic w;
    QStringList events;
    QObject::connect(&w, &SendWindowLogic::passFinished, [&] { events << QStringLiteral("pass"); });
    QObject::connect(&w, &SendWindowLogic::arrivalsRead,
                     [&] { events << QStringLiteral("arrival"); });
    w.load();
    w.tick();
    ASSERT_TRUE(w.listening());
    bool injected = false;
    QObject::connect(&modemLink(), &ModemConnection::busyChanged, &w, [&](bool busy) {
        if (busy && !injected && sim->stderrText().contains(QLatin1String("<< AT+CMGS"))) {
            injected = true;
            sim->control(QStringLiteral(R"(inbox {"text": "during the send"})"));
        }
    });
    clock().advance(300);
    w.tick();
    ZARKEL_WAIT_FOR(events.contains(QStringLiteral("arrival")), 20000);
    EXPECT_EQ(events.value(0), QStringLiteral("pass"));
    EXPECT_EQ(sim->outbox().size(), 1);
    EXPECT_EQ(storedMessages(), QStringList{QStringLiteral("during the send")});
    w.unload();
    ASSERT_TRUE(injected);
    bool inSend = false;
    for (const QString &line : sim->stderrText().split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("<< AT+CMGS"))) {
            inSend = true;
        } else if (line.contains(QLatin1String(">> +CMGS"))) {
            inSend = false;
        } else if (line.contains(QLatin1String("<< ")) &&
                   !line.contains(QLatin1String("<< message"))) {
            EXPECT_FALSE(inSend) << "written inside a send: " << line.toStdString();
        }
    }
}

// With ReadOnArrival 0, or a phone that refuses AT+CNMI (said once in the
// log), the port is closed between passes: a new message waits for the
// interval.
TEST_P(SendWindowTest, WithoutAnnouncementsMessagesAreReadAtTheInterval)
{
    struct Case {
        const char *name;
        QString readOnArrival;
        QStringList simArgs;
        bool refusalLogged;
    };
    const Case cases[] = {
        {"ReadOnArrival 0", QStringLiteral("0"), {}, false},
        {"AT+CNMI refused", QString(), {QStringLiteral("--cnmi"), QStringLiteral("off")}, true},
    };
    const QString refused = QStringLiteral("The phone does not announce new messages");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host().exec(QStringLiteral("delete from Zarkel.ReadMessages"));
        option(QStringLiteral("ReadOnArrival"), c.readOnArrival);
        sim.reset();
        sim = std::make_unique<test::SimModem>(c.simArgs, link.filePath(QStringLiteral("modem")));
        ASSERT_TRUE(sim->start()) << sim->error().toStdString();
        SendWindowLogic w;
        QSignalSpy passes(&w, &SendWindowLogic::passFinished);
        w.load();
        w.tick();
        EXPECT_FALSE(w.listening());
        EXPECT_FALSE(modemLink().isOpen());
        ASSERT_TRUE(sim->control(QStringLiteral(R"(inbox {"text": "at the interval"})")));
        clock().advance(300);
        w.tick();
        EXPECT_EQ(passes.count(), 1);
        EXPECT_EQ(storedMessages(), QStringList{QStringLiteral("at the interval")});
        EXPECT_FALSE(modemLink().isOpen());
        EXPECT_EQ(log().count(refused), c.refusalLogged ? 1 : 0);
    }
}

ZARKEL_INSTANTIATE_BACKENDS(SendWindowTest);

} // namespace
