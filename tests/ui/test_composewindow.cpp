// The compose window driven like a user: pickers answered as the browse
// window answers them, typing, pasting, sending into the real queue.

#include "support/wait.h"
#include "ui/frmMenu.h"
#include "ui/uitest.h"
#include "windowtest.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace zarkel;
using namespace zarkel::test;

namespace {

// Fixture for the compose tests. Each test starts signed in as subscriber ana, opens the window,
// clicks its buttons, reads the browse request a click produced and answers it with select(), then
// compares the boxes, the log or the rows of Zarkel.SMSLog. No browse window needs to be driven.
class ComposeWindow : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns only from that function, so it has
        // to be checked here. Without the check the lines below would use a database that may not
        // have been set up.
        if (IsSkipped() || HasFatalFailure())
            return;
        senderId = addSubscriber(QStringLiteral("ana"), QStringLiteral("Ana Reyes"),
                                 QStringLiteral("09170000001"));
        // The signed-in user is global state and has to agree with the row just added: the welcome
        // line shows this name and number, and queued messages are expected to carry ana as
        // FromUserID.
        CurrentSubscriber.UserID = QStringLiteral("ana");
        CurrentSubscriber.Name = QStringLiteral("Ana Reyes");
        CurrentSubscriber.MobileNumber = QStringLiteral("09170000001");
        CurrentSubscriber.SubscriberIDX = senderId.toInt();
    }

    // Opens the window the way the program does and returns a reference to it. The reference is
    // good only while the window lives, so tests that close the window hold a QPointer instead.
    ui::frmMenu &open()
    {
        mod().ShowSend();
        ui::frmMenu &w = windows().compose();
        EXPECT_TRUE(w.isVisible());
        return w;
    }

    // Reads a box by object name whether it is a multi-line or a single-line edit. findChild
    // matches on type as well as name, so a single-line box gives null in the first lookup and
    // falls through to the second.
    QString box(ui::frmMenu &w, const char *name)
    {
        if (auto *t = w.findChild<QPlainTextEdit *>(QString::fromLatin1(name)))
            return t->toPlainText();
        return child<QLineEdit>(w, name)->text();
    }

    QPlainTextEdit *body(ui::frmMenu &w) { return child<QPlainTextEdit>(w, "txtMessageBody"); }

    // The browse request the last click opened.
    BrowseRequest lastBrowse()
    {
        EXPECT_FALSE(browses.isEmpty());
        // EXPECT_FALSE records the failure but goes on, and last() on an empty list is not
        // allowed, so an empty request is returned instead. The result is a copy, so browses
        // opened later do not change it.
        return browses.isEmpty() ? BrowseRequest() : browses.last();
    }

    // The message log as one string per row, with the columns joined by a bar in the order listed,
    // for example "bob|09171112222|ana|Composed|Lunch at 12?". Ordering by ID lets a test compare
    // the rows in the order they were queued.
    QStringList queued()
    {
        return rows(QStringLiteral("select * from Zarkel.SMSLog order by ID"),
                    {QStringLiteral("ToUserID"), QStringLiteral("ToNumber"),
                     QStringLiteral("FromUserID"), QStringLiteral("MessageTypeTPX"),
                     QStringLiteral("SMSText")});
    }

    // Key of ana's Subscriber row, kept as the QVariant the insert gave back; SubscriberIDX takes
    // it as an int.
    QVariant senderId;
};

} // namespace

TEST_P(ComposeWindow, PickedSubscriberIsQueuedAndTheWindowClears)
{
    const QVariant bob = addSubscriber(QStringLiteral("bob"), QStringLiteral("Bob Cruz"),
                                       QStringLiteral("09171112222"));
    // A null number, to show that a subscriber who can't be texted is refused.
    const QVariant noNumber = addSubscriber(QStringLiteral("cy"), QStringLiteral("Cy"), QVariant());
    ui::frmMenu &w = open();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Zarkel Menu"));
    EXPECT_EQ(w.size(), QSize(ui::twips(6000), ui::twips(5000))); // nothing stored yet
    EXPECT_EQ(child<QLabel>(w, "lblWelcome")->text(),
              QStringLiteral("Welcome Ana Reyes  (09170000001)"));
    // The group and all-doctors buttons are for staff. No staff is set here, so both stay hidden;
    // the tests that use them call setStaff before opening the window.
    EXPECT_FALSE(child<QWidget>(w, "cmdGroup")->isVisible());
    EXPECT_FALSE(child<QWidget>(w, "cmdAllDoctors")->isVisible());
    EXPECT_TRUE(child<QPlainTextEdit>(w, "txtToNumbers")->isReadOnly());

    click(w, "cmdListSubscribers");
    const BrowseRequest pick = lastBrowse();
    EXPECT_EQ(pick.PropTable, QStringLiteral("Subscriber"));
    EXPECT_EQ(pick.PropDatabaseName, QStringLiteral("Zarkel"));
    EXPECT_EQ(pick.PropOperation, QStringLiteral("AEFS"));
    EXPECT_EQ(pick.propviewtoload, QStringLiteral("Main"));
    EXPECT_EQ(pick.PropControlNameToUpdate, QStringLiteral("lblSubscriber"));
    EXPECT_TRUE(pick.PropFormUseOnlyBrowseFields);
    EXPECT_EQ(pick.propparentwindow, &w);

    // Picking someone without a number adds nothing to the boxes and leaves a log line that names
    // the user id, so the pick of bob below starts from empty boxes.
    select(pick, noNumber.toString());
    EXPECT_TRUE(log().containsPlain(QStringLiteral(" No UserID or Number  cy")));
    EXPECT_EQ(box(w, "txtToUserID"), QString());

    select(pick, bob.toString());
    EXPECT_EQ(box(w, "txtToUserID"), QStringLiteral("bob"));
    EXPECT_EQ(box(w, "txtToNumbers"), QStringLiteral("09171112222"));
    EXPECT_EQ(box(w, "txtToName"), QStringLiteral("Bob Cruz"));
    EXPECT_EQ(child<QWidget>(w, "txtToUserID")->toolTip(), QStringLiteral("09171112222"));
    // "To:" shows the name; the user id and the number stand behind it.
    EXPECT_TRUE(child<QWidget>(w, "txtToName")->isVisible());
    EXPECT_FALSE(child<QWidget>(w, "txtToUserID")->isVisible());
    EXPECT_EQ(child<QWidget>(w, "txtToName")->toolTip(),
              QStringLiteral("Bob Cruz: 09171112222 (user id bob)"));

    QTest::keyClicks(body(w), QStringLiteral("Lunch at 12?"));
    // The counter follows the typing: "Lunch at 12?" is 12 characters with its blanks.
    EXPECT_EQ(child<QLabel>(w, "lblChars")->text(), QStringLiteral("12"));
    click(w, "cmdSend");
    EXPECT_EQ(queued(), QStringList{QStringLiteral("bob|09171112222|ana|Composed|Lunch at 12?")});
    // The row carries the name, so a find in the log for "Bob Cruz" finds it.
    EXPECT_EQ(rows(QStringLiteral("select Name from Zarkel.SMSLog"), {QStringLiteral("Name")}),
              QStringList{QStringLiteral("Bob Cruz")});
    // A send that worked empties the recipients and the text but leaves the window open for the
    // next message. Auto-send mode, tested further down, closes it instead.
    EXPECT_EQ(box(w, "txtToUserID"), QString());
    EXPECT_EQ(box(w, "txtToNumbers"), QString());
    EXPECT_EQ(box(w, "txtToName"), QString());
    EXPECT_EQ(w.messageText(), QString());
    EXPECT_TRUE(w.isVisible());
}

// Group 7 has four members and g2 has no number, so three are added. The id, number and name boxes
// are parallel lists split by semicolons: the second entry of each belongs to g3, so a skipped
// member has to be missing from all three.
TEST_P(ComposeWindow, GroupAddsMembersWithNumbersInRowOrder)
{
    host().setStaff(QStringLiteral("1001"), true);
    addSubscriber(QStringLiteral("g1"), QStringLiteral("One"), QStringLiteral("09171000001"),
                  QStringLiteral("7"));
    addSubscriber(QStringLiteral("g2"), QStringLiteral("Two"), QVariant(), QStringLiteral("7"));
    addSubscriber(QStringLiteral("g3"), QStringLiteral("Three"), QStringLiteral("09171000003"),
                  QStringLiteral("7"));
    // A member of group 8 who does have a number, so only the group test can keep him out.
    addSubscriber(QStringLiteral("x"), QStringLiteral("Other"), QStringLiteral("09171000009"),
                  QStringLiteral("8"));
    addSubscriber(QStringLiteral("g4"), QString(), QStringLiteral("09171000004"),
                  QStringLiteral("7"));
    ui::frmMenu &w = open();
    ASSERT_TRUE(child<QWidget>(w, "cmdGroup")->isVisible());
    click(w, "cmdGroup");
    const BrowseRequest pick = lastBrowse();
    EXPECT_EQ(pick.PropTable, QStringLiteral("SubscriberGroup"));
    EXPECT_EQ(pick.PropOperation, QStringLiteral("FS"));
    EXPECT_EQ(pick.PropControlNameToUpdate, QStringLiteral("lblSubscriberGroup"));
    select(pick, QStringLiteral("7"));
    EXPECT_EQ(box(w, "txtToUserID"), QStringLiteral("g1;g3;g4"));
    EXPECT_EQ(box(w, "txtToNumbers"), QStringLiteral("09171000001;09171000003;09171000004"));
    EXPECT_EQ(box(w, "txtToName"), QStringLiteral("One;Three;g4")); // no name: its user id
    // Exactly one complaint, for g2. Members who were added must not be reported.
    EXPECT_EQ(log().count(QStringLiteral(" No UserID or Number ")), 1);
    EXPECT_TRUE(log().contains(QStringLiteral(" No UserID or Number  g2")));
}

TEST_P(ComposeWindow, DoctorAndAllDoctors)
{
    host().setStaff(QStringLiteral("1001"), true);
    addDoctor(QStringLiteral("D1"), QStringLiteral("Santos"), QStringLiteral("Jose"),
              QStringLiteral("09181111111"));
    // D2 is given an empty string for a number and D3 a null. Both count as having none, so All
    // Doctors below should add only D1 and D4.
    addDoctor(QStringLiteral("D2"), QStringLiteral("Lim"), QStringLiteral("Mae"), QString());
    addDoctor(QStringLiteral("D3"), QStringLiteral("Tan"), QStringLiteral("Lee"), QVariant());
    addDoctor(QStringLiteral("D4"), QStringLiteral("Go"), QStringLiteral("Ed"),
              QStringLiteral("09184444444"));
    ui::frmMenu &w = open();

    click(w, "cmdListDoctors");
    const BrowseRequest pick = lastBrowse();
    EXPECT_EQ(pick.PropTable, QStringLiteral("tbcoDoctor"));
    EXPECT_EQ(pick.PropControlNameToUpdate, QStringLiteral("lblDoctorID"));
    select(pick, QStringLiteral("D1"));
    // For a doctor the user id box holds first and last name, the same text as the name box, and
    // not the key D1 that was picked.
    EXPECT_EQ(box(w, "txtToUserID"), QStringLiteral("Jose Santos"));
    EXPECT_EQ(box(w, "txtToName"), QStringLiteral("Jose Santos"));
    EXPECT_EQ(box(w, "txtToNumbers"), QStringLiteral("09181111111"));

    // Clears Jose Santos first, so that what is counted below comes from the All Doctors click
    // alone.
    click(w, "cmdClear");
    EXPECT_EQ(box(w, "txtToUserID"), QString());
    click(w, "cmdAllDoctors");
    QStringList ids = box(w, "txtToUserID").split(QLatin1Char(';'));
    // Sorted because the test makes no demand on the order in which the doctors are added.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{QStringLiteral("Ed Go"), QStringLiteral("Jose Santos")}));
    EXPECT_EQ(box(w, "txtToNumbers").split(QLatin1Char(';')).size(), 2);
}

TEST_P(ComposeWindow, TemplateIsAppendedWithinTheLimit)
{
    const QVariant t = insert(QStringLiteral("Zarkel.MsgTemplate"),
                              {{QStringLiteral("UserID"), QStringLiteral("ana")},
                               {QStringLiteral("MsgTemplate"), QStringLiteral("Please call me")}});
    // At 495 characters this template fits the limit of 499 by itself. It goes over only when
    // appended to text that is already there.
    const QVariant tooLong =
        insert(QStringLiteral("Zarkel.MsgTemplate"),
               {{QStringLiteral("UserID"), QString()},
                {QStringLiteral("MsgTemplate"), QString(495, QLatin1Char('t'))}});
    ui::frmMenu &w = open();
    QTest::keyClicks(body(w), QStringLiteral("Hello"));
    click(w, "cmdMessageTemplate");
    const BrowseRequest pick = lastBrowse();
    EXPECT_EQ(pick.PropTable, QStringLiteral("MsgTemplate"));
    EXPECT_EQ(pick.PropOperation, QStringLiteral("FSAED"));
    EXPECT_EQ(pick.PropAutoFillField1, QStringLiteral("ana"));
    // The user id travels as a bound parameter, one value for the single question mark, and is not
    // pasted into the filter text.
    EXPECT_EQ(pick.propfilter, QStringLiteral("UserID = ? or UserID = '' or UserID is null"));
    EXPECT_EQ(pick.propfilterParams, QVariantList{QStringLiteral("ana")});
    EXPECT_EQ(pick.PropControlNameToUpdate, QStringLiteral("lblMessageTemplate"));

    select(pick, t.toString());
    // A template is joined to existing text with a full stop and a blank: 5 for "Hello", 2 for the
    // joint and 14 for the template make the 21 shown by the counter.
    EXPECT_EQ(w.messageText(), QStringLiteral("Hello. Please call me"));
    EXPECT_EQ(child<QLabel>(w, "lblChars")->text(), QStringLiteral("21"));

    // A template that would pass the limit is taken as far as it fits, and
    // the counter says how much was left out.
    select(pick, tooLong.toString());
    // The 21 characters and another joint of 2 make 23, which leaves room for 476 of the 495; the
    // other 19 are the number the counter reports.
    EXPECT_EQ(w.messageText(),
              QStringLiteral("Hello. Please call me. ") + QString(499 - 23, QLatin1Char('t')));
    EXPECT_EQ(child<QLabel>(w, "lblChars")->text(), QStringLiteral("499"));
    EXPECT_EQ(child<QLabel>(w, "lblCharsMax")->text(),
              QStringLiteral("of 499 chars max: 19 characters did not fit and were left out"));
}

// Templates of nobody in particular (UserID NULL, as the demo writes them, or
// empty) are offered to everyone, beside the user's own; another user's are not.
TEST_P(ComposeWindow, TemplatePickerOffersSharedTemplates)
{
    // One template for each kind of owner, with the owner as its Name, so the names that come back
    // tell which kinds the filter lets through.
    for (const QVariant &owner : {QVariant(QStringLiteral("ana")), QVariant(QString()), QVariant(),
                                  QVariant(QStringLiteral("bob"))})
        insert(
            QStringLiteral("Zarkel.MsgTemplate"),
            {{QStringLiteral("UserID"), owner},
             {QStringLiteral("Name"), owner.isNull() ? QStringLiteral("null") : owner.toString()},
             {QStringLiteral("MsgTemplate"), QStringLiteral("text")}});
    ui::frmMenu &w = open();
    click(w, "cmdMessageTemplate");
    const BrowseRequest pick = lastBrowse();
    QVariantList params = pick.propfilterParams;
    // Runs the picker's own filter and parameters against the database. This proves which rows are
    // offered on each backend, where comparing the filter text would not show how it treats null
    // and empty owners.
    const QStringList offered = rows(QStringLiteral("select Name from Zarkel.MsgTemplate where ") +
                                         pick.propfilter + QStringLiteral(" order by ID"),
                                     {QStringLiteral("Name")}, params);
    EXPECT_EQ(offered, (QStringList{QStringLiteral("ana"), QString(), QStringLiteral("null")}));
}

TEST_P(ComposeWindow, MessageStopsAt499TypedOrPasted)
{
    ui::frmMenu &w = open();
    QPlainTextEdit *b = body(w);
    QTest::keyClicks(b, QString(498, QLatin1Char('a')));
    EXPECT_EQ(child<QLabel>(w, "lblCharsMax")->text(), QStringLiteral("of 499 chars max (1 left)"));
    // One place is left: "b" takes it as character 499 and "c" is refused, which is the 1
    // character the counter reports.
    QTest::keyClicks(b, QStringLiteral("bc"));
    EXPECT_EQ(w.messageText(), QString(498, QLatin1Char('a')) + QStringLiteral("b"));
    EXPECT_EQ(child<QLabel>(w, "lblChars")->text(), QStringLiteral("499"));
    EXPECT_EQ(child<QLabel>(w, "lblCharsMax")->text(),
              QStringLiteral("of 499 chars max: 1 character did not fit and was left out"));

    // A paste keeps what fits and says how much was left out.
    b->clear();
    QGuiApplication::clipboard()->setText(QString(2000, QLatin1Char('p')));
    QTest::keyClick(b, Qt::Key_V, Qt::ControlModifier);
    // Of 2000 pasted characters 499 are kept and 1501 are reported as left out.
    EXPECT_EQ(w.messageText(), QString(499, QLatin1Char('p')));
    EXPECT_EQ(child<QLabel>(w, "lblCharsMax")->text(),
              QStringLiteral("of 499 chars max: 1501 characters did not fit and were left out"));
    b->clear();
    QTest::keyClicks(b, QStringLiteral("Hi there"));
    b->moveCursor(QTextCursor::Start);
    // Puts the cursor after "Hi ", so the paste lands in the middle of the text.
    for (int i = 0; i < 3; ++i)
        b->moveCursor(QTextCursor::Right);
    QGuiApplication::clipboard()->setText(QString(600, QLatin1Char('p')));
    b->paste(); // the context menu's paste, no key press
    // The 8 characters already there leave room for 491 of the 600. The paste is what gets cut,
    // not the text behind the cursor: 3 + 491 + 5 = 499, with "there" still whole.
    EXPECT_EQ(w.messageText(),
              QStringLiteral("Hi ") + QString(491, QLatin1Char('p')) + QStringLiteral("there"));
    EXPECT_EQ(b->textCursor().position(), 3 + 491); // after what was kept of the paste
    EXPECT_EQ(child<QLabel>(w, "lblChars")->text(), QStringLiteral("499"));

    // The window keeps its width whatever the counter says.
    b->clear();
    // Lets the layout settle after the clear, so the width is measured with the short counter
    // text. The same call after the paste lets the long text take effect before comparing.
    QCoreApplication::processEvents();
    const int width = w.width();
    const int minimum = w.minimumSizeHint().width();
    QGuiApplication::clipboard()->setText(QString(2000, QLatin1Char('p')));
    QTest::keyClick(b, Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.width(), width);
    // A larger minimum would push the window wider at a later layout pass even if the width has
    // not changed yet.
    EXPECT_LE(w.minimumSizeHint().width(), minimum);
}

// The line beside Send tells the outcome of the last send only: it goes when
// the recipients or the message change, and a double click sends once.
TEST_P(ComposeWindow, SendStatusIsTheLastOutcomeOnly)
{
    const QVariant bob =
        addSubscriber(QStringLiteral("bob"), QStringLiteral("Bob"), QStringLiteral("09171112222"));
    ui::frmMenu &w = open();
    auto *status = child<QLabel>(w, "lblSendStatus");
    click(w, "cmdSend");
    EXPECT_EQ(status->text(), QStringLiteral("No numbers to send to."));
    // Typing changes the message, so the old outcome is wiped at once, without waiting for another
    // click on Send.
    QTest::keyClicks(body(w), QStringLiteral("x"));
    EXPECT_EQ(status->text(), QString());
    click(w, "cmdSend");
    EXPECT_EQ(status->text(), QStringLiteral("No numbers to send to.")); // a new click, said again
    click(w, "cmdListSubscribers");
    select(lastBrowse(), bob.toString());
    EXPECT_EQ(status->text(), QString());

    auto *send = child<QPushButton>(w, "cmdSend");
    // A double click and one more click, yet only one row is queued. The status has to stay at "1
    // message queued." as well: an extra click treated as a new send would find the boxes emptied
    // and say there are no numbers.
    QTest::mouseDClick(send, Qt::LeftButton);
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_EQ(queued().size(), 1);
    EXPECT_EQ(status->text(), QStringLiteral("1 message queued."));
}

TEST_P(ComposeWindow, TypedNumbersAreQueuedBesidePickedRecipients)
{
    const QVariant bob =
        addSubscriber(QStringLiteral("bob"), QStringLiteral("Bob"), QStringLiteral("09171112222"));
    // Set before the window opens. With "Y" the numbers box can be typed in; in the first test it
    // is read-only.
    AllowManualNumbers = QStringLiteral("Y");
    ui::frmMenu &w = open();
    auto *numbers = child<QPlainTextEdit>(w, "txtToNumbers");
    ASSERT_FALSE(numbers->isReadOnly());
    click(w, "cmdListSubscribers");
    select(lastBrowse(), bob.toString());
    numbers->moveCursor(QTextCursor::End);
    // Typed behind bob's number, so the box holds three entries. The blank after the second
    // semicolon is dropped and the plus sign is kept.
    QTest::keyClicks(numbers, QStringLiteral(";09181234567; +639191234567"));
    QTest::keyClicks(body(w), QStringLiteral("Meeting moved"));
    click(w, "cmdSend");
    // Picked recipients keep their user id. A typed number has no subscriber behind it, so the
    // number itself stands in the ToUserID column too.
    EXPECT_EQ(
        queued(),
        (QStringList{QStringLiteral("bob|09171112222|ana|Composed|Meeting moved"),
                     QStringLiteral("09181234567|09181234567|ana|Composed|Meeting moved"),
                     QStringLiteral("+639191234567|+639191234567|ana|Composed|Meeting moved")}));
    EXPECT_EQ(numbers->toPlainText(), QString());
    EXPECT_EQ(child<QLabel>(w, "lblSendStatus")->text(), QStringLiteral("3 messages queued."));

    // Typed numbers alone.
    QTest::keyClicks(numbers, QStringLiteral("09201234567"));
    QTest::keyClicks(body(w), QStringLiteral("x"));
    click(w, "cmdSend");
    // Three rows from the first send and one from this. It is an ASSERT because last() below needs
    // a row.
    ASSERT_EQ(queued().size(), 4);
    EXPECT_EQ(queued().last(), QStringLiteral("09201234567|09201234567|ana|Composed|x"));
    EXPECT_EQ(child<QLabel>(w, "lblSendStatus")->text(), QStringLiteral("1 message queued."));

    // A typed entry no phone takes: nothing of the send is queued, the
    // entry is quoted, and the boxes stay to be mended.
    QTest::keyClicks(numbers, QStringLiteral("09201234567;0917 123 4567"));
    QTest::keyClicks(body(w), QStringLiteral("y"));
    click(w, "cmdSend");
    EXPECT_EQ(queued().size(), 4);
    EXPECT_TRUE(
        child<QLabel>(w, "lblSendStatus")
            ->text()
            .startsWith(QStringLiteral("The number \"0917 123 4567\" is not a phone number")))
        << child<QLabel>(w, "lblSendStatus")->text().toStdString();
    EXPECT_EQ(numbers->toPlainText(), QStringLiteral("09201234567;0917 123 4567"));
    EXPECT_EQ(w.messageText(), QStringLiteral("y"));
    // The refused send left both boxes filled, so they are emptied by hand before the next case.
    numbers->clear();
    body(w)->clear();

    // Blanks and separators are no numbers: nothing queued, nothing cleared.
    QTest::keyClicks(numbers, QStringLiteral(" ; "));
    QTest::keyClicks(body(w), QStringLiteral("keep"));
    click(w, "cmdSend");
    EXPECT_EQ(queued().size(), 4);
    EXPECT_TRUE(log().containsPlain(QStringLiteral("No numbers to send to.")));
    EXPECT_EQ(child<QLabel>(w, "lblSendStatus")->text(), QStringLiteral("No numbers to send to."));
    EXPECT_EQ(w.messageText(), QStringLiteral("keep"));
}

// Auto-send opens the window with its text filled in and asks for a subscriber by itself. A send
// without numbers has to leave the window open; a send that queues something opens the sender's
// log and closes it.
TEST_P(ComposeWindow, AutoSendStaysOpenWithoutNumbersAndClosesAfterASend)
{
    const QVariant bob =
        addSubscriber(QStringLiteral("bob"), QStringLiteral("Bob"), QStringLiteral("09171112222"));
    mod().AutoSend(QStringLiteral("Lab result ready"));
    EXPECT_TRUE(AutoSendMode);
    // A QPointer, because the window is deleted after the send; it turns null then, where a
    // reference would dangle.
    QPointer<ui::frmMenu> w = &windows().compose();
    ASSERT_TRUE(w->isVisible());
    EXPECT_EQ(w->messageText(), QStringLiteral("Lab result ready"));
    ASSERT_EQ(browses.size(), 1); // ListSubscribers
    EXPECT_EQ(browses.first().PropControlNameToUpdate, QStringLiteral("lblSubscriber"));

    click(*w, "cmdSend");
    EXPECT_TRUE(log().containsPlain(QStringLiteral("No numbers to send to.")));
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(queued().isEmpty());

    // Answers the request that auto-send opened itself; no picker button is clicked in this test.
    select(browses.first(), bob.toString());
    click(*w, "cmdSend");
    EXPECT_EQ(queued(),
              QStringList{QStringLiteral("bob|09171112222|ana|Composed|Lab result ready")});
    EXPECT_FALSE(log().contains(QStringLiteral("SMS Queued: ")));
    // The send opened the second browse: ana's own log, with messages to her or from her. The
    // filter has two question marks, so her id is passed twice.
    ASSERT_EQ(browses.size(), 2);
    EXPECT_EQ(browses.last().PropTable, QStringLiteral("SMSLog"));
    EXPECT_EQ(browses.last().PropWindowTitle, QStringLiteral("My SMS Log"));
    EXPECT_EQ(browses.last().propfilter, QStringLiteral("ToUserID = ? or FromUserID = ?"));
    EXPECT_EQ(browses.last().propfilterParams,
              (QVariantList{QStringLiteral("ana"), QStringLiteral("ana")}));
    // The window does not go within the click itself but later, from the event loop, so the test
    // waits for the pointer to turn null.
    ZARKEL_WAIT_FOR(w.isNull(), 10000);
    EXPECT_TRUE(windows().loadedWindows().isEmpty());
}

// Closing with a message typed and not sent asks first; an empty window closes.
TEST_P(ComposeWindow, ClosingWithTypedTextAsks)
{
    QPointer<ui::frmMenu> w = &open();
    QTest::keyClicks(body(*w), QStringLiteral("Half a thought"));
    QString asked;
    // The answer is arranged before the click, because the question comes up while the click is
    // still being handled.
    answerNextMessageBox(QMessageBox::No, &asked);
    click(*w, "cmdClose");
    EXPECT_EQ(asked, QStringLiteral("The message you typed has not been sent. Close the window "
                                    "and lose it?"));
    // Fatal on purpose: the lines below use the window and would go through a null pointer if No
    // had closed it.
    ASSERT_FALSE(w.isNull());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->messageText(), QStringLiteral("Half a thought"));
    answerNextMessageBox(QMessageBox::Yes);
    click(*w, "cmdClose");
    ZARKEL_WAIT_FOR(w.isNull(), 5000);

    QPointer<ui::frmMenu> empty = &open();
    click(*empty, "cmdClose"); // nothing typed: no question
    ZARKEL_WAIT_FOR(empty.isNull(), 5000);
}

// Text handed in by the program meets the same limit as typed text: of 500 characters the first
// 499 stay.
TEST_P(ComposeWindow, AutoSendTextOverTheLimitKeepsWhatFits)
{
    mod().AutoSend(QString(500, QLatin1Char('z')));
    EXPECT_EQ(windows().compose().messageText(), QString(499, QLatin1Char('z')));
}

TEST_P(ComposeWindow, FailingPickIsReportedAndTheWindowGoesOn)
{
    ui::frmMenu &w = open();
    // Replaces the usual answer to a browse with a throw, so the error comes up inside the click
    // on the picker button.
    host().setBrowseHandler(
        [](const BrowseRequest &) { throw Error(QStringLiteral("browse window unavailable")); });
    click(w, "cmdListSubscribers");
    // The log line names the window, the action that failed and the reason. The user sees the
    // reason in the window's message line too.
    EXPECT_TRUE(log().containsPlain(
        QStringLiteral("Zarkel Menu: \"Add Subscriber to send to\" failed: browse window "
                       "unavailable")));
    auto *line = child<QLabel>(w, "lblMessageLine");
    EXPECT_TRUE(line->isVisible());
    EXPECT_TRUE(line->text().contains(QStringLiteral("browse window unavailable")));
    // An override cursor holds for the whole application until it is restored, so a pick that
    // fails with an exception must not leave one behind.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(w.isVisible());
}

// Runs every test above once for each database backend. Without this line the TEST_P bodies would
// be compiled but never run.
ZARKEL_INSTANTIATE_BACKENDS(ComposeWindow);
