// The modem window and the modem test console on the offscreen desktop,
// talking to the modem simulator.

#include "modem/modemconnection.h"
#include "modem/modemconsole.h"
#include "support/simmodem.h"
#include "support/wait.h"
#include "ui/frmModemTest.h"
#include "ui/frmSendSMS.h"
#include "ui/frmSendSMSWindow.h"
#include "windowtest.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

using namespace zarkel;
using namespace zarkel::test;

namespace {

class ModemWindows : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(sim.start()) << sim.error().toStdString();
        const QString section = QStringLiteral("ZarkelOptions");
        host().SaveValue(section, QStringLiteral("ModemDevice"), sim.device());
        host().SaveValue(section, QStringLiteral("ModemWaitforOK"), QStringLiteral("1"));
    }

    // Two pending messages, "First" and "Second", to one number.
    void queueFirstAndSecond()
    {
        for (const char *text : {"First", "Second"})
            insert(QStringLiteral("Zarkel.SMSLog"),
                   {{QStringLiteral("ToUserID"), QStringLiteral("u")},
                    {QStringLiteral("ToNumber"), QStringLiteral("09171234567")},
                    {QStringLiteral("SMSText"), QString::fromLatin1(text)},
                    {QStringLiteral("MessageTypeTPX"), QStringLiteral("System")},
                    {QStringLiteral("CreateDATE"), QDateTime(clock().now().date(), QTime(0, 0))}});
    }

    SimModem sim;
};

TEST_P(ModemWindows, ModemWindowTestsThePhoneAndSends)
{
    windows().showModem();
    ui::frmSendSMS &w = windows().modem();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Send SMS"));
    EXPECT_EQ(child<QPushButton>(w, "cmdTest")->text(), QStringLiteral("&Test SMS"));
    EXPECT_EQ(child<QLabel>(w, "Label1")->text(), QStringLiteral("To:"));
    auto *txtLog = child<QPlainTextEdit>(w, "txtLog");
    auto *txtIN = child<QPlainTextEdit>(w, "txtIN");
    ASSERT_TRUE(txtLog && txtIN);

    click(w, "cmdTest");
    EXPECT_TRUE(txtLog->toPlainText().contains(QStringLiteral("AT")));
    EXPECT_TRUE(txtIN->toPlainText().contains(QStringLiteral("OK")));

    child<QLineEdit>(w, "txtNumber")->setText(QStringLiteral("+639171234567"));
    child<QPlainTextEdit>(w, "txtMessage")->setPlainText(QStringLiteral("From the window"));
    click(w, "btnSend");
    ASSERT_EQ(sim.outbox().size(), 1);
    EXPECT_EQ(sim.outbox()[0].value(QLatin1String("text")).toString(),
              QStringLiteral("From the window"));
    EXPECT_TRUE(txtLog->toPlainText().startsWith(QStringLiteral("Sending..")));
    EXPECT_TRUE(child<QPushButton>(w, "btnSend")->isEnabled());

    // Dispatch sends through the same connection: the window shows it.
    QString number = QStringLiteral("+639170000001"), text = QStringLiteral("From dispatch");
    EXPECT_TRUE(mod().modem().SendSMS(number, text));
    EXPECT_EQ(child<QLineEdit>(w, "txtNumber")->text(), number);
    EXPECT_EQ(child<QPlainTextEdit>(w, "txtMessage")->toPlainText(), text);
}

// What dispatch sent last (a patient's notice) is not in the modem window
// the next person opens, nor sent again by its Send; both windows close
// with a Close button.
TEST_P(ModemWindows, ModemWindowOpensEmptyAfterDispatch)
{
    mod().UsePDU = 0; // text mode: the text itself goes through the log
    QString number = QStringLiteral("+639170000001"),
            text = QStringLiteral("Reyes, Ana admitted to room 301");
    ASSERT_TRUE(mod().modem().SendSMS(number, text));
    windows().showModem();
    QPointer<ui::frmSendSMS> w = &windows().modem();
    EXPECT_EQ(child<QLineEdit>(*w, "txtNumber")->text(), QString());
    EXPECT_EQ(child<QPlainTextEdit>(*w, "txtMessage")->toPlainText(), QString());
    EXPECT_FALSE(
        child<QPlainTextEdit>(*w, "txtLog")->toPlainText().contains(QStringLiteral("Reyes")));
    EXPECT_EQ(mod().modemConsole().message(), QString());
    click(*w, "btnSend");
    EXPECT_EQ(sim.outbox().size(), 1);
    click(*w, "cmdClose");
    ZARKEL_WAIT_FOR(w.isNull(), 5000);

    windows().showModemTest();
    QPointer<ui::frmModemTest> t = &windows().modemTest();
    click(*t, "cmdClose");
    ZARKEL_WAIT_FOR(t.isNull(), 5000);
}

TEST_P(ModemWindows, ConsoleSendsTheCommandLineAsTyped)
{
    windows().showModemTest();
    ui::frmModemTest &w = windows().modemTest();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Modem Test"));
    EXPECT_EQ(child<QPushButton>(w, "btnSend")->text(), QStringLiteral("Go"));
    child<QLineEdit>(w, "txtMessage")->setText(QStringLiteral("AT+CSQ"));
    click(w, "btnSend");
    EXPECT_TRUE(
        child<QPlainTextEdit>(w, "txtLog")->toPlainText().contains(QStringLiteral("AT+CSQ")));
    EXPECT_TRUE(
        child<QPlainTextEdit>(w, "txtIN")->toPlainText().contains(QStringLiteral("+CSQ: 20,99")));
    EXPECT_FALSE(w.connection().isOpen());

    click(w, "cmdDial");
    EXPECT_EQ(child<QLineEdit>(w, "txtMessage")->text(), QStringLiteral("ATDT "));
}

TEST_P(ModemWindows, MissingDeviceIsLoggedAndTheWindowGoesOn)
{
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ModemDevice"),
                     sim.dir() + QStringLiteral("/nothing-here"));
    windows().showModem();
    ui::frmSendSMS &w = windows().modem();
    child<QLineEdit>(w, "txtNumber")->setText(QStringLiteral("+639171234567"));
    click(w, "btnSend");
    EXPECT_TRUE(log().containsPlain(QStringLiteral("nothing-here")));
    EXPECT_TRUE(child<QPushButton>(w, "btnSend")->isEnabled());
    EXPECT_TRUE(sim.outbox().isEmpty());
}

// A silent phone keeps a command waiting for its reply. Closing the window
// meanwhile must not delete it (and the console's own connection) under the
// wait: the console ends its wait by closing its port, the modem window
// waits for its reply time-out; either goes once its command has returned.
TEST_P(ModemWindows, ClosingWhileACommandWaitsForThePhone)
{
    ASSERT_TRUE(sim.control(QStringLiteral("set silence all"))) << sim.error().toStdString();
    for (const bool console : {true, false}) {
        SCOPED_TRACE(console ? "frmModemTest" : "frmSendSMS");
        QPointer<ui::ModuleWindow> w;
        if (console) {
            windows().showModemTest();
            ui::frmModemTest &t = windows().modemTest();
            // Long enough to tell a wait ended by closing from one that ran out.
            t.connection().setReplyTimeout(3000);
            child<QLineEdit>(t, "txtMessage")->setText(QStringLiteral("AT+CSQ"));
            w = &t;
        } else {
            windows().showModem();
            ui::frmSendSMS &m = windows().modem();
            m.connection().setReplyTimeout(300);
            child<QLineEdit>(m, "txtNumber")->setText(QStringLiteral("+639171234567"));
            child<QPlainTextEdit>(m, "txtMessage")->setPlainText(QStringLiteral("Hello"));
            w = &m;
        }
        // Closed while the command is waiting for the phone.
        QTimer::singleShot(100, w.data(), [w] { w->close(); });
        QElapsedTimer waited;
        waited.start();
        click(*w, "btnSend");
        ASSERT_FALSE(w.isNull()) << "deleted while its command was running";
        EXPECT_FALSE(w->isVisible());
        if (console) { // no send window holds the port: closing it ended the wait
            EXPECT_LT(waited.elapsed(), 2500);
        }
        ZARKEL_WAIT_FOR(w.isNull(), 5000);
        EXPECT_TRUE(sim.outbox().isEmpty());
    }
    // The module's connection goes on working for the next window.
    ASSERT_TRUE(sim.control(QStringLiteral("set silence none"))) << sim.error().toStdString();
    windows().showModem();
    click(windows().modem(), "cmdTest");
    EXPECT_TRUE(child<QPlainTextEdit>(windows().modem(), "txtIN")
                    ->toPlainText()
                    .contains(QStringLiteral("OK")));
}

// The send window closed while its pass waits for the phone: the pass
// ends after the message in hand, and the window goes afterwards.
TEST_P(ModemWindows, ClosingTheSendWindowDuringAPass)
{
    ASSERT_TRUE(sim.control(QStringLiteral("set send-delay 1"))) << sim.error().toStdString();
    mod().UseOnlyNumbersStartWith = QStringLiteral("917");
    queueFirstAndSecond();
    windows().showSendWindow(false);
    QPointer<ui::frmSendSMSWindow> w = &windows().sendWindow();
    QTimer::singleShot(100, w.data(), [w] { w->close(); });
    click(*w, "cmdSendNow");
    ASSERT_FALSE(w.isNull()) << "deleted while its pass was running";
    EXPECT_FALSE(w->isVisible());
    ZARKEL_WAIT_FOR(w.isNull(), 5000);
    EXPECT_EQ(sim.outbox().size(), 1);
    EXPECT_EQ(rows(QStringLiteral("select SMSText from Zarkel.SMSLog where SentDATE is null"),
                   {QStringLiteral("SMSText")}),
              QStringList{QStringLiteral("Second")});
}

// The modem test console beside an open send window: one connection to the
// phone. Between passes a command goes through the port the send window
// keeps open (and leaves it open); during a pass it waits, the console says
// why, and it runs once the pass is over.
TEST_P(ModemWindows, ConsoleBesideARunningSendWindow)
{
    ASSERT_TRUE(sim.control(QStringLiteral("set send-delay 1"))) << sim.error().toStdString();
    mod().UseOnlyNumbersStartWith = QStringLiteral("917");
    windows().showSendWindow(false);
    QPointer<ui::frmSendSMSWindow> send = &windows().sendWindow();
    send->logic().tick(); // opens the port and asks the phone to announce arrivals
    ASSERT_TRUE(send->logic().listening());

    windows().showModemTest();
    ui::frmModemTest &t = windows().modemTest();
    auto *in = child<QPlainTextEdit>(t, "txtIN");
    auto *line = child<QLabel>(t, "lblMessageLine");
    child<QLineEdit>(t, "txtMessage")->setText(QStringLiteral("AT+CSQ"));
    click(t, "btnSend");
    EXPECT_TRUE(in->toPlainText().contains(QStringLiteral("+CSQ: 20,99")));
    EXPECT_TRUE(send->logic().listening()) << "the console closed the send window's port";

    queueFirstAndSecond();
    child<QLineEdit>(t, "txtMessage")->setText(QStringLiteral("AT+COPS?"));
    QString said, logged;
    int outboxThen = -1;
    QTimer::singleShot(300, &t, [&] {
        EXPECT_TRUE(send->logic().busy());
        click(t, "btnSend");
        said = line->text();
        logged = child<QPlainTextEdit>(t, "txtLog")->toPlainText();
        outboxThen = int(sim.outbox().size());
        EXPECT_EQ(t.waitingCommands(), 1);
    });
    click(*send, "cmdSendNow");
    EXPECT_EQ(said, QStringLiteral("The send window is sending; your command follows."));
    EXPECT_EQ(logged, said);
    EXPECT_LT(outboxThen, 2);
    EXPECT_EQ(sim.outbox().size(), 2);
    // The command ran after the pass, through the same open port.
    ZARKEL_WAIT_FOR(in->toPlainText().contains(QStringLiteral("+COPS:")), 5000);
    EXPECT_EQ(t.waitingCommands(), 0);
    EXPECT_TRUE(send->logic().listening());
    EXPECT_FALSE(log().contains(QStringLiteral("in use by process")));
    EXPECT_FALSE(log().contains(QStringLiteral("busy with another command")));
}

ZARKEL_INSTANTIATE_BACKENDS(ModemWindows);

} // namespace
