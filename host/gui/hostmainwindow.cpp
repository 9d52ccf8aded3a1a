/*
 * Builds the host's main window and routes its buttons and menu entries to the module and the
 * dialogs. Actions run inside guard, which turns an exception into a red message and a log line,
 * so a failing action leaves the window usable. The log view is filled first from the lines
 * Desktop has kept and then from its logAdded signal. What an administrator sees depends on the
 * host's current staff member, so updateStaff has to run after each change of staff. Closing this
 * window also closes the module's windows and the other visible top-level windows.
 */
#include "host/gui/hostmainwindow.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "core/recordset.h"
#include "host/gui/desktop.h"
#include "host/gui/optionsdialog.h"
#include "host/referencehost.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

namespace zarkel::host::gui {

HostMainWindow::HostMainWindow(Desktop &desktop, QWidget *parent)
    : QMainWindow(parent), m_desktop(desktop)
{
    setObjectName(QStringLiteral("frmHost"));
    ReferenceHost &h = m_desktop.host();
    setWindowTitle(
        QStringLiteral("Zarkel - %1").arg(h.CompanyName().isEmpty() ? h.Name() : h.CompanyName()));

    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    auto *buttons = new QHBoxLayout;
    // Makes one button of the top row and, for adminOnly, enters it in the list that updateStaff
    // shows or hides. The button has no parent yet; it gets one when the row is added to the
    // central widget's layout below.
    auto makeButton = [&](const QString &name, const QString &caption, const QString &tip,
                          void (HostMainWindow::*slot)(), bool adminOnly) {
        auto *b = new QPushButton(caption);
        b->setObjectName(name);
        b->setToolTip(tip);
        b->setMinimumHeight(36);
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
        if (adminOnly)
            m_adminOnly << b;
        return b;
    };
    makeButton(QStringLiteral("cmdShowMenu"), QStringLiteral("&Zarkel"),
               QStringLiteral("Open Zarkel: compose messages and see your message log"),
               &HostMainWindow::showMenu, false);
    // Named as the window it opens says: the module's compose window.
    makeButton(QStringLiteral("cmdShowSend"), QStringLiteral("&Compose SMS"),
               QStringLiteral("Compose a message (the \"Zarkel Menu\" window)"),
               &HostMainWindow::showSend, false);
    makeButton(QStringLiteral("cmdAdminConsole"), QStringLiteral("&Admin console"),
               QStringLiteral("The module's administration console"),
               &HostMainWindow::showAdminConsole, true);
    makeButton(QStringLiteral("cmdDBUtils"), QStringLiteral("&DB Utils"),
               QStringLiteral("Make or convert the module's database, write the defaults"),
               &HostMainWindow::showDBUtils, true);
    makeButton(QStringLiteral("cmdOptions"), QStringLiteral("&Options"),
               QStringLiteral("The module's options"), &HostMainWindow::showOptions, true);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("lblMessage"));
    m_message->setStyleSheet(QStringLiteral("color: #b00020"));
    m_message->setWordWrap(true);
    m_message->hide();
    layout->addWidget(m_message);

    auto *logLabel = new QLabel(
        QStringLiteral("&Log (failures in red, marked !; other flagged lines marked *)"));
    m_log = new QPlainTextEdit;
    m_log->setObjectName(QStringLiteral("txtLog"));
    m_log->setReadOnly(true);
    // The same limit as Desktop's own list. Each log line is one text block, so the view drops its
    // oldest lines as the list does.
    m_log->setMaximumBlockCount(Desktop::kMaxLines);
    m_log->setFont(QFont(QStringLiteral("Monospace")));
    logLabel->setBuddy(m_log);
    layout->addWidget(logLabel);
    layout->addWidget(m_log, 1);
    setCentralWidget(central);

    // Menus.
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("Open &Zarkel"), this, &HostMainWindow::showMenu);
    file->addAction(QStringLiteral("&Compose SMS"), this, &HostMainWindow::showSend);
    m_adminActions << file->addAction(QStringLiteral("&Admin console"), this,
                                      &HostMainWindow::showAdminConsole);
    file->addSeparator();
    m_adminActions << file->addAction(QStringLiteral("&DB Utils"), this,
                                      &HostMainWindow::showDBUtils);
    m_adminActions << file->addAction(QStringLiteral("&Options"), this,
                                      &HostMainWindow::showOptions);
    file->addSeparator();
    file->addAction(QStringLiteral("Log &out"), this, &HostMainWindow::logOut);
    file->addAction(QStringLiteral("E&xit"), this, &QWidget::close);

    m_staff = new QLabel;
    m_staff->setObjectName(QStringLiteral("lblStaff"));
    statusBar()->addPermanentWidget(m_staff);
    const HostOptions &o = h.options();
    // For a database server only its kind is shown, not the URL.
    statusBar()->showMessage(o.dbUrl.isEmpty() ? QStringLiteral("Data: %1").arg(o.dataDir)
                                               : QStringLiteral("Database: PostgreSQL"));

    // Lines logged before this window existed are replayed first; connecting afterwards keeps the
    // old lines ahead of the new ones.
    for (const LogLine &line : m_desktop.logLines())
        appendLine(line);
    connect(&m_desktop, &Desktop::logAdded, this, &HostMainWindow::appendLine);
    updateStaff();
    resize(860, 520);
}

void HostMainWindow::setAdminConsole(std::function<void()> open)
{
    m_adminConsole = std::move(open);
}

void HostMainWindow::setRelogin(std::function<bool()> relogin)
{
    m_relogin = std::move(relogin);
}

// Reads the staff member and the administrator right from the host and adapts the buttons, the
// menu entries and the status bar. It keeps no copy of the right, so it can be called again at any
// time. The menu entries have their own list because a QAction is not a widget.
void HostMainWindow::updateStaff()
{
    ReferenceHost &h = m_desktop.host();
    const bool admin = h.staffallowadmin();
    for (QWidget *w : std::as_const(m_adminOnly))
        w->setVisible(admin);
    for (QAction *a : std::as_const(m_adminActions))
        a->setVisible(admin);
    m_staff->setText(
        h.staffid().isEmpty()
            ? QStringLiteral("Nobody logged in")
            : QStringLiteral("Staff %1%2")
                  .arg(h.staffid(), admin ? QStringLiteral(" (administrator)") : QString()));
}

QString HostMainWindow::message() const
{
    // isHidden tells whether the label itself was hidden, not whether it is on screen, so a
    // message can be read even while the main window is not shown.
    return m_message->isHidden() ? QString() : m_message->text();
}

// Adds one line to the view as HTML. The text is escaped first, so "<" in a message shows as
// typed. Both values go into a single arg call, which leaves a "%1" inside the message alone
// instead of replacing it.
void HostMainWindow::appendLine(const LogLine &line)
{
    // Failures stand out (red, "!"); flagged routine lines get a quiet mark.
    const QString text = line.text.toHtmlEscaped();
    // Failure is tested before flagged, so a line that is both gets the red "!" and not the "*".
    if (line.failure)
        m_log->appendHtml(QStringLiteral("<span style=\"color:#888\">%1</span> "
                                         "<b style=\"color:#b00020\">! %2</b>")
                              .arg(line.time, text));
    else if (line.flagged)
        m_log->appendHtml(
            QStringLiteral("<span style=\"color:#888\">%1 *</span> %2").arg(line.time, text));
    else
        m_log->appendHtml(
            QStringLiteral("<span style=\"color:#888\">%1</span> %2").arg(line.time, text));
}

// Runs f with the old message hidden, so a message on screen belongs to the latest action.
// Anything derived from std::exception ends here: the text "<what> failed: <reason>" goes to the
// log and to the label. The word "failed" also makes isFailureLine true for it, which is what
// colours such a line red in the view.
template <class F> void HostMainWindow::guard(const QString &what, F &&f)
{
    m_message->hide();
    try {
        std::forward<F>(f)();
    } catch (const std::exception &e) {
        const QString line = what + QStringLiteral(" failed: ") + describe(e);
        m_desktop.host().addlog(line, true);
        m_message->setText(line);
        m_message->show();
    }
}

void HostMainWindow::showMenu()
{
    guard(QStringLiteral("Opening Zarkel"), [this] { m_desktop.module().ShowMenu(); });
}

void HostMainWindow::showSend()
{
    guard(QStringLiteral("Opening the compose window"), [this] {
        clsThisClass &m = m_desktop.module();
        // The compose window sends as the logged-in subscriber. When nobody
        // is logged in yet, log in the subscriber linked to this staff member.
        if (CurrentSubscriber.UserID.isEmpty()) {
            ReferenceHost &h = m_desktop.host();
            RecordSet rs;
            // If the query fails or finds no linked subscriber, the login is skipped and the
            // compose window is still opened.
            if (h.opentablesql(
                    rs,
                    QStringLiteral("select UserID from Zarkel.Subscriber where Qvix__StaffIDX = ?"),
                    {h.staffid()}) &&
                !rs.eof()) {
                // SubscriberID names who is to be logged in, so it is set before LoginSubscriber.
                m.SubscriberID = rs.field(QStringLiteral("UserID"));
                m.LoginSubscriber();
            }
        }
        m.ShowSend();
    });
}

void HostMainWindow::showAdminConsole()
{
    // The right is checked again here, as in the other administrator slots: they are public and
    // can be called without going through a hidden button or menu entry.
    if (!m_desktop.host().staffallowadmin())
        return;
    guard(QStringLiteral("Opening the console"), [this] {
        if (m_adminConsole)
            m_adminConsole();
        else
            m_desktop.module().ShowMenu();
    });
}

void HostMainWindow::showDBUtils()
{
    if (!m_desktop.host().staffallowadmin())
        return;
    guard(QStringLiteral("DB Utils"), [this] {
        clsThisClass *m = &m_desktop.module();
        m_desktop.host().ShowDBUtils(m);
    });
}

void HostMainWindow::showOptions()
{
    if (!m_desktop.host().staffallowadmin())
        return;
    guard(QStringLiteral("Options"), [this] {
        // The dialog lives on the stack and exec blocks, so it is gone before guard returns.
        OptionsDialog dialog(m_desktop.host(), this);
        dialog.exec();
    });
}

void HostMainWindow::logOut()
{
    // The order matters. The module's windows close while the staff member is still set, and if
    // that throws, guard reports it and the member stays logged in. The id is read before setStaff
    // clears it, since the log line needs it. The first updateStaff takes the administrator
    // actions away while the new login is asked for. Without a relogin callback, or when it
    // returns false, the host window closes.
    guard(QStringLiteral("Logging out"), [this] {
        ReferenceHost &h = m_desktop.host();
        m_desktop.module().CloseAllWindows();
        const QString who = h.staffid();
        h.setStaff({}, false);
        h.addlog(QStringLiteral("Staff %1 logged out.").arg(who));
        updateStaff();
        if (m_relogin && m_relogin())
            updateStaff();
        else
            close();
    });
}

// Runs for the Exit entry, for a log out without a new login, and for the window's own close
// button. guard is not used, because a message label in a closing window would not be read; a
// failure goes to the log only.
void HostMainWindow::closeEvent(QCloseEvent *event)
{
    try {
        m_desktop.module().CloseAllWindows();
        m_desktop.module().CloseServer();
    } catch (const std::exception &e) {
        m_desktop.host().addlog(QStringLiteral("Closing the module's windows: ") + describe(e));
    }
    // Windows the module does not track (or that outlived it) close with the host.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible())
            w->close();
    // Accepted whatever happened above, so a module that fails to close its windows cannot keep
    // the host open.
    event->accept();
}

} // namespace zarkel::host::gui
