/*
 * Logs a staff member in to the host, or creates the first administrator when no account can log
 * in yet. makeLoginDialog chooses between the two dialogs by asking the staff store. Each dialog
 * does its work in accept: it checks the input, uses the store, sets the staff member on the host
 * and only then closes through QDialog::accept. Every refused or failed attempt returns early with
 * a message, so the dialog stays open. A caller can therefore take an accepted dialog to mean that
 * the host has its staff member.
 */
#include "host/gui/logindialog.h"

#include "core/error.h"
#include "host/referencehost.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace zarkel::host::gui {

namespace {

QLabel *messageLabel()
{
    auto *l = new QLabel;
    l->setObjectName(QStringLiteral("lblMessage"));
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: #b00020"));
    return l;
}

// Makes a named input field. For a password the text is masked, and the input hints ask on-screen
// keyboards not to predict words or start with a capital, which would alter what is typed.
QLineEdit *lineEdit(const QString &name, bool password = false)
{
    auto *e = new QLineEdit;
    e->setObjectName(name);
    if (password) {
        e->setEchoMode(QLineEdit::Password);
        e->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText |
                               Qt::ImhNoAutoUppercase);
    }
    return e;
}

// The buttons are connected to QDialog's accept and reject. accept is virtual, so pressing OK runs
// the override of the dialog passed in, not the plain closing one.
QDialogButtonBox *okCancel(QDialog *dialog, const QString &okCaption)
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(okCaption);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("cmdOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cmdCancel"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

} // namespace

LoginDialog::LoginDialog(ReferenceHost &host, QWidget *parent) : QDialog(parent), m_host(host)
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("Zarkel - Log in"));
    m_id = lineEdit(QStringLiteral("txtStaffID"));
    m_password = lineEdit(QStringLiteral("txtPassword"), true);
    m_message = messageLabel();

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("&Staff ID:"), m_id);
    form->addRow(QStringLiteral("&Password:"), m_password);
    auto *title =
        new QLabel(QStringLiteral("<b>%1</b><br>Log in with your staff id.")
                       .arg(m_host.CompanyName().isEmpty() ? m_host.Name().toHtmlEscaped()
                                                           : m_host.CompanyName().toHtmlEscaped()));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addLayout(form);
    layout->addWidget(m_message);
    QDialogButtonBox *buttons = okCancel(this, QStringLiteral("&Log in"));
    m_ok = buttons->button(QDialogButtonBox::Ok);
    // Enables the login button again after a refused login. It is single-shot and a child of the
    // dialog, so it cannot fire once the dialog is gone.
    m_okBack = new QTimer(this);
    m_okBack->setSingleShot(true);
    connect(m_okBack, &QTimer::timeout, this, [this] { m_ok->setEnabled(true); });
    layout->addWidget(buttons);
    setMinimumWidth(340);
    m_id->setFocus();
}

QString LoginDialog::message() const
{
    return m_message->text();
}

// Checks one login attempt in this order: an id was typed, no wait is running, the password is
// right. A wrong password starts or extends nothing here directly; the throttle is told of it and
// then asked how long to wait.
void LoginDialog::accept()
{
    const QString id = m_id->text().trimmed();
    QString password = m_password->text();
    // Emptied before any check, so each attempt, even one without an id, needs the password typed
    // again.
    m_password->clear();
    if (id.isEmpty()) {
        m_message->setText(QStringLiteral("Type your staff id."));
        m_id->setFocus();
        return;
    }
    // Rounds up to whole seconds, so a wait that is still running does not show as 0: 1 ms gives
    // 1, 1500 ms give 2, and 2000 ms give 2.
    const auto seconds = [](std::chrono::milliseconds ms) {
        return QString::number((ms.count() + 999) / 1000);
    };
    // Tested before the store is opened: an attempt during the wait does not check the password
    // and is not counted as another failure.
    if (const auto wait = m_throttle.wait(m_host.now()); wait.count() > 0) {
        password.fill(QLatin1Char('\0'));
        m_message->setText(
            QStringLiteral("Wrong staff id or password. Try again in %1 s.").arg(seconds(wait)));
        return;
    }
    try {
        staff::StaffStore store(m_host);
        const auto member = store.verify(id, password);
        password.fill(QLatin1Char('\0'));
        if (!member) {
            // One reading of the clock serves both calls, so the wait is measured from the very
            // moment the failure was recorded.
            const QDateTime now = m_host.now();
            m_throttle.failed(now);
            const auto wait = m_throttle.wait(now);
            m_host.addlog(QStringLiteral("Login refused for staff id %1 (%2 wrong in a row).")
                              .arg(id)
                              .arg(m_throttle.failures()));
            m_message->setText(QStringLiteral("Wrong staff id or password. Try again in %1 s.")
                                   .arg(seconds(wait)));
            // The button waits as the login does; the window stays live.
            m_ok->setEnabled(false);
            m_okBack->start(wait);
            m_password->setFocus();
            return;
        }
        m_throttle.succeeded();
        // The id and the administrator right come from the record the store returned, not from the
        // typed text.
        m_host.setStaff(member->id, member->admin);
        m_host.addlog(
            QStringLiteral("Staff %1 logged in%2.")
                .arg(member->id, member->admin ? QStringLiteral(" (administrator)") : QString()));
    } catch (const std::exception &e) {
        // An exception from the check, such as a database error, is not reported to the throttle
        // as a wrong password, so it adds no wait of its own.
        m_message->setText(QStringLiteral("The login cannot be checked: ") + describe(e));
        return;
    }
    QDialog::accept();
}

// Only builds the form. The hash cost is kept until accept, where it is passed on with the new
// password.
FirstAdminDialog::FirstAdminDialog(ReferenceHost &host, const staff::HashCost &cost,
                                   QWidget *parent)
    : QDialog(parent), m_host(host), m_cost(cost)
{
    setObjectName(QStringLiteral("frmFirstAdmin"));
    setWindowTitle(QStringLiteral("Zarkel - First administrator"));
    m_id = lineEdit(QStringLiteral("txtStaffID"));
    m_lastName = lineEdit(QStringLiteral("txtLastName"));
    m_firstName = lineEdit(QStringLiteral("txtFirstName"));
    m_password = lineEdit(QStringLiteral("txtPassword"), true);
    m_confirm = lineEdit(QStringLiteral("txtConfirm"), true);
    m_message = messageLabel();

    auto *intro = new QLabel(
        QStringLiteral("No staff member can log in yet. Create the first administrator: "
                       "the staff id and password you will log in with (at least %1 "
                       "characters). More staff can be added later with `zarkel staff add`.")
            .arg(staff::kMinPasswordLength));
    intro->setWordWrap(true);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("&Staff ID:"), m_id);
    form->addRow(QStringLiteral("&Last name:"), m_lastName);
    form->addRow(QStringLiteral("&First name:"), m_firstName);
    form->addRow(QStringLiteral("&Password:"), m_password);
    form->addRow(QStringLiteral("&Again:"), m_confirm);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(m_message);
    layout->addWidget(okCancel(this, QStringLiteral("&Create")));
    resize(440, sizeHint().height());
    m_id->setFocus();
}

QString FirstAdminDialog::message() const
{
    return m_message->text();
}

// Creates the administrator and logs them in at once, without a second dialog. The input is
// checked completely before the store is opened, so a typing mistake changes nothing in the
// database.
void FirstAdminDialog::accept()
{
    const QString id = m_id->text().trimmed();
    const QString password = m_password->text();
    if (id.isEmpty()) {
        m_message->setText(QStringLiteral("Type the administrator's staff id."));
        m_id->setFocus();
        return;
    }
    // Nothing tells which of the two entries is the mistyped one, so both are cleared.
    if (password != m_confirm->text()) {
        m_message->setText(QStringLiteral("The two passwords differ."));
        m_password->clear();
        m_confirm->clear();
        m_password->setFocus();
        return;
    }
    // An empty text means that the password is acceptable; otherwise it is the message to show.
    // Both entries stay in place for correcting.
    const QString problem = staff::passwordProblem(id, password);
    if (!problem.isEmpty()) {
        m_message->setText(problem);
        m_password->setFocus();
        return;
    }
    try {
        staff::StaffStore store(m_host);
        // Someone may have created an account meanwhile (zarkel staff add).
        if (store.anyLogin()) {
            m_message->setText(QStringLiteral("A staff account exists now; log in instead."));
            return;
        }
        // A staff row without a password (from the hospital's staff list)
        // becomes the administrator; otherwise a new row is added.
        if (store.find(id)) {
            // The typed names are not used for an existing row; they go only into a new one.
            store.setPassword(id, password, m_cost);
            store.setAdmin(id, true);
        } else {
            store.add(id, m_lastName->text().trimmed(), m_firstName->text().trimmed(), true,
                      password, m_cost);
        }
        // Reached only when the store calls above have not thrown, so the host does not get a
        // staff member whose account could not be written.
        m_host.setStaff(id, true);
        m_host.addlog(QStringLiteral("First administrator %1 created and logged in.").arg(id));
    } catch (const std::exception &e) {
        m_message->setText(describe(e));
        return;
    }
    m_password->clear();
    m_confirm->clear();
    QDialog::accept();
}

// Chooses the dialog from the state of the store at the moment of the call, so it should be called
// anew for each login. The dialog is created with new: its parent deletes it, or the caller when
// there is none. An exception from the store goes to the caller, as no dialog exists yet to show
// it.
QDialog *makeLoginDialog(ReferenceHost &host, QWidget *parent)
{
    staff::StaffStore store(host);
    if (!store.anyLogin())
        return new FirstAdminDialog(host, staff::defaultCost(), parent);
    return new LoginDialog(host, parent);
}

} // namespace zarkel::host::gui
