/*
 * Puts typed AT lines and ready-made modem commands through the shared connection and mirrors the
 * exchange in two read-only boxes. A command click goes to whenFree, which runs it at once if
 * busyReason is empty and no older command waits; otherwise the command joins m_pending. While
 * m_pending holds commands, m_wait calls runWaiting every 200 ms, which runs at most one per tick
 * from the front, so commands run in click order. Closing the window drops those still waiting.
 */
#include "ui/frmModemTest.h"

#include "core/clsthisclass.h"
#include "modem/modemconnection.h"
#include "modem/modemconsole.h"
#include "queue/dispatch.h"
#include "queue/modemlink.h"
#include "ui/frmSendSMS.h"
#include "ui/frmSendSMSWindow.h"
#include "ui/modulewindows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace zarkel::ui {

frmModemTest::frmModemTest(QWidget *parent)
    : ModuleWindow(QStringLiteral("frmModemTest"), parent), m_conn(&modemLink()),
      m_console(&module().modemConsole())
{
    setWindowTitle(QStringLiteral("Modem Test"));

    txtMessage = named(new QLineEdit, "txtMessage");
    btnSend = namedButton("btnSend", QStringLiteral("Go"));
    btnSend->setDefault(true);
    Label2 = named(new QLabel(QStringLiteral("Console:")), "Label2");
    txtLog = modemLogBox("txtLog");
    txtIN = modemLogBox("txtIN");
    cmdReadMessages = namedButton("cmdReadMessages", QStringLiteral("&Read"));
    cmdTest = namedButton("cmdTest", QStringLiteral("&Test SMS"));
    cmdDial = namedButton("cmdDial", QStringLiteral("Dia&l"));
    cmdHangup = namedButton("cmdHangup", QStringLiteral("Hang-up"));
    cmdAT = namedButton("cmdAT", QStringLiteral("AT"));
    txtPin = named(new QLineEdit, "txtPin");
    txtPin->setEchoMode(QLineEdit::Password);
    cmdSIMPIN = namedButton("cmdSIMPIN", QStringLiteral("PIN:"));
    cmdDelete = namedButton("cmdDelete", QStringLiteral("&Delete"));
    cmdOut = namedButton("cmdOut", QStringLiteral("Out"));
    cmdClose = namedButton("cmdClose", QStringLiteral("&Close"));
    cmdClose->setToolTip(QStringLiteral("Close this window"));

    auto *line = new QHBoxLayout;
    line->addWidget(Label2);
    line->addWidget(txtMessage, 1);
    line->addWidget(btnSend);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {cmdReadMessages, cmdTest, cmdDial, cmdHangup, cmdAT, cmdDelete, cmdOut})
        buttons->addWidget(b);
    auto *pin = new QHBoxLayout;
    pin->addWidget(cmdSIMPIN);
    pin->addWidget(txtPin);
    pin->addStretch();
    pin->addWidget(cmdClose);
    auto *boxes = new QHBoxLayout;
    boxes->addWidget(txtLog);
    boxes->addWidget(txtIN);
    body()->addLayout(line);
    body()->addLayout(buttons);
    body()->addLayout(pin);
    body()->addLayout(boxes, 1);
    resize(twips(9600), twips(7200));

    // With false as the last argument the log box starts empty, without the text the console
    // gathered earlier. The updates are tied to this window and end with it.
    showModemExchange(*m_console, this, txtLog, txtIN, false);
    m_wait.setInterval(200);
    connect(&m_wait, &QTimer::timeout, this, &frmModemTest::runWaiting);
    // Commands on the modem wait for it when it is busy; the others run at once.
    auto on = [this](QPushButton *b, const char *handler, auto work) {
        // Both captures are copies, because a click comes long after the constructor has returned;
        // handler is a string literal, so its pointer stays valid. This guard covers a command run
        // at once, while a queued one gets its own guard in runWaiting.
        connect(b, &QPushButton::clicked, this, [this, handler, work] {
            guard(QLatin1String(handler), [&] { whenFree(QLatin1String(handler), work); });
        });
    };
    on(btnSend, "btnSend_Click", [this] { btnSend_Click(); });
    // Return clicks the button instead of calling the handler, so a typed line takes the same way
    // through whenFree.
    connect(txtMessage, &QLineEdit::returnPressed, btnSend, &QPushButton::click);
    on(cmdReadMessages, "cmdReadMessages_Click", [this] { m_conn->ReadMessages(); });
    on(cmdTest, "cmdTest_Click", [this] { m_conn->TestSMS(); });
    // Touches no modem, so it skips whenFree: setText leaves the cursor behind "ATDT ", ready for
    // the number, and Go sends the line.
    connect(cmdDial, &QPushButton::clicked, this, [this] {
        txtMessage->setText(QStringLiteral("ATDT "));
        txtMessage->setFocus();
    });
    on(cmdHangup, "cmdHangup_Click", [this] { m_conn->ClosePortAndEnable(); });
    on(cmdAT, "cmdAT_Click", [this] { m_console->AT(); });
    on(cmdSIMPIN, "cmdSIMPIN_Click", [this] {
        if (!txtPin->text().isEmpty())
            m_console->SendPin(txtPin->text());
    });
    // cmdDelete and cmdOut have no action in the console.
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
}

void frmModemTest::load()
{
    // The port settings are the connection's, as dispatch opens it; a port
    // held open by the send window is used as it is.
    if (!m_conn->isOpen())
        m_conn->loadSettings();
    host().db().LoadWindowSettings(this);
}

void frmModemTest::unload()
{
    // Stopped and emptied before the window goes, so that no later tick runs a command for a
    // closed window.
    m_wait.stop();
    m_pending.clear();
    host().db().SaveWindowSettings(this);
}

namespace {

// Gives null both when no send window is open and when the lookup throws, so callers have one case
// to test and go on to their other checks.
frmSendSMSWindow *openSendWindow()
{
    try {
        return DesktopWindows::current().openSendWindow();
    } catch (const std::exception &) {
        return nullptr;
    }
}

} // namespace

void frmModemTest::closedWhileHeld()
{
    // Closed while a command waits for the phone. Closing the port ends the
    // wait at once, unless the send window keeps that port open (then the
    // wait ends with the reply or its time-out); the window goes when the
    // command has returned.
    if (!openSendWindow() && !DispatchRunning())
        m_conn->ClosePort();
}

// The first matching reason wins, from the most specific to the most general: a send window pass
// that also keeps the connection busy is reported as the send window's. An empty text means the
// modem is free, and whenFree and runWaiting rely on that.
QString frmModemTest::busyReason() const
{
    if (frmSendSMSWindow *w = openSendWindow(); w && w->logic().busy())
        return QStringLiteral("The send window is sending; your command follows.");
    if (DispatchRunning())
        return QStringLiteral("Messages are being sent; your command follows.");
    if (m_conn->busy())
        return QStringLiteral("The modem is busy with another command; your command follows.");
    return {};
}

void frmModemTest::whenFree(const QString &handler, const std::function<void()> &work)
{
    const QString why = busyReason();
    // A free modem is not enough. It may have become free since the last tick while older commands
    // still wait, and running this one now would overtake them.
    if (why.isEmpty() && m_pending.isEmpty()) {
        work();
        return;
    }
    m_pending.append({handler, work});
    // The count includes the command just added. One waiting command shows the reason alone; a
    // second click adds "(2 commands waiting)" behind it.
    const QString text =
        m_pending.size() == 1
            ? why
            : QStringLiteral("%1 (%2 commands waiting)").arg(why).arg(m_pending.size());
    showStatus(text);
    txtLog->setPlainText(text);
    // Starting a running timer begins its interval anew, so the next look comes 200 ms after the
    // latest click.
    m_wait.start();
}

void frmModemTest::runWaiting()
{
    if (m_pending.isEmpty()) {
        m_wait.stop();
        return;
    }
    // Still busy: the queue and the timer stay as they are, and the next tick asks again.
    if (!busyReason().isEmpty())
        return;
    // Taken off the list before it runs, so a tick handled in the meantime cannot start it twice.
    // It is a copy, so unload may clear the list while the command is still running.
    const Waiting next = m_pending.takeFirst();
    if (m_pending.isEmpty())
        m_wait.stop();
    guard(next.handler, next.work);
}

void frmModemTest::btnSend_Click()
{
    // The command line goes as typed: no mode, no encoding. A port the send
    // window keeps open stays open.
    txtLog->setPlainText(QStringLiteral("Sending.."));
    QString reply;
    if (m_conn->OpenPort()) {
        // The reply is not used here; the boxes get their text through the console's signals.
        m_conn->SendCommand(txtMessage->text(), reply);
        m_conn->ClosePortAndEnable();
    }
}

QString frmModemTest::ReadMessages()
{
    return m_conn->ReadMessages();
}
// Goes straight to the connection, not through whenFree: the caller needs the result now, so the
// call cannot be put off.
qint16 frmModemTest::DeleteSMS(const QString &index)
{
    return m_conn->DeleteSMS(index);
}

} // namespace zarkel::ui
