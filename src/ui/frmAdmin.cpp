/*
 * Builds the administrator's console and ties it to an AutomationEngine and the other desktop
 * windows. The constructor makes the controls and files check boxes and text fields under their
 * object names; a click on a box calls an engine setter, and the engine's signals put ticks and
 * texts back by name. Buttons other than Close run their handler inside guard, which opens a
 * browse or a window, or starts work at once. load restores the window and the engine before it
 * reads the send window option, and unload stops the engine before saving. While the engine is
 * busy, the window is held and the wait cursor shows.
 */
#include "ui/frmAdmin.h"

#include "core/clsthisclass.h"
#include "notices/notices.h"
#include "queue/queue.h"
#include "queue/reader.h"
#include "queue/replies.h"
#include "queue/sync.h"
#include "ui/modulewindows.h"
#include "ui/noticereplies.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace zarkel::ui {

namespace {

// The posting pass reconnects with the address of the main window that is
// open, or with the stored address when none is.
void applyMainWindowURL()
{
    // The cast gives null when the module has no windows object or one of another kind. That case
    // and an applyURL that returns false both fall through to the stored address.
    auto *windows = dynamic_cast<DesktopWindows *>(module().windows());
    if (windows && windows->applyURL())
        return;
    ApplyServerURL(StoredServerURL(module().Program_()));
}

} // namespace

frmAdmin::frmAdmin(QWidget *parent)
    : ModuleWindow(QStringLiteral("frmAdmin"), parent), m_engine(new AutomationEngine(this))
{
    setWindowTitle(QStringLiteral("Admin"));
    // Set ahead of load(), so that a posting started from there on already has it.
    m_engine->setApplyUrl(applyMainWindowURL);

    // --- automation ---
    fraAdmin = new QGroupBox(QStringLiteral("Auto-send System Messages"), this);
    fraAdmin->setObjectName(QStringLiteral("fraAdmin"));
    // The name is the key under which checkChanged finds the box, so it must be the one the engine
    // sends. The same holds for the text fields and textChanged.
    QCheckBox *chkAutoCheck = addCheck("chkAutoCheck", "Auto-chec&k");
    QCheckBox *chkAutoSMS =
        addCheck("chkAutoSMS", "Auto-SMS",
                 "Used for sending default SMS automatically, like to register for unlimed load. "
                 "Check to send now");
    QCheckBox *chkAutoPost = addCheck("chkAutoPost", "Auto-Post SMS",
                                      "Check this on server connected to internet to send "
                                      "messages from DB for other workstations");
    QCheckBox *chkIncludeDiag = addCheck("chkIncludeDiag", "Include Adm Daignosis");
    QCheckBox *chkIncludeDischarge = addCheck("chkIncludeDischarge", "Process Discharges");
    QCheckBox *chkIncludeBill =
        addCheck("chkIncludeBill", "Include Bill", "SMS doctor the doctors fee of patient");
    auto *Label1 = new QLabel(QStringLiteral("Check New"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QPushButton *cmdChkAdmissions = addButton("cmdChkAdmissions", "&Admissions");
    QPushButton *cmdPatientBill = addButton("cmdPatientBill", "&Patient Bill");
    auto *Label4 = new QLabel(QStringLiteral("Last Check:"), this);
    Label4->setObjectName(QStringLiteral("Label4"));
    QLineEdit *txtCurrentDateTime = addText("txtCurrentDateTime", "Current date and time");
    QLineEdit *txtLastCheck =
        addText("txtLastCheck", "Date and time messages for doctors where last created");
    QLineEdit *txtLastCheckSecs = addText("txtLastCheckSecs", "time left");
    auto *Label3 = new QLabel(QStringLiteral("Last Auto SMS:"), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    txtLastAutoSMS =
        addText("txtLastAutoSMS", "Date and time messages for doctors where last created");
    // The filter lets the console catch a double-click on this field without a line edit class of
    // its own; see eventFilter.
    txtLastAutoSMS->installEventFilter(this);
    QLineEdit *txtLastAutoPost =
        addText("txtLastAutoPost", "Date and time messages for doctors where last created");
    QLineEdit *txtLastAutoPostSecs = addText("txtLastAutoPostSecs", "time left");

    // Moments show whole; countdowns carry their unit.
    const int momentWidth = txtCurrentDateTime->fontMetrics().horizontalAdvance(
                                QStringLiteral("12/30/2026 12:59:59 PM")) +
                            24;
    // The width comes from a long sample date measured in the field's own font, with 24 pixels
    // added. It is only a minimum, so the layout may still widen the fields.
    for (QLineEdit *e : {txtCurrentDateTime, txtLastCheck, txtLastAutoSMS, txtLastAutoPost})
        e->setMinimumWidth(momentWidth);
    // Both labels show the same words; the object name passed in tells them apart.
    auto unit = [this](const char *name) {
        auto *l = new QLabel(QStringLiteral("secs left"), this);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    // The controls were made as children of the window. Adding them to a layout installed on
    // fraAdmin makes them children of the group box.
    auto *automation = new QGridLayout(fraAdmin);
    automation->addWidget(chkAutoCheck, 0, 0);
    automation->addWidget(chkAutoSMS, 0, 1);
    automation->addWidget(chkAutoPost, 0, 2);
    automation->addWidget(chkIncludeDiag, 1, 0);
    automation->addWidget(chkIncludeDischarge, 1, 1);
    automation->addWidget(chkIncludeBill, 1, 2);
    automation->addWidget(Label1, 2, 0);
    automation->addWidget(cmdChkAdmissions, 2, 1);
    automation->addWidget(cmdPatientBill, 2, 2);
    // Spans columns 1 and 2 because this moment has no countdown beside it; the Auto-SMS row
    // further down does the same.
    automation->addWidget(txtCurrentDateTime, 3, 1, 1, 2);
    automation->addWidget(Label4, 4, 0);
    automation->addWidget(txtLastCheck, 4, 1);
    automation->addWidget(txtLastCheckSecs, 4, 2);
    automation->addWidget(unit("lblLastCheckSecsUnit"), 4, 3);
    automation->addWidget(Label3, 5, 0);
    automation->addWidget(txtLastAutoSMS, 5, 1, 1, 2);
    // The second row under "Last Auto SMS:" is the posting's.
    auto *lblLastAutoPost = new QLabel(QStringLiteral("Last Auto-Post:"), this);
    lblLastAutoPost->setObjectName(QStringLiteral("lblLastAutoPost"));
    lblLastAutoPost->setToolTip(
        QStringLiteral("When the messages of this workstation were last posted to the central "
                       "server, and the seconds to the next posting"));
    automation->addWidget(lblLastAutoPost, 6, 0);
    automation->addWidget(txtLastAutoPost, 6, 1);
    automation->addWidget(txtLastAutoPostSecs, 6, 2);
    automation->addWidget(unit("lblLastAutoPostSecsUnit"), 6, 3);
    // Columns 1 and 2 share the width 2 to 1, so the moments get more room than the countdowns.
    // The captions and units have no stretch.
    automation->setColumnStretch(1, 2);
    automation->setColumnStretch(2, 1);
    body()->addWidget(fraAdmin);

    // --- messages ---
    auto *Label2 = new QLabel(QStringLiteral("Messages"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    QPushButton *cmdOutbox = addButton("cmdOutbox", "&Outbox", "System messages not yet sent");
    QPushButton *cmdSentItems = addButton("cmdSentItems", "Sent &Items");
    QPushButton *cmdMessages = addButton("cmdMessages", "SMS &Log");
    QPushButton *cmdReadMessages = addButton("cmdReadMessages", "Read &Messages");
    QPushButton *cmdReadNow = addButton("cmdReadNow", "Read SMS Now", "Read Messages from phone");
    QPushButton *cmdReplies = addButton("cmdReplies", "Replies", "Notices and their replies");
    auto *messages = new QHBoxLayout;
    messages->addWidget(Label2);
    for (QPushButton *b :
         {cmdOutbox, cmdSentItems, cmdMessages, cmdReadMessages, cmdReadNow, cmdReplies})
        messages->addWidget(b);
    messages->addStretch(1);
    body()->addLayout(messages);

    // --- tables ---
    QPushButton *cmdSubscribers = addButton("cmdSubscribers", "&Subscriber");
    QPushButton *cmdGroup = addButton("cmdGroup", "&Group", "Subscriber Group");
    QPushButton *cmdMsgTemplate = addButton("cmdMsgTemplate", "Msg &Template");
    QPushButton *cmdMobileProvider = addButton("cmdMobileProvider", "&Mobile Provider");
    QPushButton *cmdAutoSMS = addButton("cmdAutoSMS", "Auto SMS");
    QPushButton *cmdDoctors = addButton("cmdDoctors", "&Doctors");
    QPushButton *cmdImportDocNumbers = addButton("cmdImportDocNumbers", "Import Numbers");
    QPushButton *cmdCleanupAuto = addButton("cmdCleanupAuto", "Cleanup Auto SMS from Log");
    auto *tables = new QGridLayout;
    const QList<QPushButton *> tableButtons{cmdSubscribers,      cmdGroup,      cmdMsgTemplate,
                                            cmdMobileProvider,   cmdAutoSMS,    cmdDoctors,
                                            cmdImportDocNumbers, cmdCleanupAuto};
    // Four buttons to a row, in list order: index 5, cmdDoctors, lands in row 5 / 4 = 1 and column
    // 5 % 4 = 1. Moving an entry in the list moves the button on the screen.
    for (int i = 0; i < tableButtons.size(); ++i)
        tables->addWidget(tableButtons.at(i), i / 4, i % 4);
    body()->addLayout(tables);

    // --- hardware and tools ---
    QPushButton *cmdSendSMS =
        addButton("cmdSendSMS", "Manual &SMS", "Send SMS Directly to hardware");
    QPushButton *cmdModemTest = addButton("cmdModemTest", "Modem Test");
    QPushButton *cmdOpenProcess = addButton("cmdOpenProcess", "Send &Window");
    QPushButton *cmdDBUtils = addButton("cmdDBUtils", "&DB Utils");
    QPushButton *cmdClose = addButton("cmdClose", "&Close");
    auto *tools = new QHBoxLayout;
    for (QPushButton *b : {cmdSendSMS, cmdModemTest, cmdOpenProcess, cmdDBUtils})
        tools->addWidget(b);
    // The stretch takes the spare width, which sets Close apart at the end of the row.
    tools->addStretch(1);
    tools->addWidget(cmdClose);
    body()->addLayout(tools);
    // Takes the spare height, so that the rows stay together at the top when the window is made
    // taller.
    body()->addStretch(1);

    on(cmdSubscribers, &frmAdmin::cmdSubscribers_Click);
    on(cmdGroup, &frmAdmin::cmdGroup_Click);
    on(cmdMessages, &frmAdmin::cmdMessages_Click);
    on(cmdMsgTemplate, &frmAdmin::cmdMsgTemplate_Click);
    on(cmdMobileProvider, &frmAdmin::cmdMobileProvider_Click);
    on(cmdAutoSMS, &frmAdmin::cmdAutoSMS_Click);
    on(cmdReadMessages, &frmAdmin::cmdReadMessages_Click);
    on(cmdOutbox, &frmAdmin::cmdOutbox_Click);
    on(cmdSentItems, &frmAdmin::cmdSentItems_Click);
    on(cmdChkAdmissions, &frmAdmin::cmdChkAdmissions_Click);
    on(cmdPatientBill, &frmAdmin::cmdPatientBill_Click);
    on(cmdDoctors, &frmAdmin::cmdDoctors_Click);
    on(cmdCleanupAuto, &frmAdmin::cmdCleanupAuto_Click);
    on(cmdReadNow, &frmAdmin::cmdReadNow_Click);
    // The notices and their replies, in a window of their own.
    on(cmdReplies, &frmAdmin::cmdReplies_Click);
    on(cmdSendSMS, &frmAdmin::cmdSendSMS_Click);
    on(cmdModemTest, &frmAdmin::cmdModemTest_Click);
    on(cmdImportDocNumbers, &frmAdmin::cmdImportDocNumbers_Click);
    on(cmdOpenProcess, &frmAdmin::cmdOpenProcess_Click);
    on(cmdDBUtils, &frmAdmin::cmdDBUtils_Click);
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);

    // The boxes drive the engine; the engine's state is what the boxes show.
    const struct {
        // Each row pairs a box with the engine setter it calls. A new option needs its row here as
        // well as its addCheck call, or clicking the box would change nothing in the engine.
        QCheckBox *box;
        void (AutomationEngine::*set)(bool);
    } checks[] = {
        {chkAutoCheck, &AutomationEngine::setAutoCheck},
        {chkAutoSMS, &AutomationEngine::setAutoSMS},
        {chkAutoPost, &AutomationEngine::setAutoPost},
        {chkIncludeDiag, &AutomationEngine::setIncludeDiag},
        {chkIncludeDischarge, &AutomationEngine::setIncludeDischarge},
        {chkIncludeBill, &AutomationEngine::setIncludeBill},
    };
    for (const auto &c : checks) {
        // Copied out of the table because the lambda outlives it: the array is gone when the
        // constructor returns, and a captured reference to c would dangle.
        QCheckBox *box = c.box;
        auto set = c.set;
        // Uses clicked, which Qt sends for the user's action and not for setChecked. The engine
        // can therefore correct a box through checkChanged without its setter being called again.
        connect(box, &QCheckBox::clicked, this, [this, box, set](bool ticked) {
            AutomationEngine *engine = m_engine;
            guard(box->objectName(), [engine, set, ticked] { (engine->*set)(ticked); });
        });
    }
    connect(m_engine, &AutomationEngine::checkChanged, this,
            [this](const QString &control, bool ticked) {
                // value() gives null for a name that is not in the map, so a signal about a
                // control the console does not have is ignored.
                if (QCheckBox *box = m_checks.value(control))
                    box->setChecked(ticked);
            });
    connect(m_engine, &AutomationEngine::textChanged, this,
            [this](const QString &control, const QString &text) {
                if (QLineEdit *t = m_texts.value(control))
                    t->setText(text);
            });
    // A pass lets the window's events run after each row: the window (and
    // the engine in it) stays alive until the pass is over, even when it is
    // closed meanwhile.
    connect(m_engine, &AutomationEngine::busyChanged, this, [this](bool busy) {
        // hold and release must pair off, and so must Qt's stack of override cursors. A repeated
        // value is dropped: true, true, false gives one hold and one release.
        if (busy == m_busy)
            return;
        m_busy = busy;
        if (busy) {
            hold();
            QApplication::setOverrideCursor(Qt::WaitCursor);
        } else {
            // The cursor is restored before release(), since the window need not live on once it
            // is no longer held.
            QApplication::restoreOverrideCursor();
            release();
        }
    });
}

frmAdmin::~frmAdmin()
{
    // The engine is a child object, deleted only after this body has run, so it can still be
    // stopped here.
    m_engine->stop();
    // The override cursor belongs to the whole application. A window destroyed during a pass would
    // otherwise leave the wait cursor on for the other windows.
    if (m_busy)
        QApplication::restoreOverrideCursor();
}

// Makes a button owned by the window; the caller still has to place it in a layout and connect it
// with on(). Without a tip no tool tip is set. An ampersand in the caption marks the shortcut
// letter.
QPushButton *frmAdmin::addButton(const char *name, const char *caption, const char *tip)
{
    auto *b = new QPushButton(QString::fromLatin1(caption), this);
    b->setObjectName(QString::fromLatin1(name));
    if (tip)
        b->setToolTip(QString::fromLatin1(tip));
    return b;
}

QCheckBox *frmAdmin::addCheck(const char *name, const char *caption, const char *tip)
{
    auto *c = new QCheckBox(QString::fromLatin1(caption), this);
    c->setObjectName(QString::fromLatin1(name));
    if (tip)
        c->setToolTip(QString::fromLatin1(tip));
    // Filed under the object name for checkChanged. Names must differ: a second box with the same
    // name would take the first one's place in the map.
    m_checks.insert(c->objectName(), c);
    return c;
}

QLineEdit *frmAdmin::addText(const char *name, const char *tip)
{
    auto *t = new QLineEdit(this);
    t->setObjectName(QString::fromLatin1(name));
    t->setToolTip(QString::fromLatin1(tip));
    // The field only shows what the engine sends through textChanged, so the user cannot type into
    // it.
    t->setReadOnly(true);
    m_texts.insert(t->objectName(), t);
    return t;
}

// Connects a button to a handler through guard, which gets the button's name. A handler may throw,
// as cmdCleanupAuto_Click does, and Qt does not support exceptions that leave a slot through its
// signal dispatch; a button connected directly would lack that cover.
void frmAdmin::on(QPushButton *button, void (frmAdmin::*handler)())
{
    const QString name = button->objectName();
    connect(button, &QPushButton::clicked, this,
            [this, name, handler] { guard(name, [this, handler] { (this->*handler)(); }); });
}

bool frmAdmin::eventFilter(QObject *watched, QEvent *event)
{
    // A double-click on the last Auto-SMS time calls the engine's tick function directly.
    // Returning true keeps the event from the field, which would otherwise select the word under
    // the mouse. Other events go on to the base class.
    if (watched == txtLastAutoSMS && event->type() == QEvent::MouseButtonDblClick) {
        guard(QStringLiteral("txtLastAutoSMS"), [this] { m_engine->tmrAutoSMSTick(); });
        return true;
    }
    return ModuleWindow::eventFilter(watched, event);
}

void frmAdmin::load()
{
    host().db().LoadWindowSettings(this);
    // Comes before the send window step, which asks the engine for one of its options.
    m_engine->load();
    // A send window that cannot open is reported here; the console opens
    // all the same, so that the administrator can set things right.
    guard(QStringLiteral("Form_Load"), [this] {
        if (m_engine->autoStartServerProcessWindow())
            DesktopWindows::current().showSendWindow(true);
    });
}

void frmAdmin::unload()
{
    // No new tick once the console is closed, also while a pass still runs.
    m_engine->stop();
    m_engine->save();
    // The counterpart of LoadWindowSettings in load(), under the same window object.
    host().db().SaveWindowSettings(this);
}

// Fills in what the console's browses have in common and returns the request unopened, so that a
// caller can add to it, as cmdMessages_Click does. A null title leaves the one the request already
// has, and the date filter on CreateDATE is set only when asked for.
BrowseRequest frmAdmin::browseRequest(const char *table, const char *title, const char *operation,
                                      bool dateFilter)
{
    BrowseRequest b = host().Browse();
    // Called before the fields are set, so that it cannot undo what follows.
    b.Init();
    b.PropTable = QString::fromLatin1(table);
    b.PropDatabaseName = QStringLiteral("Zarkel");
    if (title)
        b.PropWindowTitle = QString::fromLatin1(title);
    b.PropOperation = QString::fromLatin1(operation);
    b.propviewtoload = QStringLiteral("Main");
    b.propparentwindow = this;
    if (dateFilter)
        b.PropDateFilterField = QStringLiteral("CreateDATE");
    return b;
}

// The short way for tables that need nothing beyond the common fields: the request is opened just
// as browseRequest made it.
void frmAdmin::browse(const char *table, const char *title, const char *operation, bool dateFilter)
{
    host().newbrowse(browseRequest(table, title, operation, dateFilter));
}

void frmAdmin::cmdSubscribers_Click()
{
    browse("Subscriber", "Subscriber", "FAED");
}

void frmAdmin::cmdGroup_Click()
{
    browse("SubscriberGroup", "Subscriber Group", "FAED");
}

void frmAdmin::cmdMessages_Click()
{
    // The log's Name is not filled by the compose window: the find looks at
    // the recipient, the number and the text as well.
    BrowseRequest b = browseRequest("SMSLog", "SMS Log", "FAED", true);
    b.PropFieldNameDesc = QStringLiteral("Name,ToUserID,ToNumber,SMSText");
    b.PropFindLabel1 = QStringLiteral("&Find Name, To, Number or Text");
    // Appended to the extra columns already in the request, which is why this handler opens the
    // browse itself instead of calling browse().
    b.PropExtraColumns << replies::logColumn(host());
    host().newbrowse(b);
}

void frmAdmin::cmdMsgTemplate_Click()
{
    browse("MsgTemplate", "Message Template", "FAED");
}

void frmAdmin::cmdMobileProvider_Click()
{
    browse("MobileProvider", "Mobile Provider", "FAED");
}

void frmAdmin::cmdAutoSMS_Click()
{
    browse("AutoSMS", "Auto-SMS", "FAED");
}

void frmAdmin::cmdReadMessages_Click()
{
    // Sender, time and text first; the phone's listing header kept last.
    BusyCursor busy;
    DesktopWindows::current().showReadMessages();
}

void frmAdmin::cmdOutbox_Click()
{
    // The condition is passed on as SQL text. This handler and cmdSentItems_Click split the System
    // rows by SentDate, null here and not null there, so a row moves from one list to the other
    // once it gets its sent date.
    ShowMessageLog(QStringLiteral(" MessageTypeTPX='System' and SentDate is null"), {},
                   QStringLiteral("ED"), QStringLiteral("System SMS Outbox Log "));
}

void frmAdmin::cmdSentItems_Click()
{
    ShowMessageLog(QStringLiteral(" MessageTypeTPX='System' and SentDate is not null"), {},
                   QString(), QStringLiteral("System SMS Sent Items Log "));
}

void frmAdmin::cmdChkAdmissions_Click()
{
    // No cursor is set here, unlike in cmdReadNow_Click: for the engine's work that is tied to
    // busyChanged in the constructor.
    m_engine->runAdmissions();
}

void frmAdmin::cmdPatientBill_Click()
{
    m_engine->runBills();
}

void frmAdmin::cmdDoctors_Click()
{
    ShowDoctorBrowse(this, 1);
}

// Counts the Auto rows, asks, then deletes them. With no rows there is neither question nor
// delete, only a status line; a refusal ends with nothing changed; a failed query throws, and
// guard receives the error.
void frmAdmin::cmdCleanupAuto_Click()
{
    Program &p = host();
    RecordSet rs;
    if (!p.db().opentablesql(rs, QStringLiteral("select count(*) as n from Zarkel.SMSLog where "
                                                "MessageTypeTPX = 'Auto'")))
        throw Error(QStringLiteral("The Auto-SMS rows cannot be counted; the log says why."));
    const qlonglong n = rs.value(QStringLiteral("n")).toLongLong();
    // Closed because the same record set is handed to the delete statement below.
    rs.close();
    // The same words serve the question and the final status: 1 gives "1 Auto-SMS row", 12 gives
    // "12 Auto-SMS rows".
    const QString rows =
        n == 1 ? QStringLiteral("1 Auto-SMS row") : QStringLiteral("%1 Auto-SMS rows").arg(n);
    // The test on n comes first, so an empty log does not raise the question. No is the default
    // button, and an answer other than Yes, such as closing the box, leaves the rows alone.
    if (n > 0 && QMessageBox::question(
                     this, QStringLiteral("Cleanup Auto SMS from Log"),
                     QStringLiteral("Delete the %1 from the SMS log? This cannot be "
                                    "undone.")
                         .arg(rows),
                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
        showStatus(QStringLiteral("Nothing deleted."));
        return;
    }
    if (n > 0 && !p.db().opentablesql(
                     rs, QStringLiteral("Delete from Zarkel.SMSLog where MessageTypeTPX = 'Auto'")))
        throw Error(QStringLiteral("The Auto-SMS rows were not deleted; the log says why."));
    // Reached without a delete as well, when the count was 0; only the status line tells the two
    // outcomes apart.
    p.addlog(QStringLiteral("Done."));
    showStatus(n > 0 ? QStringLiteral("Deleted %1.").arg(rows)
                     : QStringLiteral("No Auto-SMS rows in the log: nothing to delete."));
}

void frmAdmin::cmdReadNow_Click()
{
    // This reading does not go through the engine, so the cursor switched by busyChanged does not
    // cover it.
    BusyCursor busy;
    ReadPhoneMessages();
}

void frmAdmin::cmdReplies_Click()
{
    // Each click makes a new view, owned by the console. WA_DeleteOnClose frees it when it is
    // closed; without that, closed views would pile up until the console itself is destroyed.
    auto *view = new NoticeRepliesView(this);
    view->setAttribute(Qt::WA_DeleteOnClose);
    // Filled before it is shown, so that the window does not appear empty first.
    view->refresh();
    view->show();
}

void frmAdmin::cmdSendSMS_Click()
{
    // Like the handlers below, this only asks DesktopWindows for the window; the console keeps no
    // pointer to it.
    DesktopWindows::current().showModem();
}

void frmAdmin::cmdModemTest_Click()
{
    DesktopWindows::current().showModemTest();
}

void frmAdmin::cmdImportDocNumbers_Click()
{
    DesktopWindows::current().showImportNumbers();
}

void frmAdmin::cmdOpenProcess_Click()
{
    // Passes the option as it stands. load() makes the same call with true, but only when the
    // option is on, so both ways of opening hand over the option's value.
    DesktopWindows::current().showSendWindow(m_engine->autoStartServerProcessWindow());
}

void frmAdmin::cmdDBUtils_Click()
{
    DesktopWindows::current().showDBUtils();
}

} // namespace zarkel::ui
