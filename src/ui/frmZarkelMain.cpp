/*
 * Builds the main menu window and opens the other windows from it. load() puts the stored server
 * address in its box and connects through ApplyURL(); staff allowed to administer also get the
 * admin group and the administration console. ApplyURL() hands the address to the shared module
 * object, runs CheckServer() and reads the outcome back from the module's members. m_storedURL
 * keeps the address as it was loaded, so that unload() can tell whether there is a change to save.
 */
#include "ui/frmZarkelMain.h"

#include "core/clsthisclass.h"
#include "queue/queue.h"
#include "queue/sync.h"
#include "ui/modulewindows.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>

namespace zarkel::ui {

frmZarkelMain::frmZarkelMain(QWidget *parent)
    : ModuleWindow(QStringLiteral("frmZarkelMain"), parent)
{
    setWindowTitle(QStringLiteral("Zarkel"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xE0, 0xE0, 0xE0));
    setPalette(pal);
    // A widget inside another one does not paint its own Window colour unless this is set, so the
    // grey could be missing without it.
    setAutoFillBackground(true);

    auto button = [this](const char *name, const char *caption) {
        auto *b = new QPushButton(QString::fromLatin1(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };

    fraAdmin = new QGroupBox(this);
    fraAdmin->setObjectName(QStringLiteral("fraAdmin"));
    cmdAdmin = button("cmdAdmin", "&Admin");
    Label5 = new QLabel(QStringLiteral("Zarkel Server URL:"), this);
    Label5->setObjectName(QStringLiteral("Label5"));
    txtZarkelServerURL = new QLineEdit(this);
    txtZarkelServerURL->setObjectName(QStringLiteral("txtZarkelServerURL"));
    txtZarkelServerURL->setPlaceholderText(QStringLiteral("host or host:port"));
    txtZarkelServerURL->setToolTip(
        QStringLiteral("The central SMS server: its name or address, and after a \":\" its "
                       "port (else the option DBPort). Kept for this workstation: every staff "
                       "member who logs in here uses it."));
    cmdApplyURL = button("cmdApplyURL", "Apply &URL");
    cmdCheckServer = button("cmdCheckServer", "&Check Server");
    cmdDBUtils = button("cmdDBUtils", "&DB Utils");
    lblServerStatus = new QLabel(QStringLiteral("server status"), this);
    lblServerStatus->setObjectName(QStringLiteral("lblServerStatus"));
    lblServerStatus->setWordWrap(true);
    lblServerProblem = new QLabel(this);
    lblServerProblem->setObjectName(QStringLiteral("lblServerProblem"));
    lblServerProblem->setWordWrap(true);
    lblServerProblem->setStyleSheet(QStringLiteral("color: #b00000;"));
    lblServerProblem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Stays hidden until ApplyURL() has a reason to show.
    lblServerProblem->setVisible(false);
    Label1 = new QLabel(QStringLiteral("Server credit load:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Text1 = new QLineEdit(this);
    Text1->setObjectName(QStringLiteral("Text1"));

    // The layout belongs to fraAdmin, so the controls added here become children of the group box,
    // although they were created with this window as parent. Showing or hiding the group therefore
    // shows or hides them all.
    auto *admin = new QGridLayout(fraAdmin);
    admin->addWidget(cmdAdmin, 0, 0);
    admin->addWidget(cmdDBUtils, 0, 1);
    admin->addWidget(Label5, 1, 0, 1, 2);
    admin->addWidget(txtZarkelServerURL, 2, 0, 1, 2);
    admin->addWidget(cmdApplyURL, 3, 0);
    admin->addWidget(cmdCheckServer, 3, 1);
    admin->addWidget(lblServerStatus, 4, 0, 1, 2);
    admin->addWidget(lblServerProblem, 5, 0, 1, 2);
    admin->addWidget(Label1, 6, 0);
    admin->addWidget(Text1, 6, 1);
    // Hidden unless load() finds that the user may administer. unload() relies on this visibility
    // to decide whether the address may be saved.
    fraAdmin->setVisible(false);

    cmdMyMessages = button("cmdMyMessages", "M&y Messages");
    cmdSendSMS = button("cmdSendSMS", "&Send SMS");
    cmdClose = button("cmdClose", "&Close");

    body()->addWidget(fraAdmin);
    body()->addWidget(cmdSendSMS);
    body()->addWidget(cmdMyMessages);
    body()->addWidget(cmdClose);
    body()->addStretch(1);

    // Not wrapped in guard() here, because ApplyURL() calls guard() itself.
    connect(cmdApplyURL, &QPushButton::clicked, this, [this] { ApplyURL(); });
    connect(cmdCheckServer, &QPushButton::clicked, this, [this] {
        guard(QStringLiteral("cmdCheckServer"), [this] { cmdCheckServer_Click(); });
    });
    connect(cmdAdmin, &QPushButton::clicked, this,
            [this] { guard(QStringLiteral("cmdAdmin"), [this] { cmdAdmin_Click(); }); });
    connect(cmdDBUtils, &QPushButton::clicked, this,
            [this] { guard(QStringLiteral("cmdDBUtils"), [this] { cmdDBUtils_Click(); }); });
    connect(cmdSendSMS, &QPushButton::clicked, this,
            [this] { guard(QStringLiteral("cmdSendSMS"), [this] { cmdSendSMS_Click(); }); });
    connect(cmdMyMessages, &QPushButton::clicked, this,
            [this] { guard(QStringLiteral("cmdMyMessages"), [this] { cmdMyMessages_Click(); }); });
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
}

void frmZarkelMain::load()
{
    guard(QStringLiteral("Form_Load"), [this] {
        Program &p = host();
        p.db().LoadWindowSettings(this);
        m_storedURL = StoredServerURL(p);
        // Has to come before ApplyURL(), which takes the address from this box and not from
        // m_storedURL. The box is filled for other staff too, who do not see it.
        txtZarkelServerURL->setText(m_storedURL);
        ApplyURL();
        if (p.staffallowadmin()) {
            fraAdmin->setVisible(true);
            cmdAdmin_Click();
        } else {
            // Replaces whatever size was set before. A twip is 1/1440 inch, so 3500 by 2000 twips
            // is about 2.4 by 1.4 inches, enough for the three buttons.
            resize(twips(3500), twips(2000));
        }
    });
}

void frmZarkelMain::ApplyURL()
{
    // CheckServer lets window events run while it connects: a second apply
    // (a click, the posting timer) waits for this one to finish.
    if (m_applying)
        return;
    // Set before CheckServer() can run window events, since an apply started from one of them must
    // find the flag already set.
    m_applying = true;
    guard(QStringLiteral("ApplyURL"), [this] {
        clsThisClass &m = module();
        Program &p = m.Program_();
        m.ServerURL = txtZarkelServerURL->text();
        BusyCursor busy;
        const QDateTime now = p.utils().now();
        // Can be seen while the connection is still being made, because CheckServer() lets window
        // events run.
        lblServerStatus->setText(QStringLiteral("connecting to server... ") +
                                 p.utils().Formatdate(now) + QLatin1Char(' ') +
                                 p.utils().formattime(now));
        m.CheckServer();
        lblServerStatus->setText(m.SMSServerConnected ? QStringLiteral("connected to server.")
                                                      : QStringLiteral("not connected to server."));
        // Why not, naming the part of the address or the login to change.
        lblServerProblem->setText(m.SMSServerProblem);
        lblServerProblem->setVisible(!m.SMSServerProblem.isEmpty());
        // Taller, so that the reason shows whole.
        if (layout() && isVisible()) {
            // The problem label may just have been shown or hidden, so the layout is recalculated
            // before its height is asked for.
            layout()->activate();
            // Word-wrapped labels make the needed height depend on the width, so it is asked for
            // the present width. The window grows but does not shrink: with a need of 310, a
            // height of 250 becomes 310 and a height of 350 stays.
            const int need = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                           : sizeHint().height();
            if (need > height())
                resize(width(), need);
        }
    });
    // Stands outside the guarded work, so the flag is also cleared when guard() returns after the
    // work stopped early. Left set, it would turn every later apply into an immediate return.
    m_applying = false;
}

// Checks the address last given to the module; text typed in the box since then counts after Apply
// URL. The status labels are written by ApplyURL(), not here.
void frmZarkelMain::cmdCheckServer_Click()
{
    BusyCursor busy;
    module().CheckServer();
}

// Also called by load(), inside that method's own guard().
void frmZarkelMain::cmdAdmin_Click()
{
    DesktopWindows::current().showAdmin();
}

void frmZarkelMain::cmdDBUtils_Click()
{
    DesktopWindows::current().showDBUtils();
}

void frmZarkelMain::cmdSendSMS_Click()
{
    DesktopWindows::current().showCompose();
}

void frmZarkelMain::cmdMyMessages_Click()
{
    const QString id = CurrentSubscriber.UserID;
    // The condition has two placeholders, sender and receiver, so the same id is passed twice.
    ShowMessageLog(QStringLiteral(" FromUserID = ? or ToUserID = ? "), {id, id}, QString(),
                   QStringLiteral(" My Message"));
}

// isVisibleTo(this) asks whether the group would show if this window did, so it still answers
// correctly when the window itself is already hidden. The comparison trims the box, so an added
// trailing space alone does not count as a change. A changed address is saved whether or not it
// was applied.
void frmZarkelMain::unload()
{
    // Only an administrator sees (and changes) the address; it is the
    // workstation's, kept for whoever logs in next.
    if (fraAdmin->isVisibleTo(this) && txtZarkelServerURL->text().trimmed() != m_storedURL)
        SaveServerURL(host(), txtZarkelServerURL->text());
    host().db().SaveWindowSettings(this);
}

} // namespace zarkel::ui
