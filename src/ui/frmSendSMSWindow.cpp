#include "ui/frmSendSMSWindow.h"

#include "core/clsthisclass.h"
#include "core/error.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zarkel {

namespace {

QLineEdit *box(QWidget *parent, const char *name, const char *tip)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setToolTip(QLatin1String(tip));
    e->setReadOnly(true);
    return e;
}

QLabel *label(QWidget *parent, const char *name, const QString &caption)
{
    auto *l = new QLabel(caption, parent);
    l->setObjectName(QLatin1String(name));
    return l;
}

QString number(double v)
{
    return QString::number(v, 'g', 10);
}

} // namespace

frmSendSMSWindow::frmSendSMSWindow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmSendSMSWindow"));
    setWindowTitle(QStringLiteral("Read / Send SMS Window"));

    Label1 = label(this, "Label1",
                   QStringLiteral("This window sends SMS messages from the database to the phone.  "
                                  "Also reads messages from the phone.  Leave open at computer "
                                  "connected to phone."));
    Label1->setWordWrap(true);
    auto *frame = new QGroupBox(this);
    Label7 = label(frame, "Label7", QStringLiteral("Date and Time"));
    Label6 = label(frame, "Label6", QStringLiteral("Current:"));
    txtCurrentDateTime = box(frame, "txtCurrentDateTime", "Current date and time");
    Label3 = label(frame, "Label3", QStringLiteral("Last Send:"));
    txtLastSend = box(frame, "txtLastSend", "Date and time messages in queue where last sent");
    txtLastSendSecs = box(frame, "txtLastSendSecs", "time left");
    Label2 = label(frame, "Label2", QStringLiteral("Send Failed:"));
    txtLastSendFailed =
        box(frame, "txtLastSendFailed", "Date and time messages in queue where last sent");
    txtLastSendSecsFailed = box(frame, "txtLastSendSecsFailed", "time left");

    cmdSendNow = new QPushButton(QStringLiteral("Read / &Send now"), this);
    cmdSendNow->setObjectName(QStringLiteral("cmdSendNow"));
    cmdResendFailedToday = new QPushButton(QStringLiteral("Resend Failed Today"), this);
    cmdResendFailedToday->setObjectName(QStringLiteral("cmdResendFailedToday"));
    chkAllowAllProviders = new QCheckBox(QStringLiteral("Allow all providers"), this);
    chkAllowAllProviders->setObjectName(QStringLiteral("chkAllowAllProviders"));
    chkAutoReadSend = new QCheckBox(QStringLiteral("Auto-open this window"), this);
    chkAutoReadSend->setObjectName(QStringLiteral("chkAutoReadSend"));
    lblMessage = label(this, "lblMessage", {});
    lblMessage->setWordWrap(true);

    auto *grid = new QGridLayout(frame);
    grid->addWidget(Label7, 0, 1);
    grid->addWidget(Label6, 1, 0);
    grid->addWidget(txtCurrentDateTime, 1, 1);
    grid->addWidget(Label3, 2, 0);
    grid->addWidget(txtLastSend, 2, 1);
    grid->addWidget(txtLastSendSecs, 2, 2);
    grid->addWidget(Label2, 3, 0);
    grid->addWidget(txtLastSendFailed, 3, 1);
    grid->addWidget(txtLastSendSecsFailed, 3, 2);
    auto *buttons = new QGridLayout;
    buttons->addWidget(cmdSendNow, 0, 0);
    buttons->addWidget(cmdResendFailedToday, 0, 1);
    buttons->addWidget(chkAllowAllProviders, 1, 0);
    buttons->addWidget(chkAutoReadSend, 1, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(frame);
    layout->addLayout(buttons);
    layout->addWidget(lblMessage);

    connect(cmdSendNow, &QPushButton::clicked, &m_logic, &SendWindowLogic::sendNow);
    connect(cmdResendFailedToday, &QPushButton::clicked, &m_logic,
            &SendWindowLogic::resendFailedToday);
    connect(chkAllowAllProviders, &QCheckBox::toggled, &m_logic,
            &SendWindowLogic::setAllowAllProviders);
    connect(chkAutoReadSend, &QCheckBox::toggled, &m_logic, &SendWindowLogic::setAutoReadSend);
    connect(&m_logic, &SendWindowLogic::changed, this, &frmSendSMSWindow::refresh);
    connect(&m_logic, &SendWindowLogic::busyChanged, this, [this](bool busy) {
        cmdSendNow->setEnabled(!busy);
        cmdResendFailedToday->setEnabled(!busy);
    });
    connect(&m_logic, &SendWindowLogic::errorOccurred, this,
            [this](const QString &text) { lblMessage->setText(text); });
}

void frmSendSMSWindow::setAutoReadSend(bool on)
{
    m_logic.setAutoReadSend(on);
    chkAutoReadSend->setChecked(on);
}

QString frmSendSMSWindow::moment(const QDateTime &dt) const
{
    if (!dt.isValid())
        return {};
    HostUtils &u = module().Program_().utils();
    return u.Formatdate(dt) + QLatin1Char(' ') + u.formattime(dt);
}

void frmSendSMSWindow::refresh()
{
    try {
        txtCurrentDateTime->setText(moment(m_logic.currentDateTime()));
        txtLastSend->setText(moment(m_logic.lastSend()));
        txtLastSendFailed->setText(moment(m_logic.lastSendFailed()));
        txtLastSendSecs->setText(number(m_logic.secsLeft()));
        txtLastSendSecsFailed->setText(number(m_logic.secsLeftFailed()));
        const QSignalBlocker b1(chkAllowAllProviders);
        const QSignalBlocker b2(chkAutoReadSend);
        chkAllowAllProviders->setChecked(m_logic.allowAllProviders());
        chkAutoReadSend->setChecked(m_logic.autoReadSend());
    } catch (const std::exception &e) {
        lblMessage->setText(describe(e));
    }
}

void frmSendSMSWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_loaded)
        return;
    m_loaded = true;
    try {
        module().Program_().db().LoadWindowSettings(this);
        m_logic.load();
    } catch (const std::exception &e) {
        lblMessage->setText(describe(e));
    }
}

void frmSendSMSWindow::closeEvent(QCloseEvent *event)
{
    if (m_loaded) {
        try {
            m_logic.unload();
            module().Program_().db().SaveWindowSettings(this);
        } catch (const std::exception &e) {
            lblMessage->setText(describe(e));
        }
        m_loaded = false;
    }
    QWidget::closeEvent(event);
}

} // namespace zarkel
