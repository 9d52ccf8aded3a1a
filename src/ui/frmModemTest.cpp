#include "ui/frmModemTest.h"

#include "core/clsthisclass.h"
#include "modem/modemconnection.h"
#include "ui/frmSendSMS.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace zarkel::ui {

frmModemTest::frmModemTest(QWidget *parent)
    : ModuleWindow(QStringLiteral("frmModemTest"), parent), m_conn(new ModemConnection(this))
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

    showModemExchange(*m_conn, this, txtLog, txtIN);
    auto on = [this](QPushButton *b, const char *handler, auto work) {
        connect(b, &QPushButton::clicked, this,
                [this, handler, work] { guard(QLatin1String(handler), work); });
    };
    on(btnSend, "btnSend_Click", [this] { btnSend_Click(); });
    connect(txtMessage, &QLineEdit::returnPressed, btnSend, &QPushButton::click);
    on(cmdReadMessages, "cmdReadMessages_Click", [this] { m_conn->ReadMessages(); });
    on(cmdTest, "cmdTest_Click", [this] { m_conn->TestSMS(); });
    on(cmdDial, "cmdDial_Click", [this] {
        txtMessage->setText(QStringLiteral("ATDT "));
        txtMessage->setFocus();
    });
    on(cmdHangup, "cmdHangup_Click", [this] { m_conn->ClosePortAndEnable(); });
    on(cmdAT, "cmdAT_Click", [this] { m_conn->AT(); });
    on(cmdSIMPIN, "cmdSIMPIN_Click", [this] {
        if (!txtPin->text().isEmpty())
            m_conn->SendPin(txtPin->text());
    });
    // cmdDelete and cmdOut have no action in the console.
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
}

void frmModemTest::load()
{
    m_conn->setHardwareFlowControl(false);
    m_conn->setManagesControls(false);
    m_conn->loadSettings();
    host().db().LoadWindowSettings(this);
}

void frmModemTest::unload()
{
    host().db().SaveWindowSettings(this);
}

void frmModemTest::closedWhileHeld()
{
    // Closed while a command waits for the phone: closing the port ends the
    // wait at once, and the window goes when the command has returned.
    m_conn->ClosePort();
}

void frmModemTest::btnSend_Click()
{
    // The command line goes as typed: no mode, no encoding.
    QString reply;
    m_conn->RunCommandLine(txtMessage->text(), reply);
}

QString frmModemTest::ReadMessages()
{
    return m_conn->ReadMessages();
}
qint16 frmModemTest::DeleteSMS(const QString &index)
{
    return m_conn->DeleteSMS(index);
}

} // namespace zarkel::ui
