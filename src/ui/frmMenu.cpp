/*
 * Composes a text message: recipients are picked from browse windows or typed as numbers, the text
 * is held to a maximum length, and Send queues the result. A pick travels through a hidden line
 * edit, whose text refresh() uses as the key of a query; the rows found are added to the recipient
 * boxes or to the message. User ids, names and numbers sit in three parallel boxes, read and
 * written together. Changes to the visible boxes arrive as textChanged signals, and the flags
 * m_reverting and m_sending keep the window's own changes from being taken for the user's. load()
 * must run after construction, since it applies the rights and settings.
 */
#include "ui/frmMenu.h"

#include "core/clsthisclass.h"
#include "notices/notices.h"
#include "queue/queue.h"
#include "queue/replies.h"
#include "ui/frmAdmin.h"
#include "ui/modulewindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTextCursor>

namespace zarkel::ui {

namespace {

// Backgrounds of the text boxes: grey for one that is read-only, white for one that can be typed
// in.
const QColor kGrey(0xE0, 0xE0, 0xE0);
const QColor kWhite(0xFF, 0xFF, 0xFF);

// Changes only the Base role in a copy of the widget's palette, so its other colours stay as they
// are.
void setBase(QWidget *w, const QColor &color)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Base, color);
    w->setPalette(pal);
}

} // namespace

// QLabel has no click signal of its own. This one reports the left button as soon as it is
// pressed, without waiting for the release, and still passes every press on to QLabel.
void ClickLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        Q_EMIT clicked();
    QLabel::mousePressEvent(event);
}

frmMenu::frmMenu(QWidget *parent) : ModuleWindow(QStringLiteral("frmMenu"), parent)
{
    setWindowTitle(QStringLiteral("Zarkel Menu"));

    auto button = [this](const char *name, const char *caption, const char *tip) {
        auto *b = new QPushButton(QString::fromLatin1(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        if (tip)
            b->setToolTip(QString::fromLatin1(tip));
        return b;
    };
    auto label = [this](const char *name, const char *caption) {
        auto *l = new QLabel(QString::fromLatin1(caption), this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    auto box = [this](const char *name) {
        auto *t = new QPlainTextEdit(this);
        t->setObjectName(QString::fromLatin1(name));
        t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        t->setTabChangesFocus(true);
        return t;
    };
    // Makes an invisible field that receives the key of a picked record. These are line edits
    // although their names begin with "lbl": refresh() looks them up as QLineEdit by object name,
    // so a change of type or name would break the pick.
    auto hidden = [this](const char *name) {
        auto *t = new QLineEdit(this);
        t->setObjectName(QString::fromLatin1(name));
        t->setVisible(false);
        return t;
    };

    lblWelcome = label("lblWelcome", "Subscriber Information...");
    Label3 = label("Label3", "&To:");
    // "To:" shows the recipients' names; their user ids stay behind them.
    txtToName = box("txtToName");
    txtToName->setReadOnly(true);
    setBase(txtToName, kGrey);
    // Room for three lines of text and 12 pixels more: at a line spacing of 16 that is 60 pixels.
    // Longer lists scroll.
    txtToName->setMaximumHeight(fontMetrics().lineSpacing() * 3 + 12);
    Label3->setBuddy(txtToName);
    txtToUserID = box("txtToUserID");
    txtToUserID->setReadOnly(true);
    txtToUserID->setVisible(false);
    cmdListSubscribers = button("cmdListSubscribers", "...", "Add Subscriber to send to");
    cmdGroup = button("cmdGroup", "Group...", "Add Subscriber Group to send to");
    cmdGroup->setVisible(false);
    cmdListDoctors = button("cmdListDoctors", "&doc", "select Doctor to send SMS to");
    cmdAllDoctors = button("cmdAllDoctors", "All Doctors", "Add all doctors");
    cmdAllDoctors->setVisible(false);
    cmdClear = button("cmdClear", "clr", "Clear To fields");
    Label5 = label("Label5", "To Number(s):");
    txtToNumbers = box("txtToNumbers");
    txtToNumbers->setMaximumHeight(fontMetrics().lineSpacing() * 3 + 12);
    Label5->setBuddy(txtToNumbers);
    Label7 = label("Label7", "&Message:");
    txtMessageBody = box("txtMessageBody");
    setBase(txtMessageBody, kWhite);
    QFont fixed(QStringLiteral("Courier New"));
    fixed.setStyleHint(QFont::Monospace);
    fixed.setFixedPitch(true);
    // QFontInfo describes the font really found. Where Courier New is missing and its substitute
    // is not of fixed pitch, the system's fixed font is taken.
    if (!QFontInfo(fixed).fixedPitch())
        fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    txtMessageBody->setFont(fixed);
    Label7->setBuddy(txtMessageBody);
    cmdMessageTemplate = button("cmdMessageTemplate", "...", "Message Template");
    for (QPushButton *b : {cmdListSubscribers, cmdMessageTemplate})
        b->setMaximumWidth(b->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 24);
    lblChars = label("lblChars", "0");
    lblCharsMax = label("lblCharsMax", "___ chars max");
    lblSendStatus = label("lblSendStatus", "");
    lblSendStatus->setWordWrap(true);
    lblSendStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cmdSend = button("cmdSend", "&Send", nullptr);
    cmdMyMessages = button("cmdMyMessages", "&My Messages", nullptr);
    cmdClose = button("cmdClose", "&Close", nullptr);
    lblAdmin = new ClickLabel(this);
    lblAdmin->setObjectName(QStringLiteral("lblAdmin"));
    // The label has no text to give it a size, so a minimum keeps an area that can be clicked.
    lblAdmin->setMinimumSize(24, 16);
    lblSubscriber = hidden("lblSubscriber");
    lblSubscriberGroup = hidden("lblSubscriberGroup");
    lblMessageTemplate = hidden("lblMessageTemplate");
    lblDoctorID = hidden("lblDoctorID");

    auto *top = new QHBoxLayout;
    top->addWidget(lblWelcome, 1);
    top->addWidget(lblAdmin);
    body()->addLayout(top);

    auto *grid = new QGridLayout;
    auto *pickers = new QHBoxLayout;
    pickers->addWidget(cmdListSubscribers);
    pickers->addWidget(cmdGroup);
    pickers->addWidget(cmdListDoctors);
    pickers->addWidget(cmdAllDoctors);
    pickers->addWidget(cmdClear);
    pickers->addStretch(1);
    grid->addWidget(Label3, 0, 0, Qt::AlignTop);
    grid->addWidget(txtToName, 0, 1);
    grid->addLayout(pickers, 1, 1);
    grid->addWidget(Label5, 2, 0, Qt::AlignTop);
    grid->addWidget(txtToNumbers, 2, 1);
    grid->addWidget(Label7, 3, 0, Qt::AlignTop);
    grid->addWidget(txtMessageBody, 3, 1);
    auto *counter = new QHBoxLayout;
    counter->addWidget(cmdMessageTemplate);
    counter->addWidget(lblChars);
    counter->addWidget(lblCharsMax, 1);
    grid->addLayout(counter, 4, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(3, 1);
    body()->addLayout(grid, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(lblSendStatus, 1);
    buttons->addWidget(cmdSend);
    buttons->addWidget(cmdMyMessages);
    buttons->addWidget(cmdClose);
    body()->addLayout(buttons);
    body()->addWidget(txtToUserID);
    body()->addWidget(lblSubscriber);
    body()->addWidget(lblSubscriberGroup);
    body()->addWidget(lblMessageTemplate);
    body()->addWidget(lblDoctorID);

    // Runs the member function inside guard() under the button's object name. The name and the
    // function pointer are captured by value because the lambda is called long after these locals
    // are gone.
    auto handler = [this](QPushButton *b, void (frmMenu::*fn)()) {
        const QString name = b->objectName();
        connect(b, &QPushButton::clicked, this,
                [this, name, fn] { guard(name, [this, fn] { (this->*fn)(); }); });
    };
    handler(cmdListSubscribers, &frmMenu::ListSubscribers);
    handler(cmdGroup, &frmMenu::cmdGroup_Click);
    handler(cmdListDoctors, &frmMenu::cmdListDoctors_Click);
    handler(cmdMessageTemplate, &frmMenu::cmdMessageTemplate_Click);
    handler(cmdMyMessages, &frmMenu::cmdMyMessages_Click);
    handler(cmdSend, &frmMenu::cmdSend_Click);
    handler(cmdClear, &frmMenu::cmdClear_Click);
    // RefreshControl() calls guard() itself, so this button needs no second one around it.
    connect(cmdAllDoctors, &QPushButton::clicked, this,
            [this] { RefreshControl(QStringLiteral("AddAllDoctors"), QVariant()); });
    // close() calls closeEvent() before it returns. The flag is therefore set just for that call
    // and tells it that a person asked, which a close from code does not show by itself.
    connect(cmdClose, &QPushButton::clicked, this, [this] {
        m_closeAsked = true;
        close();
        m_closeAsked = false;
    });
    connect(lblAdmin, &ClickLabel::clicked, this,
            [this] { guard(QStringLiteral("lblAdmin"), [this] { lblAdmin_Click(); }); });
    connect(txtToNumbers, &QPlainTextEdit::textChanged, this,
            [this] { txtToUserID->setToolTip(txtToNumbers->toPlainText()); });
    // Who is behind each name: the number and the user id.
    connect(txtToName, &QPlainTextEdit::textChanged, this, [this] {
        const compose::RecipientBoxes b = recipientBoxes();
        const QStringList names = compose::entries(b.Names);
        const QStringList numbers = compose::entries(b.Numbers);
        const QStringList ids = compose::entries(b.UserIDs);
        QStringList lines;
        // The three lists are matched by position. value(i) gives an empty string where a list is
        // shorter, so a name without a number or id still gets its line instead of an index out of
        // range.
        for (qsizetype i = 0; i < names.size(); ++i)
            lines << QStringLiteral("%1: %2 (user id %3)")
                         .arg(names[i], numbers.value(i), ids.value(i));
        txtToName->setToolTip(lines.join(QLatin1Char('\n')));
    });
    connect(txtMessageBody, &QPlainTextEdit::textChanged, this, &frmMenu::messageChanged);
    showCount(0);
    // The counter's text changes length: it wraps in the room it has rather
    // than widen the window.
    lblCharsMax->setWordWrap(true);
    // An ignored horizontal size hint lets the label shrink below its text; the minimum width set
    // below still holds room for the ordinary counter text.
    lblCharsMax->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lblChars->setMinimumWidth(lblChars->fontMetrics().horizontalAdvance(QStringLiteral("499")));
    lblChars->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblCharsMax->setMinimumWidth(lblCharsMax->fontMetrics().horizontalAdvance(
        QStringLiteral("of 499 chars max (499 left)")));
    // The outcome of the last send goes when the recipients change.
    for (QPlainTextEdit *box : {txtToName, txtToNumbers})
        connect(box, &QPlainTextEdit::textChanged, this, &frmMenu::contentChanged);
    connect(txtMessageBody, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (!m_reverting)
            m_lastCursor = txtMessageBody->textCursor().position();
    });
}

// Applies what depends on the user and the settings: window size, buttons, greeting and whether
// numbers may be typed. It does so inside guard(), like the button handlers.
void frmMenu::load()
{
    guard(QStringLiteral("Form_Load"), [this] {
        Program &p = host();
        // The fixed size is used only when no stored window settings could be loaded; unload()
        // saves them.
        if (!p.db().LoadWindowSettings(this))
            resize(twips(6000), twips(5000));
        // Both buttons were hidden in the constructor and appear only for staff with admin rights.
        if (p.staffallowadmin()) {
            cmdAllDoctors->setVisible(true);
            cmdGroup->setVisible(true);
        }
        lblWelcome->setText(QStringLiteral("Welcome ") + CurrentSubscriber.Name +
                            QStringLiteral(" ") + QStringLiteral(" (") +
                            CurrentSubscriber.MobileNumber + QStringLiteral(")"));
        CheckSubscriberDoctor(CurrentSubscriber);
        // Only a capital "Y" opens the numbers box; any other value, an empty one included, leaves
        // it read-only and grey. Picked recipients can still be put in, as read-only stops typing
        // but not setPlainText().
        const bool manual = AllowManualNumbers == QLatin1String("Y");
        txtToNumbers->setReadOnly(!manual);
        setBase(txtToNumbers, manual ? kWhite : kGrey);
    });
}

void frmMenu::closeEvent(QCloseEvent *event)
{
    // A person closing the window (its Close button, the title bar) with a
    // message typed and not sent is asked first; closing all the module's
    // windows (logging out, the end) does not ask.
    if ((m_closeAsked || event->spontaneous()) && !m_sending &&
        !messageText().trimmed().isEmpty()) {
        const auto answer = QMessageBox::question(
            this, windowTitle(),
            QStringLiteral("The message you typed has not been sent. Close the window and lose "
                           "it?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // No is the default button, and dismissing the question does not count as Yes either.
        // Ignoring the event keeps the window open with its text.
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    ModuleWindow::closeEvent(event);
}

void frmMenu::unload()
{
    host().db().SaveWindowSettings(this);
}

QString frmMenu::messageText() const
{
    return txtMessageBody->toPlainText();
}

// Setting the text fires textChanged, so a text put in from code passes through messageChanged()
// and its length limit just like a typed one.
void frmMenu::setMessageText(const QString &text)
{
    txtMessageBody->setPlainText(text);
    txtMessageBody->moveCursor(QTextCursor::End);
}

void frmMenu::messageChanged()
{
    // The correction below changes the box and so calls this method again from within itself; that
    // inner call has to end here.
    if (m_reverting)
        return;
    const QString text = txtMessageBody->toPlainText();
    // The last accepted text goes along with the new one, so m_lastAccepted must still hold the
    // state before this change and is updated only afterwards.
    const compose::FittedText fitted = compose::fitText(text, m_lastAccepted);
    if (fitted.text != text) {
        m_reverting = true;
        txtMessageBody->setPlainText(fitted.text);
        QTextCursor c = txtMessageBody->textCursor();
        // setPlainText() has put the cursor at the start, so it is placed again: where fitText()
        // says, or at the end of the text if it gives a negative position.
        c.setPosition(fitted.cursor >= 0 ? fitted.cursor : int(fitted.text.length()));
        txtMessageBody->setTextCursor(c);
        m_reverting = false;
    }
    // showCount() takes its length from m_lastAccepted, so this has to be set first.
    m_lastAccepted = fitted.text;
    showCount(fitted.leftOut);
    contentChanged();
}

// Runs when the message, the names or the numbers change. During a send it does nothing: the boxes
// cleared after queueing would otherwise wipe the outcome and the time that stops a double click.
void frmMenu::contentChanged()
{
    if (m_sending)
        return;
    // The last send's outcome is history now, and a click on Send is a new send.
    showSendStatus(QString(), false);
    m_sentAt.invalidate();
}

// Text left out takes precedence over a full box, and both are shown in red. If the maximum were
// 499, 120 accepted characters would show "120" and "of 499 chars max (379 left)".
void frmMenu::showCount(int leftOut)
{
    const int n = int(m_lastAccepted.length());
    const int max = compose::MaxMessageLength;
    lblChars->setText(QString::number(n));
    if (leftOut > 0) {
        lblCharsMax->setText(
            leftOut == 1
                ? QStringLiteral("of %1 chars max: 1 character did not fit and was left out")
                      .arg(max)
                : QStringLiteral("of %1 chars max: %2 characters did not fit and were left out")
                      .arg(max)
                      .arg(leftOut));
        lblCharsMax->setStyleSheet(QStringLiteral("color: #b00000;"));
    } else if (n >= max) {
        lblCharsMax->setText(QStringLiteral("of %1 chars max: the limit is reached").arg(max));
        lblCharsMax->setStyleSheet(QStringLiteral("color: #b00000;"));
    } else {
        lblCharsMax->setText(QStringLiteral("of %1 chars max (%2 left)").arg(max).arg(max - n));
        lblCharsMax->setStyleSheet(QString());
    }
}

void frmMenu::showSendStatus(const QString &text, bool failed)
{
    lblSendStatus->setText(text);
    lblSendStatus->setStyleSheet(failed ? QStringLiteral("color: #b00000;")
                                        : QStringLiteral("color: #006000;"));
}

compose::RecipientBoxes frmMenu::recipientBoxes() const
{
    return {txtToUserID->toPlainText(), txtToName->toPlainText(), txtToNumbers->toPlainText()};
}

// Replaces all three boxes as one set. A change to just one of them would break the match by
// position between names, numbers and user ids.
void frmMenu::setRecipientBoxes(const compose::RecipientBoxes &boxes)
{
    // The names last: their tooltip reads the other two.
    txtToUserID->setPlainText(boxes.UserIDs);
    txtToNumbers->setPlainText(boxes.Numbers);
    txtToName->setPlainText(boxes.Names);
}

// Opens the subscriber list with this window as its parent and lblSubscriber as the control to
// update. That name must be the object name of a hidden field here and one that
// compose::pickQuery() knows.
void frmMenu::ListSubscribers()
{
    BusyCursor busy;
    Program &p = host();
    BrowseRequest b = p.Browse();
    b.Init();
    b.PropTable = QStringLiteral("Subscriber");
    b.PropDatabaseName = QStringLiteral("Zarkel");
    b.PropWindowTitle = QStringLiteral("Subscriber");
    b.PropOperation = QStringLiteral("AEFS");
    b.propviewtoload = QStringLiteral("Main");
    b.PropControlNameToUpdate = QStringLiteral("lblSubscriber");
    b.propparentwindow = this;
    b.PropFormUseOnlyBrowseFields = true;
    p.newbrowse(b);
}

void frmMenu::cmdGroup_Click()
{
    Program &p = host();
    BrowseRequest b = p.Browse();
    b.Init();
    b.PropTable = QStringLiteral("SubscriberGroup");
    b.PropDatabaseName = QStringLiteral("Zarkel");
    b.PropWindowTitle = QStringLiteral("Subscriber Group");
    b.PropOperation = QStringLiteral("FS");
    b.propviewtoload = QStringLiteral("Main");
    b.PropControlNameToUpdate = QStringLiteral("lblSubscriberGroup");
    b.propparentwindow = this;
    p.newbrowse(b);
}

void frmMenu::cmdListDoctors_Click()
{
    ShowDoctorBrowse(this, 0);
}

void frmMenu::cmdMessageTemplate_Click()
{
    Program &p = host();
    const QString id = CurrentSubscriber.UserID;
    BrowseRequest b = p.Browse();
    b.Init();
    b.PropTable = QStringLiteral("MsgTemplate");
    b.PropDatabaseName = QStringLiteral("Zarkel");
    b.PropWindowTitle = QStringLiteral("Message Template");
    b.PropOperation = QStringLiteral("FSAED");
    b.propviewtoload = QStringLiteral("Main");
    // The current user's id serves twice: it fills the list's first auto-fill field and is the
    // value for the one question mark in the filter.
    b.PropAutoFillField1 = id;
    // Shared templates have no user: an empty UserID, or NULL (as the demo
    // and the list's Add write them).
    b.propfilter = QStringLiteral("UserID = ? or UserID = '' or UserID is null");
    b.propfilterParams = {id};
    b.PropControlNameToUpdate = QStringLiteral("lblMessageTemplate");
    b.propparentwindow = this;
    p.newbrowse(b);
}

// Lists the log entries the current subscriber sent or received. The filter has two question
// marks, hence the id twice. The parent is passed in because after an automatic send the list must
// not belong to the closing window.
void frmMenu::showMyMessages(QObject *parentWindow)
{
    Program &p = host();
    const QString id = CurrentSubscriber.UserID;
    BrowseRequest b = p.Browse();
    b.Init();
    b.PropTable = QStringLiteral("SMSLog");
    b.PropDatabaseName = QStringLiteral("Zarkel");
    b.PropWindowTitle = QStringLiteral("My SMS Log");
    b.propfilter = QStringLiteral("ToUserID = ? or FromUserID = ?");
    b.propfilterParams = {id, id};
    b.PropOperation = QString();
    b.propviewtoload = QStringLiteral("Main");
    b.propparentwindow = parentWindow;
    b.PropExtraColumns << replies::logColumn(p);
    p.newbrowse(b);
}

void frmMenu::cmdMyMessages_Click()
{
    showMyMessages(this);
}

// Entry point for a finished pick: the argument names the control, and the key is read from that
// control's text, not from the second argument.
void frmMenu::RefreshControl(const QString &ControlName, const QVariant &NotUsed)
{
    Q_UNUSED(NotUsed);
    guard(QStringLiteral("RefreshControl"), [this, &ControlName] { refresh(ControlName); });
}

void frmMenu::refresh(const QString &controlName)
{
    BusyCursor busy;
    // The key stays empty when no line edit has the given name. "AddAllDoctors" is such a case: it
    // names an action, not a field, and its query has to do without a key.
    QString key;
    if (auto *box = findChild<QLineEdit *>(controlName))
        key = box->text();
    const auto query = compose::pickQuery(controlName, key);
    // A control name or key that yields no query ends here, with the boxes untouched.
    if (!query)
        return;
    Program &p = host();
    RecordSet rs;
    if (!p.db().opentablesql(rs, query->sql, query->params))
        return;
    if (query->kind == compose::PickQuery::Template) {
        // The template is added to what is already typed, and the result goes through the length
        // limit. If the record is not found, the message stays as it is.
        if (!rs.eof())
            setMessageText(
                compose::appendTemplate(p, messageText(), rs.field(QStringLiteral("MsgTemplate"))));
    } else {
        // Recipients are added to a copy of the boxes, which is written back once, so those
        // already chosen remain and the three lists change together. For a query marked allRows
        // that flag is handed on to addRecipients().
        compose::RecipientBoxes boxes = recipientBoxes();
        compose::addRecipients(p, boxes, rs, query->allRows);
        setRecipientBoxes(boxes);
    }
    rs.close();
}

// Queues the message for the recipients in the boxes. The boxes are emptied only when everything
// was queued; after any failure they keep their content so the user can try again.
void frmMenu::cmdSend_Click()
{
    // A second click of a double click (nothing changed since the first), or
    // one while the send runs, is no second send: it would find the boxes
    // just cleared.
    if (m_sending ||
        (m_sentAt.isValid() && m_sentAt.elapsed() < QApplication::doubleClickInterval()))
        return;
    m_sending = true;
    // The guard runs on every way out, early returns and exceptions included. It starts the
    // double-click clock at the end of the send, so a slow send does not use up that interval.
    const auto done = qScopeGuard([this] {
        m_sending = false;
        m_sentAt.start();
    });
    BusyCursor busy;
    Program &p = host();
    const compose::RecipientBoxes boxes = recipientBoxes();
    const MessageRecipients recipients = compose::buildRecipients(boxes);
    // A box of blanks or bare separators holds no number either: queueing it
    // would write nothing and clear the message as if it had gone.
    showSendStatus(QString(), false);
    if (boxes.Numbers.trimmed().isEmpty() || recipients.UserIDs.trimmed().isEmpty()) {
        p.addlog(QStringLiteral("No numbers to send to."));
        showSendStatus(QStringLiteral("No numbers to send to."), true);
        return;
    }
    QueuedRows rows;
    try {
        rows = QueueMessageRows(recipients, CurrentSubscriber, messageText(),
                                QStringLiteral("Composed"), QString(), QString(), QString(),
                                QString());
    } catch (const Error &e) {
        // A number no phone takes, or a text too long: said here, and the
        // boxes stay as typed to be mended.
        p.addlog(e.description(), true);
        showSendStatus(e.description() + QStringLiteral(" Nothing was cleared."), true);
        return;
    }
    // One id for each row queued. With ok false and 2 ids, part of the messages did go, and the
    // text says "Only 2 of the messages were queued"; with no ids it says "Not queued".
    const auto n = rows.localIds.size();
    if (rows.ok) {
        // Both calls change the boxes, but m_sending is still set, so contentChanged() ignores
        // them.
        cmdClear_Click();
        setMessageText(QString());
        showSendStatus(n == 1 ? QStringLiteral("1 message queued.")
                              : QStringLiteral("%1 messages queued.").arg(n),
                       false);
    } else {
        showSendStatus(
            n == 0 ? QStringLiteral("Not queued; the log says why. Nothing was cleared.")
                   : QStringLiteral("Only %1 of the messages were queued; the log says why. "
                                    "Nothing was cleared.")
                         .arg(n),
            true);
    }
    if (AutoSendMode) {
        // The log outlives this window, which closes now: it gets no parent.
        showMyMessages(nullptr);
        close();
    }
}

// Empties names, numbers and user ids; the message text is left alone. Clicked by the user, it
// also clears the last send's outcome through contentChanged().
void frmMenu::cmdClear_Click()
{
    setRecipientBoxes({});
}

void frmMenu::lblAdmin_Click()
{
    // The label is on the window for every user, so the right is checked at the click; without it
    // nothing happens.
    if (!host().staffallowadmin())
        return;
    frmAdmin &admin = DesktopWindows::current().admin();
    // raise() brings the console to the front when it is already open behind other windows.
    admin.show();
    admin.raise();
}

} // namespace zarkel::ui
