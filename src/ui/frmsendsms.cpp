/*
 * Builds two windows for working a modem by hand and watching the exchange. frmSendSMS uses the
 * module's ModemConnection and keeps its number and message boxes in step with that connection's
 * fields, while frmModemTest creates a connection of its own and sends typed command lines. Button
 * clicks run through handle(), which logs exceptions; the public methods call the connection
 * directly and let exceptions reach the caller. instance() creates each window on first use, the
 * constructor ends by loading the settings, and closing saves the window settings.
 */
#include "ui/frmsendsms.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "modem/modemconnection.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace zarkel::ui {
namespace {

// Returns the pointer it was given with its own type, so a control can be created, named and
// assigned in one expression.
template <typename T> T *named(T *w, const char *name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

// Created without a parent. Ownership passes to the window once the button sits in a layout
// installed on it; a button left out of the layouts would have no owner and would not appear in
// the window.
QPushButton *button(const char *name, const QString &caption)
{
    return named(new QPushButton(caption), name);
}

// The exchange and receive boxes: several lines, vertical scroll bar, light
// grey background, a fixed-pitch font.
QPlainTextEdit *logBox(const char *name)
{
    auto *box = named(new QPlainTextEdit, name);
    // Stops the user's typing only; text inserted by code still goes in.
    box->setReadOnly(true);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font(QStringLiteral("Lucida Console"));
    // Where "Lucida Console" is not installed, the hint makes Qt look for another fixed-pitch
    // font.
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    box->setFont(font);
    QPalette p = box->palette();
    p.setColor(QPalette::Base, QColor(0xE0, 0xE0, 0xE0));
    box->setPalette(p);
    return box;
}

// Shows the connection's log and receive buffer in the two boxes.
void showExchange(ModemConnection &conn, QWidget *owner, QPlainTextEdit *log, QPlainTextEdit *in)
{
    // The owner is the context object of these connections, so they end with the window even if
    // the ModemConnection lives on. That matters because the lambdas hold plain pointers to the
    // window's boxes.
    QObject::connect(&conn, &ModemConnection::logAppended, owner, [log](const QString &text) {
        // insertPlainText() writes at the cursor, which a click in the box may have moved. Without
        // this step new text could land in the middle of the log or replace a selection.
        log->moveCursor(QTextCursor::End);
        log->insertPlainText(text);
        log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
    });
    QObject::connect(&conn, &ModemConnection::logReset, owner,
                     [log](const QString &text) { log->setPlainText(text); });
    // The signal brings the whole buffer, so the box is rewritten each time, unlike the log, which
    // grows by the appended text.
    QObject::connect(&conn, &ModemConnection::receiveBufferChanged, owner, [in](const QString &b) {
        in->setPlainText(b);
        in->verticalScrollBar()->setValue(in->verticalScrollBar()->maximum());
    });
    // Brings in what was logged before the window existed. The receive box has no such start and
    // stays empty until the buffer next changes.
    log->setPlainText(conn.logText());
}

// Without a module or its program there is no log to write to, and the error is then dropped
// silently.
void logError(const std::exception &e)
{
    if (ModuleInstance && ModuleInstance->program)
        ModuleInstance->program->addlog(describe(e));
}

// A QPointer turns null when its window is destroyed, so instance() then creates a new window
// instead of returning a dangling pointer.
QPointer<frmSendSMS> g_sendSms;
QPointer<frmModemTest> g_modemTest;

} // namespace

// --- frmSendSMS ---

frmSendSMS::frmSendSMS(QWidget *parent) : QWidget(parent), m_conn(&module().modem())
{
    setObjectName(QStringLiteral("frmSendSMS"));
    setWindowTitle(QStringLiteral("Send SMS"));

    txtNumber = named(new QLineEdit, "txtNumber");
    txtMessage = named(new QPlainTextEdit, "txtMessage");
    Label1 = named(new QLabel(QStringLiteral("To:")), "Label1");
    Label2 = named(new QLabel(QStringLiteral("Message:")), "Label2");
    btnSend = button("btnSend", QStringLiteral("Send"));
    cmdReadMessages = button("cmdReadMessages", QStringLiteral("&Read"));
    cmdTest = button("cmdTest", QStringLiteral("&Test SMS"));
    cmdDelete = button("cmdDelete", QStringLiteral("&Delete"));
    cmdDial = button("cmdDial", QStringLiteral("Dia&l"));
    cmdHangup = button("cmdHangup", QStringLiteral("Hang-up"));
    cmdAT = button("cmdAT", QStringLiteral("AT"));
    cmdOut = button("cmdOut", QStringLiteral("Out"));
    txtPin = named(new QLineEdit, "txtPin");
    txtPin->setEchoMode(QLineEdit::Password);
    cmdSIMPIN = button("cmdSIMPIN", QStringLiteral("PIN:"));
    cmdClosePort = button("cmdClosePort", QStringLiteral("Close Port"));
    txtLog = logBox("txtLog");
    txtIN = logBox("txtIN");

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
    auto *boxes = new QHBoxLayout;
    boxes->addWidget(txtLog);
    boxes->addWidget(txtIN);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    layout->addLayout(pin);
    // The stretch of 1 gives the spare height to the log and receive boxes.
    layout->addLayout(boxes, 1);

    ModemConnection &c = *m_conn;
    // Both boxes are filled before their textChanged signals are connected, so showing the
    // connection's values does not write them back to it.
    txtNumber->setText(c.number());
    txtMessage->setPlainText(c.message());
    connect(txtNumber, &QLineEdit::textChanged, this,
            [this](const QString &t) { m_conn->setNumber(t); });
    connect(txtMessage, &QPlainTextEdit::textChanged, this,
            [this] { m_conn->setMessage(txtMessage->toPlainText()); });
    connect(&c, &ModemConnection::fieldsChanged, this,
            [this](const QString &number, const QString &message) {
                // The box is touched only when its text differs. Typing "12" calls
                // setNumber("12"), and if the connection then reports "12" the box is left alone;
                // setting it again would move the cursor while the user types.
                if (txtNumber->text() != number) {
                    // Keeps textChanged from sending the connection's own value back through
                    // setNumber(). The blocker ends with this block, so later typing is passed on
                    // again.
                    const QSignalBlocker b(txtNumber);
                    txtNumber->setText(number);
                }
                if (txtMessage->toPlainText() != message) {
                    // The same for the message: setPlainText() would otherwise trigger
                    // setMessage().
                    const QSignalBlocker b(txtMessage);
                    txtMessage->setPlainText(message);
                }
            });
    connect(&c, &ModemConnection::controlsEnabled, this, &frmSendSMS::setControlsEnabled);
    showExchange(c, this, txtLog, txtIN);

    connect(btnSend, &QPushButton::clicked, this,
            [this] { handle([this] { m_conn->SendMessage(); }); });
    connect(cmdReadMessages, &QPushButton::clicked, this,
            [this] { handle([this] { m_conn->ReadMessages(); }); });
    connect(cmdTest, &QPushButton::clicked, this,
            [this] { handle([this] { m_conn->TestSMS(); }); });
    // The "To:" box also serves as the argument for Delete, Dial and Out. With "3" in it, Delete
    // passes "3" as the message index and Dial passes "3" as the number.
    connect(cmdDelete, &QPushButton::clicked, this,
            [this] { handle([this] { m_conn->DeleteSMS(txtNumber->text()); }); });
    connect(cmdDial, &QPushButton::clicked, this,
            [this] { handle([this] { m_conn->Dial(txtNumber->text()); }); });
    // Hang-up calls ClosePortAndEnable(), while the Close Port button below calls plain
    // ClosePort().
    connect(cmdHangup, &QPushButton::clicked, this,
            [this] { handle([this] { m_conn->ClosePortAndEnable(); }); });
    connect(cmdAT, &QPushButton::clicked, this, [this] { handle([this] { m_conn->AT(); }); });
    connect(cmdOut, &QPushButton::clicked, this,
            [this] { handle([this] { m_conn->Out(txtNumber->text()); }); });
    connect(cmdSIMPIN, &QPushButton::clicked, this, [this] {
        handle([this] {
            // With an empty box the click does nothing, so SendPin() is not called with an empty
            // string from here.
            if (!txtPin->text().isEmpty())
                m_conn->SendPin(txtPin->text());
        });
    });
    connect(cmdClosePort, &QPushButton::clicked, this,
            [this] { handle([this] { m_conn->ClosePort(); }); });

    // These calls come after the connections above, so log, field and control signals they cause
    // reach this window. The connection is the module's own, so what is set here also holds for
    // its other users.
    c.setHardwareFlowControl(true);
    // Goes with the controlsEnabled connection above, through which the connection switches this
    // window's controls on and off.
    c.setManagesControls(true);
    c.loadSettings();
    module().Program_().db().LoadWindowSettings(this);
}

frmSendSMS::~frmSendSMS() = default;

// Creates the window but does not show it; that is left to the caller. If the constructor throws,
// the pointer stays null and the next call tries again.
frmSendSMS *frmSendSMS::instance()
{
    if (!g_sendSms)
        g_sendSms = new frmSendSMS;
    return g_sendSms;
}

// Qt does not support exceptions that leave a slot, so the click handlers run their work through
// here. Errors go to the program log and are not shown to the user. Exceptions not derived from
// std::exception still pass through.
template <typename F> void frmSendSMS::handle(F &&work)
{
    try {
        work();
    } catch (const std::exception &e) {
        logError(e);
    }
}

// Dial, Hang-up, AT, Out, the PIN controls and Close Port are not in the list, so the port can
// still be closed while sending and reading are disabled.
void frmSendSMS::setControlsEnabled(bool enabled)
{
    // The element type is written out because the list mixes different widget pointers, from which
    // the compiler could not deduce one.
    for (QWidget *w :
         std::initializer_list<QWidget *>{txtMessage, btnSend, cmdReadMessages, cmdTest, cmdDelete})
        w->setEnabled(enabled);
}

// Both strings are passed on by reference, so the caller sees any change the connection makes to
// them.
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
// Switches the controls on directly, without asking the connection or telling it.
void frmSendSMS::EnableButtons()
{
    setControlsEnabled(true);
}

// A failure to save is logged and does not stop the window from closing. The port is not closed
// here, as the connection belongs to the module.
void frmSendSMS::closeEvent(QCloseEvent *event)
{
    try {
        module().Program_().db().SaveWindowSettings(this);
    } catch (const std::exception &e) {
        logError(e);
    }
    QWidget::closeEvent(event);
}

// --- frmModemTest ---

frmModemTest::frmModemTest(QWidget *parent) : QWidget(parent), m_conn(new ModemConnection(this))
{
    // The connection was created with this window as its parent, so it is deleted together with
    // it.
    setObjectName(QStringLiteral("frmModemTest"));
    setWindowTitle(QStringLiteral("Form1"));

    txtMessage = named(new QLineEdit, "txtMessage");
    btnSend = button("btnSend", QStringLiteral("Go"));
    btnSend->setDefault(true);
    Label2 = named(new QLabel(QStringLiteral("Console:")), "Label2");
    txtLog = logBox("txtLog");
    txtIN = logBox("txtIN");
    cmdReadMessages = button("cmdReadMessages", QStringLiteral("&Read"));
    cmdTest = button("cmdTest", QStringLiteral("&Test SMS"));
    cmdDial = button("cmdDial", QStringLiteral("Dia&l"));
    cmdHangup = button("cmdHangup", QStringLiteral("Hang-up"));
    cmdAT = button("cmdAT", QStringLiteral("AT"));
    txtPin = named(new QLineEdit, "txtPin");
    txtPin->setEchoMode(QLineEdit::Password);
    cmdSIMPIN = button("cmdSIMPIN", QStringLiteral("PIN:"));
    cmdDelete = button("cmdDelete", QStringLiteral("&Delete"));
    cmdOut = button("cmdOut", QStringLiteral("Out"));

    auto *line = new QHBoxLayout;
    line->addWidget(Label2);
    line->addWidget(txtMessage, 1);
    line->addWidget(btnSend);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {cmdReadMessages, cmdTest, cmdDial, cmdHangup, cmdAT, cmdDelete, cmdOut})
        buttons->addWidget(b);
    buttons->addWidget(cmdSIMPIN);
    buttons->addWidget(txtPin);
    auto *boxes = new QHBoxLayout;
    boxes->addWidget(txtLog);
    boxes->addWidget(txtIN);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(line);
    layout->addLayout(buttons);
    layout->addLayout(boxes, 1);

    showExchange(*m_conn, this, txtLog, txtIN);
    // One lambda serves both the Go button and Enter in the box. The reply is needed for the call
    // but not used afterwards; the exchange is seen in the boxes connected by showExchange().
    auto go = [this] {
        handle([this] {
            QString reply;
            m_conn->RunCommandLine(txtMessage->text(), reply);
        });
    };
    connect(btnSend, &QPushButton::clicked, this, go);
    connect(txtMessage, &QLineEdit::returnPressed, this, go);
    connect(cmdReadMessages, &QPushButton::clicked, this,
            [this] { handle([this] { m_conn->ReadMessages(); }); });
    connect(cmdTest, &QPushButton::clicked, this,
            [this] { handle([this] { m_conn->TestSMS(); }); });
    // Sends nothing yet: it puts the dial prefix in the box and leaves the cursor behind it.
    // Typing 5551234 then gives "ATDT 5551234", which Go or Enter sends.
    connect(cmdDial, &QPushButton::clicked, this, [this] {
        txtMessage->setText(QStringLiteral("ATDT "));
        txtMessage->setFocus();
    });
    connect(cmdHangup, &QPushButton::clicked, this,
            [this] { handle([this] { m_conn->ClosePortAndEnable(); }); });
    connect(cmdAT, &QPushButton::clicked, this, [this] { handle([this] { m_conn->AT(); }); });
    connect(cmdSIMPIN, &QPushButton::clicked, this, [this] {
        handle([this] {
            if (!txtPin->text().isEmpty())
                m_conn->SendPin(txtPin->text());
        });
    });
    // cmdDelete and cmdOut have no action in the console.

    m_conn->setHardwareFlowControl(false);
    // This window does not connect to controlsEnabled, so its buttons stay enabled during an
    // exchange.
    m_conn->setManagesControls(false);
    // Loads into this window's own connection; the object that frmSendSMS works with is a
    // different one.
    m_conn->loadSettings();
    module().Program_().db().LoadWindowSettings(this);
}

frmModemTest::~frmModemTest() = default;

frmModemTest *frmModemTest::instance()
{
    if (!g_modemTest)
        g_modemTest = new frmModemTest;
    return g_modemTest;
}

// Works as frmSendSMS::handle() does: a failed command ends up in the program log and the window
// stays usable.
template <typename F> void frmModemTest::handle(F &&work)
{
    try {
        work();
    } catch (const std::exception &e) {
        logError(e);
    }
}

QString frmModemTest::ReadMessages()
{
    return m_conn->ReadMessages();
}
qint16 frmModemTest::DeleteSMS(const QString &index)
{
    // The console has no number box: the index comes from the argument only.
    return m_conn->DeleteSMS(index);
}

// Saves the window settings and then closes even if saving failed. The port is left as it is;
// Hang-up is the button that closes it.
void frmModemTest::closeEvent(QCloseEvent *event)
{
    try {
        module().Program_().db().SaveWindowSettings(this);
    } catch (const std::exception &e) {
        logError(e);
    }
    QWidget::closeEvent(event);
}

} // namespace zarkel::ui
