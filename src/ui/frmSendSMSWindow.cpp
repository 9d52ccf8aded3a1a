/*
 * Shows the state of a SendWindowLogic and passes the user's clicks on to it; the sending and
 * reading happen in the logic, not here. The constructor builds the controls and connects both
 * directions: buttons and check boxes call the logic, and the logic's signals call refresh(),
 * showHealth() and the busy handler. While a pass runs the window is held, and a close during that
 * time reaches closedWhileHeld(), which asks the logic to stop. load() restores the window before
 * it loads the logic, and unload() goes the other way round.
 */
#include "ui/frmSendSMSWindow.h"

#include "core/clsthisclass.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace zarkel::ui {

namespace {

// The countdown boxes only show the logic's values: the restart times live
// in the logic, so an edited box cannot stop the countdowns.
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

// The regional text of a moment, as the countdown boxes show it.
QString moment(const QDateTime &dt)
{
    // An invalid moment gives an empty string, so its box stays blank and the formatters are not
    // called for it.
    if (!dt.isValid())
        return {};
    HostUtils &u = host().utils();
    return u.Formatdate(dt) + QLatin1Char(' ') + u.formattime(dt);
}

} // namespace

// m_logic is a plain member, so it exists before this body runs and can be connected here. The
// connections come after the controls are built, because the handlers use the control pointers,
// which are null until then.
frmSendSMSWindow::frmSendSMSWindow(QWidget *parent)
    : ModuleWindow(QStringLiteral("frmSendSMSWindow"), parent)
{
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
    lblModem = label(frame, "lblModem", QStringLiteral("Modem:"));
    txtModemHealth = box(frame, "txtModemHealth",
                         "SIM, network, operator and signal, as the phone last told them");

    cmdSendNow = new QPushButton(QStringLiteral("Read / &Send now"), this);
    cmdSendNow->setObjectName(QStringLiteral("cmdSendNow"));
    cmdResendFailedToday = new QPushButton(QStringLiteral("Resend Failed Today"), this);
    cmdResendFailedToday->setObjectName(QStringLiteral("cmdResendFailedToday"));
    chkAllowAllProviders = new QCheckBox(QStringLiteral("Allow all providers"), this);
    chkAllowAllProviders->setObjectName(QStringLiteral("chkAllowAllProviders"));
    chkAutoReadSend = new QCheckBox(QStringLiteral("Auto-open this window"), this);
    chkAutoReadSend->setObjectName(QStringLiteral("chkAutoReadSend"));

    // Moments show whole ("12/24/2026 10:22:55 PM"); countdowns carry their unit.
    const int momentWidth = txtCurrentDateTime->fontMetrics().horizontalAdvance(
                                QStringLiteral("12/30/2026 12:59:59 PM")) +
                            24;
    // This is a minimum width, so the layout may still widen these boxes. The two countdown boxes
    // are left out and keep their default width.
    for (QLineEdit *e : {txtCurrentDateTime, txtLastSend, txtLastSendFailed})
        e->setMinimumWidth(momentWidth);
    // The two unit labels share a caption but get different object names, so that each can be
    // found by name.
    auto unit = [frame](const char *name) {
        return label(frame, name, QStringLiteral("secs left"));
    };
    auto *grid = new QGridLayout(frame);
    grid->addWidget(Label7, 0, 1);
    grid->addWidget(Label6, 1, 0);
    grid->addWidget(txtCurrentDateTime, 1, 1);
    grid->addWidget(Label3, 2, 0);
    grid->addWidget(txtLastSend, 2, 1);
    grid->addWidget(txtLastSendSecs, 2, 2);
    grid->addWidget(unit("lblLastSendSecsUnit"), 2, 3);
    grid->addWidget(Label2, 3, 0);
    grid->addWidget(txtLastSendFailed, 3, 1);
    grid->addWidget(txtLastSendSecsFailed, 3, 2);
    grid->addWidget(unit("lblLastSendSecsFailedUnit"), 3, 3);
    grid->addWidget(lblModem, 4, 0);
    // Spans columns 1 to 3, because the health text is longer than a moment and has no unit label
    // beside it.
    grid->addWidget(txtModemHealth, 4, 1, 1, 3);
    lblActivity = label(frame, "lblActivity", QString());
    lblActivity->setWordWrap(true);
    lblActivity->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(lblActivity, 5, 0, 1, 4);
    auto *buttons = new QGridLayout;
    buttons->addWidget(cmdSendNow, 0, 0);
    buttons->addWidget(cmdResendFailedToday, 0, 1);
    buttons->addWidget(chkAllowAllProviders, 1, 0);
    buttons->addWidget(chkAutoReadSend, 1, 1);
    body()->addWidget(Label1);
    body()->addWidget(frame);
    body()->addLayout(buttons);
    cmdClose = new QPushButton(QStringLiteral("&Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdClose->setToolTip(QStringLiteral("Close this window: nothing is sent from this computer "
                                        "until it is open again"));
    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    closeRow->addWidget(cmdClose);
    body()->addLayout(closeRow);
    // Goes through QWidget::close(), so the button takes the same path as the window's own close
    // box, held or not.
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);

    connect(cmdSendNow, &QPushButton::clicked, this,
            [this] { guard(QStringLiteral("cmdSendNow_Click"), [this] { m_logic.sendNow(); }); });
    connect(cmdResendFailedToday, &QPushButton::clicked, this, [this] {
        guard(QStringLiteral("cmdResendFailedToday_Click"),
              [this] { m_logic.resendFailedToday(); });
    });
    // toggled also fires when code changes a box, not just on a click. That is why refresh()
    // blocks the signals of both boxes while it copies the logic's values into them.
    connect(chkAllowAllProviders, &QCheckBox::toggled, &m_logic,
            &SendWindowLogic::setAllowAllProviders);
    connect(chkAutoReadSend, &QCheckBox::toggled, &m_logic, &SendWindowLogic::setAutoReadSend);
    connect(&m_logic, &SendWindowLogic::changed, this, &frmSendSMSWindow::refresh);
    // A pass waits for the phone in the event loop: the window (and the logic
    // in it) stays alive until the pass is over, even when it is closed.
    connect(&m_logic, &SendWindowLogic::healthChanged, this, &frmSendSMSWindow::showHealth);
    // Every busyChanged(true) needs a busyChanged(false) after it: without it both buttons would
    // stay disabled and hold() would have no matching release(). Close and the check boxes stay
    // usable during a pass.
    connect(&m_logic, &SendWindowLogic::busyChanged, this, [this](bool busy) {
        cmdSendNow->setEnabled(!busy);
        cmdResendFailedToday->setEnabled(!busy);
        if (busy)
            hold();
        else
            release();
    });
    connect(&m_logic, &SendWindowLogic::activityChanged, lblActivity, &QLabel::setText);
    // The logic has logged the error already.
    connect(&m_logic, &SendWindowLogic::errorOccurred, this,
            [this](const QString &text) { showMessage(text); });
}

// An exception from LoadWindowSettings() goes to the caller, and m_logic.load() is then not
// reached.
void frmSendSMSWindow::load()
{
    host().db().LoadWindowSettings(this);
    m_logic.load();
}

// The logic is unloaded first, so it has already ended its work if saving the window settings
// throws.
void frmSendSMSWindow::unload()
{
    m_logic.unload();
    host().db().SaveWindowSettings(this);
}

void frmSendSMSWindow::closedWhileHeld()
{
    // Closed during a pass: dispatch ends after the part in hand.
    m_logic.stop();
}

// Sets the logic and not the check box; the box shows the new value after the next refresh().
void frmSendSMSWindow::setAutoReadSend(bool on)
{
    m_logic.setAutoReadSend(on);
}

void frmSendSMSWindow::refresh()
{
    // Not guard(): a refresh must not clear a message the window is showing.
    try {
        txtCurrentDateTime->setText(moment(m_logic.currentDateTime()));
        txtLastSend->setText(moment(m_logic.lastSend()));
        txtLastSendFailed->setText(moment(m_logic.lastSendFailed()));
        // Format 'g' with 10 digits drops trailing zeros: 59 shows as "59" and 12.5 as "12.5".
        txtLastSendSecs->setText(QString::number(m_logic.secsLeft(), 'g', 10));
        txtLastSendSecsFailed->setText(QString::number(m_logic.secsLeftFailed(), 'g', 10));
        // Without the blockers setChecked() would emit toggled and send the value just read back
        // into the logic's setters. They last to the end of the try block, so both setChecked()
        // calls below are covered.
        const QSignalBlocker b1(chkAllowAllProviders);
        const QSignalBlocker b2(chkAutoReadSend);
        chkAllowAllProviders->setChecked(m_logic.allowAllProviders());
        chkAutoReadSend->setChecked(m_logic.autoReadSend());
    } catch (const std::exception &e) {
        // Failures are reported under the name Timer1_Timer, so look for that name and not for
        // refresh. Boxes filled before the exception keep their new text.
        reportFailure(this, messageLine(), QStringLiteral("Timer1_Timer"), describe(e));
    }
}

// The box gets the summary, followed by " at " and the time of the check once the health is known.
// The tooltip explains the problem if there is one and otherwise repeats the summary, which helps
// when the box is too narrow for it.
void frmSendSMSWindow::showHealth()
{
    const ModemHealth &h = m_logic.health();
    const QString problem = h.problem();
    txtModemHealth->setText(h.summary() +
                            (h.known() ? QStringLiteral(" at ") + moment(h.checked) : QString()));
    txtModemHealth->setToolTip(problem.isEmpty() ? h.summary() : problem);
}

} // namespace zarkel::ui
