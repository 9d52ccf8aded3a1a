// The modem window and the modem test console on the offscreen desktop,
// talking to the modem simulator.

#include "modem/modemconnection.h"
#include "support/simmodem.h"
#include "ui/frmModemTest.h"
#include "ui/frmSendSMS.h"
#include "windowtest.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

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

TEST_P(ModemWindows, ConsoleSendsTheCommandLineAsTyped)
{
    windows().showModemTest();
    ui::frmModemTest &w = windows().modemTest();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Form1"));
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

ZARKEL_INSTANTIATE_BACKENDS(ModemWindows);

} // namespace
