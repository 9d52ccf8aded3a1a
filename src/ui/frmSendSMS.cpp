/*
 * Gives a person a number and a message box and buttons for the phone, while the work itself is
 * done by the shared connection and console state. The two boxes and the console state mirror each
 * other: typing writes to the state, and a change of the state is written back to the boxes. The
 * connection's controlsEnabled signal greys or frees part of the controls. The two free functions
 * at the top build and feed the log boxes, here and in the modem test window.
 */
#include "ui/frmSendSMS.h"

#include "core/clsthisclass.h"
#include "modem/modemconnection.h"
#include "modem/modemconsole.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>

namespace zarkel::ui {

// The style hint and fixed pitch make Qt choose another monospaced font where Lucida Console is
// not installed. The grey base marks the box as output, since read-only alone does not colour it.
QPlainTextEdit *modemLogBox(const char *name)
{
    auto *box = named(new QPlainTextEdit, name);
    box->setReadOnly(true);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font(QStringLiteral("Lucida Console"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    box->setFont(font);
    QPalette p = box->palette();
    p.setColor(QPalette::Base, QColor(0xE0, 0xE0, 0xE0));
    box->setPalette(p);
    return box;
}

// The owner is the context of each connection, so Qt ends them when it is destroyed. Both boxes
// must live as long as the owner, as its child widgets do, because the handlers keep bare pointers
// to them.
void showModemExchange(ModemConsoleState &console, QWidget *owner, QPlainTextEdit *log,
                       QPlainTextEdit *in, bool showEarlier)
{
    QObject::connect(&console, &ModemConsoleState::logAppended, owner, [log](const QString &text) {
        // insertPlainText writes at the cursor, which a click in the box may have moved, so the
        // cursor goes to the end first. appendPlainText would begin a new paragraph each time: the
        // pieces "O" and "K" must show as "OK" on one line.
        log->moveCursor(QTextCursor::End);
        log->insertPlainText(text);
        log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
    });
    QObject::connect(&console, &ModemConsoleState::logReset, owner,
                     [log](const QString &text) { log->setPlainText(text); });
    QObject::connect(&console, &ModemConsoleState::receiveBufferChanged, owner,
                     [in](const QString &buffer) {
                         // The signal brings the buffer as it now stands, not an addition, so the
                         // box is replaced. That puts the view back at the top, hence the scroll
                         // to the end.
                         in->setPlainText(buffer);
                         in->verticalScrollBar()->setValue(in->verticalScrollBar()->maximum());
                     });
    // Only here does older text get in; without it the box shows what arrives from now on.
    if (showEarlier)
        log->setPlainText(console.logText());
}

frmSendSMS::frmSendSMS(QWidget *parent)
    : ModuleWindow(QStringLiteral("frmSendSMS"), parent), m_conn(&module().modem()),
      m_console(&module().modemConsole())
{
    setWindowTitle(QStringLiteral("Send SMS"));

    txtNumber = named(new QLineEdit, "txtNumber");
    txtMessage = named(new QPlainTextEdit, "txtMessage");
    Label1 = named(new QLabel(QStringLiteral("To:")), "Label1");
    Label2 = named(new QLabel(QStringLiteral("Message:")), "Label2");
    btnSend = namedButton("btnSend", QStringLiteral("Send"));
    cmdReadMessages = namedButton("cmdReadMessages", QStringLiteral("&Read"));
    cmdTest = namedButton("cmdTest", QStringLiteral("&Test SMS"));
    cmdDelete = namedButton("cmdDelete", QStringLiteral("&Delete"));
    cmdDial = namedButton("cmdDial", QStringLiteral("Dia&l"));
    cmdHangup = namedButton("cmdHangup", QStringLiteral("Hang-up"));
    cmdAT = namedButton("cmdAT", QStringLiteral("AT"));
    cmdOut = namedButton("cmdOut", QStringLiteral("Out"));
    txtPin = named(new QLineEdit, "txtPin");
    txtPin->setEchoMode(QLineEdit::Password);
    cmdSIMPIN = namedButton("cmdSIMPIN", QStringLiteral("PIN:"));
    cmdClosePort = namedButton("cmdClosePort", QStringLiteral("Close Port"));
    cmdClose = namedButton("cmdClose", QStringLiteral("&Close"));
    cmdClose->setToolTip(QStringLiteral("Close this window"));
    txtLog = modemLogBox("txtLog");
    txtIN = modemLogBox("txtIN");

    auto *top = new QGridLayout;
    top->addWidget(Label1, 0, 0);
    top->addWidget(txtNumber, 0, 1);
    top->addWidget(Label2, 1, 0, Qt::AlignTop);
    top->addWidget(txtMessage, 1, 1);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *b :
         {btnSend, cmdReadMessages, cmdTest, cmdDelete, cmdDial, cmdHangup, cmdAT, cmdOut})
        buttons->addWidget(b);
    auto *pin = new QHBoxLayout;
    pin->addWidget(cmdSIMPIN);
    pin->addWidget(txtPin);
    pin->addStretch();
    pin->addWidget(cmdClosePort);
    pin->addWidget(cmdClose);
    auto *boxes = new QHBoxLayout;
    boxes->addWidget(txtLog);
    boxes->addWidget(txtIN);
    body()->addLayout(top);
    body()->addLayout(buttons);
    body()->addLayout(pin);
    body()->addLayout(boxes, 1);
    resize(twips(9600), twips(7200));

    // A window opened by a person starts empty: what dispatch last sent (a
    // patient's notice) is neither shown nor sent again by Send.
    ModemConnection &c = *m_conn;
    ModemConsoleState &s = *m_console;
    // Cleared before the connections below are made. The new boxes are empty too, so both sides
    // start out equal.
    s.setNumber(QString());
    s.setMessage(QString());
    connect(txtNumber, &QLineEdit::textChanged, this,
            [this](const QString &t) { m_console->setNumber(t); });
    connect(txtMessage, &QPlainTextEdit::textChanged, this,
            [this] { m_console->setMessage(txtMessage->toPlainText()); });
    // The way back from the state to the boxes. A box that already holds the text is left alone,
    // since setting it again would move the cursor while a person types: "07" typed goes to the
    // state, comes back as "07" and changes nothing. When the text does differ, the blocker keeps
    // textChanged from sending it to the state again.
    connect(&s, &ModemConsoleState::fieldsChanged, this,
            [this](const QString &number, const QString &message) {
                if (txtNumber->text() != number) {
                    const QSignalBlocker b(txtNumber);
                    txtNumber->setText(number);
                }
                if (txtMessage->toPlainText() != message) {
                    const QSignalBlocker b(txtMessage);
                    txtMessage->setPlainText(message);
                }
            });
    connect(&c, &ModemConnection::controlsEnabled, this, &frmSendSMS::setControlsEnabled);
    showModemExchange(s, this, txtLog, txtIN, false);

    // Each command runs at the click, inside guard; there is no queue as in the modem test window.
    // work is copied into the connection because it is used after the constructor has returned.
    auto on = [this](QPushButton *b, const char *handler, auto work) {
        connect(b, &QPushButton::clicked, this,
                [this, handler, work] { guard(QLatin1String(handler), work); });
    };
    on(btnSend, "btnSend_Click", [this] { m_console->SendMessage(); });
    on(cmdReadMessages, "cmdReadMessages_Click", [this] { m_conn->ReadMessages(); });
    on(cmdTest, "cmdTest_Click", [this] { m_conn->TestSMS(); });
    // The number box serves several commands: Delete takes its text as the message index, Dial and
    // Out take it as their argument.
    on(cmdDelete, "cmdDelete_Click", [this] { m_console->DeleteSMS(txtNumber->text()); });
    on(cmdDial, "cmdDial_Click", [this] { m_console->Dial(txtNumber->text()); });
    on(cmdHangup, "cmdHangup_Click", [this] { m_conn->ClosePortAndEnable(); });
    on(cmdAT, "cmdAT_Click", [this] { m_console->AT(); });
    on(cmdOut, "cmdOut_Click", [this] { m_console->Out(txtNumber->text()); });
    // An empty box sends nothing, so a stray click does not hand the phone an empty PIN.
    on(cmdSIMPIN, "cmdSIMPIN_Click", [this] {
        if (!txtPin->text().isEmpty())
            m_console->SendPin(txtPin->text());
    });
    on(cmdClosePort, "cmdClosePort_Click", [this] { m_conn->ClosePort(); });
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
}

void frmSendSMS::load()
{
    m_conn->setHardwareFlowControl(true);
    m_conn->setManagesControls(true);
    m_conn->loadSettings();
    host().db().LoadWindowSettings(this);
}

void frmSendSMS::unload()
{
    host().db().SaveWindowSettings(this);
}

// Reached from the connection's controlsEnabled signal and from EnableButtons. The number box,
// Dial, Hang-up, AT, Out, PIN and Close Port are left out on purpose of the list, so Hang-up and
// Close Port can still be clicked while the rest is grey.
void frmSendSMS::setControlsEnabled(bool enabled)
{
    // The list type is spelled out because the entries are pointers to different widget classes,
    // from which a bare brace list could not deduce one type.
    for (QWidget *w :
         std::initializer_list<QWidget *>{txtMessage, btnSend, cmdReadMessages, cmdTest, cmdDelete})
        w->setEnabled(enabled);
}

// Both strings are passed on by reference, so the caller must hand over variables of its own, not
// literals, and should expect that they may come back changed.
bool frmSendSMS::SendSMS(QString &number, QString &message)
{
    return m_conn->SendSMS(number, message);
}
QString frmSendSMS::ReadMessages()
{
    return m_conn->ReadMessages();
}
qint16 frmSendSMS::DeleteSMS(const QString &index)
{
    return m_conn->DeleteSMS(index);
}
void frmSendSMS::TestSMS()
{
    m_conn->TestSMS();
}
void frmSendSMS::ClosePort()
{
    m_conn->ClosePort();
}
// Frees the same controls as the signal does, but for this window alone; the connection is not
// told.
void frmSendSMS::EnableButtons()
{
    setControlsEnabled(true);
}

} // namespace zarkel::ui
