// The "Read / Send SMS Window": its controls, and the check boxes it keeps
// between openings.

#include "host/gui/desktop.h"
#include "queue/dispatch.h"
#include "queue/modemlink.h"
#include "support/simmodem.h"
#include "ui/frmSendSMSWindow.h"
#include "ui/uitest.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace zarkel;
using zarkel::ui::frmSendSMSWindow;

namespace {

// Checks the send window through its widgets and the logic object behind them: captions,
// countdowns, stored check boxes, the modem's health and the display during a pass. Options are
// saved before load(), and the modem's options before modemLink().loadSettings(), since those
// calls take them up. The modem tests talk to a simulated modem and move the host's clock or call
// tick() themselves instead of waiting for real minutes. Windows are made with new because they
// delete themselves when closed, so a test leaves them alone after close().
class SendWindowView : public test::UiHostTest {};

TEST_P(SendWindowView, ControlsCarryTheirCaptionsAndTooltips)
{
    // Five minutes give the 300 seconds checked below, and three times that the 900 for failed
    // messages.
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("SendIntervalMins"),
                     QStringLiteral("5"));
    auto *win = new frmSendSMSWindow; // deletes itself on close
    frmSendSMSWindow &w = *win;
    w.load();
    w.show();
    EXPECT_EQ(w.objectName(), QStringLiteral("frmSendSMSWindow"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Read / Send SMS Window"));
    EXPECT_EQ(w.Label1->text(),
              QStringLiteral("This window sends SMS messages from the database to the phone.  "
                             "Also reads messages from the phone.  Leave open at computer "
                             "connected to phone."));
    EXPECT_EQ(w.Label7->text(), QStringLiteral("Date and Time"));
    EXPECT_EQ(w.Label6->text(), QStringLiteral("Current:"));
    EXPECT_EQ(w.Label3->text(), QStringLiteral("Last Send:"));
    EXPECT_EQ(w.Label2->text(), QStringLiteral("Send Failed:"));
    // text() returns the ampersand that marks the shortcut key, so it belongs to the expected
    // caption.
    EXPECT_EQ(w.cmdSendNow->text(), QStringLiteral("Read / &Send now"));
    EXPECT_EQ(w.cmdResendFailedToday->text(), QStringLiteral("Resend Failed Today"));
    EXPECT_EQ(w.chkAllowAllProviders->text(), QStringLiteral("Allow all providers"));
    EXPECT_EQ(w.chkAutoReadSend->text(), QStringLiteral("Auto-open this window"));
    EXPECT_EQ(w.txtCurrentDateTime->toolTip(), QStringLiteral("Current date and time"));
    EXPECT_EQ(w.txtLastSend->toolTip(),
              QStringLiteral("Date and time messages in queue where last sent"));
    EXPECT_EQ(w.txtLastSendFailed->toolTip(),
              QStringLiteral("Date and time messages in queue where last sent"));
    EXPECT_EQ(w.txtLastSendSecs->toolTip(), QStringLiteral("time left"));
    EXPECT_EQ(w.txtLastSendSecsFailed->toolTip(), QStringLiteral("time left"));
    // Loaded: the countdowns start at the interval and three times it.
    EXPECT_EQ(w.txtLastSendSecs->text(), QStringLiteral("300"));
    EXPECT_EQ(w.txtLastSendSecsFailed->text(), QStringLiteral("900"));
    EXPECT_FALSE(w.txtCurrentDateTime->text().isEmpty());
    EXPECT_TRUE(w.logic().timer().isActive());
    w.close();
}

TEST_P(SendWindowView, CheckBoxesAreKeptBetweenOpenings)
{
    {
        // The QPointer turns null when the window is deleted, which the end of this block checks.
        QPointer<frmSendSMSWindow> win = new frmSendSMSWindow;
        frmSendSMSWindow &w = *win;
        w.load();
        w.show();
        EXPECT_FALSE(w.chkAllowAllProviders->isChecked());
        EXPECT_FALSE(w.chkAutoReadSend->isChecked());
        // click() acts as the user would, so the window's own handling of the box runs too.
        w.chkAllowAllProviders->click();
        w.chkAutoReadSend->click();
        EXPECT_TRUE(w.logic().allowAllProviders());
        SendWindowLogic &logic = w.logic();
        EXPECT_TRUE(logic.timer().isActive());
        w.close();
        // Closing only posts the deletion, which would otherwise wait for an event loop. Running
        // it now means the second window can get its boxes only from the stored settings.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(win.isNull());
    }
    // The settings are kept under the host's name, so the lookups below need it.
    const QString name = host().Name();
    EXPECT_EQ(
        host().GetSetting(name, QStringLiteral("Zarkel"), QStringLiteral("AllowAllProviders"), {}),
        QStringLiteral("1"));
    // The administration console reads the auto-open key from the same store.
    EXPECT_EQ(host().GetSetting(name, QStringLiteral("Zarkel"),
                                QStringLiteral("AutoStartServerProcessWindow"), {}),
              QStringLiteral("1"));
    auto *again = new frmSendSMSWindow;
    again->load();
    again->show();
    EXPECT_TRUE(again->chkAllowAllProviders->isChecked());
    EXPECT_TRUE(again->chkAutoReadSend->isChecked());
    again->close();
}

// The phone's health, as the first tick asked it, in its own box.
TEST_P(SendWindowView, ShowsTheModemsHealth)
{
    // The signal strength given here comes back in the health text as "signal 7 of 31 (weak)".
    test::SimModem sim({QStringLiteral("--rssi"), QStringLiteral("7")});
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    // The device name is asked for after start() has succeeded.
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ModemDevice"), sim.device());
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ModemWaitforOk"),
                     QStringLiteral("1"));
    modemLink().loadSettings();
    auto *win = new frmSendSMSWindow;
    frmSendSMSWindow &w = *win;
    w.load();
    EXPECT_EQ(w.lblModem->text(), QStringLiteral("Modem:"));
    // Loading alone does not ask the phone; the first tick does.
    EXPECT_TRUE(w.txtModemHealth->text().isEmpty());
    w.logic().tick();
    // Only the beginning is compared, as the time of the check follows it.
    EXPECT_TRUE(w.txtModemHealth->text().startsWith(
        QStringLiteral("SIM ready, home network (SIMNET), signal 7 of 31 (weak) at ")))
        << w.txtModemHealth->text().toStdString();
    w.close();
}

// A pass started by the window's own timer (three text-mode parts, 300 ms
// apart): the clock, both countdowns, the activity line and the host's log
// move on while it runs, and the countdown of the running pass shows 0.
TEST_P(SendWindowView, StaysLiveDuringAPass)
{
    test::SimModem sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ModemDevice"), sim.device());
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ModemWaitforOk"),
                     QStringLiteral("1"));
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("SendIntervalMins"),
                     QStringLiteral("5"));
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ReadOnArrival"),
                     QStringLiteral("0"));
    modemLink().loadSettings();
    // Text mode, where the pause between parts set below applies.
    module().UsePDU = 0;
    module().UseOnlyNumbersStartWith = QStringLiteral("917");
    // Three parts have two pauses between them, about 600 ms in all. Sampling every 100 ms then
    // gives roughly six samples, enough for the four distinct values expected below.
    dispatch::setTextModePartPause(std::chrono::milliseconds(300));
    // 400 characters do not fit in two messages of 160 (320), so this one goes out in three parts.
    host().exec(QStringLiteral("insert into Zarkel.SMSLog (ToNumber, SMSText, MessageTypeTPX, "
                               "CreateDATE, SMSServerRecID) values (?, ?, 'System', ?, 0)"),
                {QStringLiteral("09171234567"), QString(400, QLatin1Char('a')),
                 QDateTime(host().now().date(), QTime(0, 0))});
    // Made for its logAdded signal, which shows whether log lines arrive while the pass is
    // running.
    host::gui::Desktop desktop(host(), module());

    auto *win = new frmSendSMSWindow;
    frmSendSMSWindow &w = *win;
    w.load();
    w.show();
    // Shortened after load() so that the window's own timer starts the pass soon after the clock
    // is moved.
    w.logic().timer().setInterval(50);
    // Called before the clock moves, while no pass is due yet, so this tick does not start one.
    w.logic().tick(); // the phone's health, asked first
    // The whole five-minute interval: the regular countdown runs out, while the one for failed
    // messages still has 900 - 300 = 600 seconds to go.
    clock().advance(300);

    // While the pass runs, the host's clock moves a second every 100 ms.
    QStringList clocks, regular, failed, activity;
    int logLines = 0;
    QTimer second;
    QObject::connect(&second, &QTimer::timeout, [&] {
        // Samples are taken only during a pass, so the lists say nothing about the window at rest.
        if (!w.logic().busy())
            return;
        clock().advance(1);
        clocks << w.txtCurrentDateTime->text();
        regular << w.txtLastSendSecs->text();
        failed << w.txtLastSendSecsFailed->text();
    });
    // What the activity line said, each change.
    QObject::connect(&w.logic(), &SendWindowLogic::activityChanged,
                     [&](const QString &) { activity << w.lblActivity->text(); });
    QObject::connect(&desktop, &host::gui::Desktop::logAdded, [&] {
        if (w.logic().busy())
            ++logLines;
    });
    second.start(100);
    // Made before the event loop runs again, so the end of the pass cannot be missed.
    QSignalSpy passes(&w.logic(), &SendWindowLogic::passFinished);
    // wait() runs the event loop, in which the window's timer and the sampling timer both fire; it
    // gives up after ten seconds.
    ASSERT_TRUE(passes.wait(10000));
    second.stop();
    // The pause is set for dispatch as a whole, not for this window, so it must not stay short for
    // later tests.
    dispatch::setTextModePartPause(std::chrono::milliseconds(3000));

    EXPECT_EQ(sim.outbox().size(), 3);
    // Repeated samples are dropped, so the size counts the different times shown. A display frozen
    // during the pass would leave one or two.
    clocks.removeDuplicates();
    EXPECT_GE(clocks.size(), 4) << clocks.join(QLatin1Char('|')).toStdString();
    // 0 while the messages go; restarted once they have gone (the phone is
    // read after them).
    // (The first sample may fall between the pass's start and the display's
    // next update.)
    ASSERT_FALSE(regular.isEmpty());
    EXPECT_TRUE(regular.contains(QStringLiteral("0")))
        << regular.join(QLatin1Char('|')).toStdString();
    // Counting down from about 600, four different values mean that this countdown kept moving
    // during the pass.
    failed.removeDuplicates();
    EXPECT_GE(failed.size(), 4) << failed.join(QLatin1Char('|')).toStdString();
    // Where the pass is, part by part.
    for (int part = 1; part <= 3; ++part)
        EXPECT_TRUE(activity.contains(
            QStringLiteral("Sending part %1 of 3 of message 1 of 1...").arg(part)))
            << activity.join(QLatin1Char('|')).toStdString();
    EXPECT_GE(logLines, 2);
    EXPECT_TRUE(w.lblActivity->text().startsWith(QStringLiteral("Last pass at ")))
        << w.lblActivity->text().toStdString();
    // The three parts count as one message. The start and end are compared separately because the
    // time stands between them.
    EXPECT_TRUE(w.lblActivity->text().endsWith(QStringLiteral(": 1 sent.")))
        << w.lblActivity->text().toStdString();
    w.close();
}

ZARKEL_INSTANTIATE_BACKENDS(SendWindowView);

} // namespace
