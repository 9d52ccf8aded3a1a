// The administration console: its load and close (check boxes to and from
// their stores, timers to match), the countdown restart, the browse buttons
// and the Auto-SMS cleanup.

#include "support/wait.h"
#include "ui/frmAdmin.h"
#include "ui/frmImportNumbers.h"
#include "ui/frmMenu.h"
#include "ui/frmModemTest.h"
#include "ui/frmReadMessages.h"
#include "ui/frmSendSMS.h"
#include "ui/frmSendSMSWindow.h"
#include "uitest.h"
#include "windowtest.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTableWidget>
#include <QTimer>

using namespace zarkel;
using namespace zarkel::test;

namespace {

// Each case starts as an administrator, fills the stores before open() when it tests loading, and
// then drives the window through its named child widgets and its engine. The test's clock stands
// still unless a case moves it, so times and countdowns can be compared exactly.
class AdminConsole : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // A skip or fatal failure in the base's SetUp() only returns from that function. Without
        // this test the lines below would go on to use a host that may not have been made.
        if (IsSkipped() || HasFatalFailure())
            return;
        host().setStaff(QStringLiteral("1001"), true);
        mod().DefaultOptions();
    }

    // The reference is good only while the console lives. A closed console is deleted later by the
    // event loop, so cases that close it keep a QPointer instead.
    ui::frmAdmin &open()
    {
        windows().showAdmin();
        ui::frmAdmin &w = windows().admin();
        EXPECT_TRUE(w.isVisible());
        return w;
    }

    QString stored(const char *key)
    {
        return host().GetSetting(host().Name(), QStringLiteral("Zarkel"), QString::fromLatin1(key),
                                 QStringLiteral("<none>"));
    }
    void store(const char *key, const char *value)
    {
        host().SaveSetting(host().Name(), QStringLiteral("Zarkel"), QString::fromLatin1(key),
                           QString::fromLatin1(value));
    }

    // Three admissions of today for the doctor dr, with the rows of earlier
    // cases removed.
    void admitThree(const QString &dr)
    {
        host().exec(QStringLiteral("delete from Zarkel.SMSLog"));
        host().exec(QStringLiteral("delete from Patient_Data.tbPatient"));
        host().exec(QStringLiteral("delete from Patient_Data.tbMaster"));
        addDoctor(dr, QStringLiteral("Cruz"), QStringLiteral("Juan"),
                  QStringLiteral("09171110001"));
        for (int i = 0; i < 3; ++i) {
            host().exec(
                QStringLiteral("INSERT INTO Patient_Data.tbMaster (HospNum, LastName, "
                               "FirstName) VALUES (?, ?, ?)"),
                {QStringLiteral("H%1").arg(i), QStringLiteral("Reyes"), QStringLiteral("Ana")});
            // For doctor D1 the admissions are AD10, AD11 and AD12, of patients H0 to H2. They lie
            // ten minutes before the test's clock: with the clock at its starting 8:00, at 7:50 of
            // the same day.
            host().exec(QStringLiteral("INSERT INTO Patient_Data.tbPatient (IdNum, HospNum, "
                                       "AdmDate, RoomID, AttendingDr1) VALUES (?, ?, ?, ?, ?)"),
                        {QStringLiteral("A%1%2").arg(dr).arg(i), QStringLiteral("H%1").arg(i),
                         clock().now().addSecs(-600), QStringLiteral("301"), dr});
        }
    }

    static bool checked(QWidget &w, const char *name)
    {
        return child<QCheckBox>(w, name)->isChecked();
    }
    static bool running(QWidget &w, const char *timer)
    {
        return child<QTimer>(w, timer)->isActive();
    }
    static QString text(QWidget &w, const char *name) { return child<QLineEdit>(w, name)->text(); }
};

} // namespace

TEST_P(AdminConsole, FreshWorkstationOpensWithEverythingOff)
{
    // Nothing is stored for the boxes here, so this pins the defaults: no automatic check, SMS or
    // posting starts by itself, while the two SMS server timers run whatever the boxes say.
    ui::frmAdmin &w = open();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Admin"));
    for (const char *box : {"chkAutoCheck", "chkAutoSMS", "chkAutoPost", "chkIncludeDiag",
                            "chkIncludeDischarge", "chkIncludeBill"})
        EXPECT_FALSE(checked(w, box)) << box;
    EXPECT_FALSE(running(w, "Timer1"));
    EXPECT_FALSE(running(w, "tmrAutoSMS"));
    EXPECT_FALSE(running(w, "tmrAutoPost"));
    EXPECT_TRUE(running(w, "TimerCheckSMSServerSent"));
    EXPECT_TRUE(running(w, "TimerSMSServerState"));
    // The interval is set although Timer1 is stopped, so it can be checked without ticking the
    // box.
    EXPECT_EQ(child<QTimer>(w, "Timer1")->interval(), 5000);
    EXPECT_EQ(child<QTimer>(w, "TimerCheckSMSServerSent")->interval(), 60000);
    EXPECT_EQ(child<QTimer>(w, "TimerSMSServerState")->interval(), 8888);
    // The last check starts at the moment of opening, the clock's starting time, so the first
    // countdown has something to count from.
    EXPECT_EQ(text(w, "txtLastCheck"), QStringLiteral("12/22/2026 8:00:00 AM"));
    EXPECT_EQ(child<QCheckBox>(w, "chkAutoCheck")->text(), QStringLiteral("Auto-chec&k"));
    EXPECT_EQ(child<QCheckBox>(w, "chkIncludeBill")->toolTip(),
              QStringLiteral("SMS doctor the doctors fee of patient"));
    EXPECT_EQ(mod().CheckIntervalMins, 3);
}

TEST_P(AdminConsole, BoxesComeFromTheirStoresAndGoBackOnClose)
{
    // The values are mixed so that a box reading a neighbour's key would show. There are two
    // stores: the three Include keys and AutoCheck go through SaveSetting, AutoPost and AutoSMS
    // through winsavesetting, and all of them must be filled before the console opens.
    store("IncludeDiag", "1");
    store("IncludeDischarge", "0");
    store("IncludeBill", "1");
    store("AutoCheck", "1");
    host().winsavesetting(QStringLiteral("Zarkel"), QStringLiteral("AutoPost"),
                          QStringLiteral("1"));
    host().winsavesetting(QStringLiteral("Zarkel"), QStringLiteral("AutoSMS"), QStringLiteral("0"));
    QPointer<ui::frmAdmin> w = &open();

    EXPECT_TRUE(checked(*w, "chkIncludeDiag"));
    EXPECT_FALSE(checked(*w, "chkIncludeDischarge"));
    EXPECT_TRUE(checked(*w, "chkIncludeBill"));
    EXPECT_TRUE(checked(*w, "chkAutoCheck"));
    EXPECT_TRUE(checked(*w, "chkAutoPost"));
    EXPECT_FALSE(checked(*w, "chkAutoSMS"));
    // Loading must reach the module's flags as well as the boxes, because the flags are kept apart
    // from the window and outlive it.
    EXPECT_TRUE(mod().IncludeAdmDaig);
    EXPECT_FALSE(mod().IncludeDischarge);
    EXPECT_TRUE(mod().IncludeBill);
    EXPECT_TRUE(running(*w, "Timer1"));
    EXPECT_TRUE(running(*w, "tmrAutoPost"));
    EXPECT_FALSE(running(*w, "tmrAutoSMS"));

    // Four boxes are clicked away from their loaded values and two are left alone. After closing,
    // IncludeBill and AutoPost must have gone from 1 to 0, AutoSMS and IncludeDischarge from 0 to
    // 1, and IncludeDiag and AutoCheck must still be 1. That tells saving the current state from
    // writing back what was loaded.
    click(*w, "chkIncludeBill");
    EXPECT_FALSE(mod().IncludeBill); // the next discharge pass sees it at once
    click(*w, "chkAutoSMS");
    EXPECT_TRUE(running(*w, "tmrAutoSMS"));
    click(*w, "chkAutoPost");
    EXPECT_FALSE(running(*w, "tmrAutoPost"));
    click(*w, "chkIncludeDischarge");
    EXPECT_TRUE(mod().IncludeDischarge);

    QTimer *timer1 = child<QTimer>(*w, "Timer1");
    // A guarded pointer, because the timer can be deleted together with the window before it is
    // looked at again.
    QPointer<QTimer> watch = timer1;
    click(*w, "cmdClose");
    EXPECT_EQ(stored("IncludeDiag"), QStringLiteral("1"));
    EXPECT_EQ(stored("IncludeDischarge"), QStringLiteral("1"));
    EXPECT_EQ(stored("IncludeBill"), QStringLiteral("0"));
    EXPECT_EQ(stored("AutoCheck"), QStringLiteral("1"));
    EXPECT_EQ(host().winloadsetting(QStringLiteral("Zarkel"), QStringLiteral("AutoPost")),
              QStringLiteral("0"));
    EXPECT_EQ(host().winloadsetting(QStringLiteral("Zarkel"), QStringLiteral("AutoSMS")),
              QStringLiteral("1"));
    // Either outcome will do: the timer is already gone, or it is still there but stopped. A timer
    // left active could fire once more in a closed console.
    EXPECT_TRUE(!watch || !watch->isActive());
    ZARKEL_WAIT_FOR(w.isNull(), 10000);  // the timers go with the window
    EXPECT_TRUE(mod().IncludeDischarge); // the settings keep their last values
    // Only the object name ties this plain widget to the console, so finding settings for it shows
    // that closing stored them under that name.
    QWidget probe;
    probe.setObjectName(QStringLiteral("frmAdmin"));
    EXPECT_TRUE(host().LoadWindowSettings(&probe));

    // Opened again, the console shows what it stored.
    ui::frmAdmin &again = open();
    EXPECT_TRUE(checked(again, "chkAutoSMS"));
    EXPECT_FALSE(checked(again, "chkAutoPost"));
    EXPECT_TRUE(running(again, "tmrAutoSMS"));
}

TEST_P(AdminConsole, TickingAutoCheckRestartsTheCountdown)
{
    // Stored before open(), because the console takes the interval over when it opens; 2 differs
    // from the default of 3, so a value that was not read would show.
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("CheckIntervalMins"),
                     QStringLiteral("2"));
    ui::frmAdmin &w = open();
    EXPECT_EQ(mod().CheckIntervalMins, 2);
    // Two minutes are 120 seconds, so 50 seconds after opening 70 are left. The tick is called
    // directly, as the timer is still stopped and the case should not depend on real time.
    clock().advance(50);
    w.engine().Timer1Tick();
    EXPECT_EQ(text(w, "txtLastCheckSecs"), QStringLiteral("70"));

    // Ticking the box makes now, 8:00:50, the last check, so the countdown starts over at 120
    // instead of going on from 70.
    click(w, "chkAutoCheck");
    EXPECT_TRUE(running(w, "Timer1"));
    EXPECT_EQ(text(w, "txtLastCheck"), QStringLiteral("12/22/2026 8:00:50 AM"));
    EXPECT_EQ(text(w, "txtLastCheckSecs"),
              QStringLiteral("120")); // at once, not at the first round
    // A tick without any movement of the clock leaves 120; five seconds later the next one shows
    // 120 - 5 = 115.
    w.engine().Timer1Tick();
    EXPECT_EQ(text(w, "txtLastCheckSecs"), QStringLiteral("120"));
    clock().advance(5);
    w.engine().Timer1Tick();
    EXPECT_EQ(text(w, "txtLastCheckSecs"), QStringLiteral("115"));
    EXPECT_EQ(text(w, "txtCurrentDateTime"), QStringLiteral("12/22/2026 8:00:55 AM"));
    // Stopped: no countdown is shown.
    click(w, "chkAutoCheck");
    EXPECT_FALSE(running(w, "Timer1"));
    EXPECT_EQ(text(w, "txtLastCheckSecs"), QString());
    // The posting's row has its label, and its countdown follows its box too.
    EXPECT_EQ(child<QLabel>(w, "lblLastAutoPost")->text(), QStringLiteral("Last Auto-Post:"));
    // The posting countdown is filled by the click itself, with no tick in between, and emptied by
    // the second click.
    click(w, "chkAutoPost");
    EXPECT_EQ(text(w, "txtLastAutoPostSecs"), QStringLiteral("30"));
    click(w, "chkAutoPost");
    EXPECT_EQ(text(w, "txtLastAutoPostSecs"), QString());
}

TEST_P(AdminConsole, CleanupRemovesEveryAutoRowAndNothingElse)
{
    // One Auto row is sent and one is not, to show that the cleanup goes by type alone. The rows
    // that must stay also come in both states, so neither a set nor an empty SentDATE may decide.
    const struct {
        const char *type;
        bool sent;
    } rowsIn[] = {{"Auto", false}, {"Auto", true}, {"System", false}, {"Composed", true}};
    for (const auto &r : rowsIn) {
        FieldValues v{{QStringLiteral("MessageTypeTPX"), QString::fromLatin1(r.type)},
                      {QStringLiteral("ToNumber"), QStringLiteral("09170000000")}};
        if (r.sent)
            v.append({QStringLiteral("SentDATE"), QDateTime(QDate(2026, 12, 21), QTime(0, 0))});
        insert(QStringLiteral("Zarkel.SMSLog"), v);
    }
    ui::frmAdmin &w = open();
    // Ordered by ID, so the result can be compared as a list in the order the rows were inserted.
    auto typesLeft = [this] {
        return rows(QStringLiteral("select MessageTypeTPX from Zarkel.SMSLog order by ID"),
                    {QStringLiteral("MessageTypeTPX")});
    };
    auto line = [&w] { return w.messageLine()->text(); };
    // It asks first; No deletes nothing.
    QString question;
    // The answer has to be arranged before the click, because the question opens inside click()
    // and waits there for a button.
    answerNextMessageBox(QMessageBox::No, &question);
    click(w, "cmdCleanupAuto");
    EXPECT_EQ(question, QStringLiteral(
                            "Delete the 2 Auto-SMS rows from the SMS log? This cannot be undone."));
    EXPECT_EQ(typesLeft().size(), 4);
    EXPECT_EQ(line(), QStringLiteral("Nothing deleted."));

    answerNextMessageBox(QMessageBox::Yes);
    click(w, "cmdCleanupAuto");
    EXPECT_EQ(typesLeft(), (QStringList{QStringLiteral("System"), QStringLiteral("Composed")}));
    EXPECT_TRUE(log().containsPlain(QStringLiteral("Done.")));
    EXPECT_EQ(line(), QStringLiteral("Deleted 2 Auto-SMS rows."));
    click(w, "cmdCleanupAuto"); // nothing left to delete: no question, "Done." all the same
    // The count runs over the whole case: one from the confirmed cleanup and one from the empty
    // one. The refused cleanup must not have logged it.
    EXPECT_EQ(log().count(QStringLiteral("Done.")), 2);
    EXPECT_EQ(line(), QStringLiteral("No Auto-SMS rows in the log: nothing to delete."));
}

TEST_P(AdminConsole, BrowseButtons)
{
    ui::frmAdmin &w = open();
    // Each entry is what one button must ask for. The texts are compared exactly, with the leading
    // space of the filters and the trailing space of two titles. Three buttons share the SMSLog
    // table: the two System ones are told apart by whether SentDate is null, and they alone pass
    // no parent window.
    const struct {
        const char *button, *table, *title, *operation, *dateField, *filter;
        bool parent;
    } cases[] = {
        {"cmdSubscribers", "Subscriber", "Subscriber", "FAED", "", "", true},
        {"cmdGroup", "SubscriberGroup", "Subscriber Group", "FAED", "", "", true},
        {"cmdMessages", "SMSLog", "SMS Log", "FAED", "CreateDATE", "", true},
        {"cmdMsgTemplate", "MsgTemplate", "Message Template", "FAED", "", "", true},
        {"cmdMobileProvider", "MobileProvider", "Mobile Provider", "FAED", "", "", true},
        {"cmdAutoSMS", "AutoSMS", "Auto-SMS", "FAED", "", "", true},
        {"cmdOutbox", "SMSLog", "System SMS Outbox Log ", "ED", "CreateDATE",
         " MessageTypeTPX='System' and SentDate is null", false},
        {"cmdSentItems", "SMSLog", "System SMS Sent Items Log ", "", "CreateDATE",
         " MessageTypeTPX='System' and SentDate is not null", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        // Comparing the size before and after shows that one click makes exactly one request. It
        // is an ASSERT because last() below must not read an empty list or the previous button's
        // request.
        const auto before = browses.size();
        click(w, c.button);
        ASSERT_EQ(browses.size(), before + 1);
        const BrowseRequest &b = browses.last();
        EXPECT_EQ(b.PropTable, QString::fromLatin1(c.table));
        EXPECT_EQ(b.PropDatabaseName, QStringLiteral("Zarkel"));
        EXPECT_EQ(b.PropWindowTitle, QString::fromLatin1(c.title));
        EXPECT_EQ(b.PropOperation, QString::fromLatin1(c.operation));
        EXPECT_EQ(b.propviewtoload, QStringLiteral("Main"));
        EXPECT_EQ(b.PropDateFilterField, QString::fromLatin1(c.dateField));
        EXPECT_EQ(b.propfilter, QString::fromLatin1(c.filter));
        EXPECT_EQ(b.propparentwindow, c.parent ? &w : nullptr);
        // Every view of the log shows the notices' reply state.
        const bool log = QLatin1String(c.table) == QLatin1String("SMSLog");
        // The size is asserted before first() is used, which needs a list that is not empty.
        ASSERT_EQ(b.PropExtraColumns.size(), log ? 1 : 0);
        if (log) {
            EXPECT_EQ(b.PropExtraColumns.first().title, QStringLiteral("Reply"));
        }
        // The SMS log's find looks where the compose window writes.
        if (QLatin1String(c.button) == QLatin1String("cmdMessages")) {
            EXPECT_EQ(b.PropFieldNameDesc, QStringLiteral("Name,ToUserID,ToNumber,SMSText"));
        }
    }
    click(w, "cmdDoctors");
    EXPECT_EQ(browses.last().PropTable, QStringLiteral("tbcoDoctor"));
    EXPECT_EQ(browses.last().PropOperation, QStringLiteral("EF"));
    EXPECT_EQ(browses.last().PropControlNameToUpdate, QString());
    // overrideCursor() is null only when each override set during the clicks has been taken back.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// "Read Messages" shows who sent each message, when, and its text first;
// the phone's listing header, as the reader stored it, comes last.
TEST_P(AdminConsole, ReadMessagesShowSenderTimeAndTextFirst)
{
    // The ending after 200 equal letters makes it visible if the text is cut anywhere on its way
    // to the grid or the dialog.
    const QString longText = QString(200, QLatin1Char('w')) + QStringLiteral(" end");
    // Name holds the sender and the time with a space between them, and the window has to split
    // it: +639171230004 goes to the first column and 2026-12-25 10:15:00 +08:00, which has a space
    // of its own, whole to the second. The line before the CRLF in Message is the listing header,
    // which moves to the fourth column.
    insert(QStringLiteral("Zarkel.ReadMessages"),
           {{QStringLiteral("Name"), QStringLiteral("+639171230004 2026-12-25 10:15:00 +08:00")},
            {QStringLiteral("Message"),
             QStringLiteral("1,\"REC UNREAD\",\"+639171230004\",,\"26/12/25,10:15:00+32\"\r\n") +
                 longText}});
    // A message without a listing header: its fourth cell must be empty and its text must not lose
    // its start.
    insert(QStringLiteral("Zarkel.ReadMessages"),
           {{QStringLiteral("Name"), QStringLiteral("+639181112222 2026-12-25 11:00:00 +08:00")},
            {QStringLiteral("Message"), QStringLiteral("Coming at 3")}});
    // A joined reply longer than the Message column: shown whole.
    const QString joined = QString(640, QLatin1Char('j')) + QStringLiteral(" the end");
    // The text has 640 + 8 = 648 characters. Message holds the first 500 and WholeMessage all of
    // them, so the window must prefer WholeMessage where it is filled.
    insert(QStringLiteral("Zarkel.ReadMessages"),
           {{QStringLiteral("Name"), QStringLiteral("+639191113333 2026-12-25 12:00:00 +08:00")},
            {QStringLiteral("Message"), joined.left(500)},
            {QStringLiteral("WholeMessage"), joined}});
    ui::frmAdmin &w = open();
    const auto before = browses.size();
    click(w, "cmdReadMessages");
    // Read messages have a window of their own, so unlike the browse buttons this one adds no
    // request.
    EXPECT_EQ(browses.size(), before);
    ui::frmReadMessages &r = windows().readMessages();
    ASSERT_TRUE(r.isVisible());
    QTableWidget *g = r.grid();
    ASSERT_EQ(g->rowCount(), 3);
    // The latest message comes first: those of 10:15, 11:00 and 12:00 stand in rows 2, 1 and 0.
    // The row numbers used below rely on this.
    EXPECT_EQ(g->item(0, 2)->text(), joined);
    auto cells = [g](int row) {
        QStringList out;
        for (int c = 0; c < g->columnCount(); ++c)
            out << g->item(row, c)->text();
        return out;
    };
    EXPECT_EQ(g->horizontalHeaderItem(0)->text(), QStringLiteral("From"));
    EXPECT_EQ(cells(1), (QStringList{QStringLiteral("+639181112222"),
                                     QStringLiteral("2026-12-25 11:00:00 +08:00"),
                                     QStringLiteral("Coming at 3"), QString()}));
    EXPECT_EQ(cells(2), (QStringList{QStringLiteral("+639171230004"),
                                     QStringLiteral("2026-12-25 10:15:00 +08:00"), longText,
                                     QStringLiteral("1,\"REC UNREAD\",\"+639171230004\",,\"26/12/"
                                                    "25,10:15:00+32\"")}));
    // A double click shows the whole text, wrapped.
    QString shown;
    bool wraps = false;
    auto showRow = [&](int row) {
        // The dialog is modal and r.showRow() returns only after it closes. The checks are
        // therefore queued beforehand, run in the dialog's own event loop, copy what they need
        // into the outer variables and close it with reject().
        QTimer::singleShot(0, [&] {
            auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            ASSERT_TRUE(d);
            auto *t = d->findChild<QPlainTextEdit *>(QStringLiteral("txtMessage"));
            ASSERT_TRUE(t);
            shown = t->toPlainText();
            wraps = t->isReadOnly() && t->lineWrapMode() == QPlainTextEdit::WidgetWidth;
            d->reject();
        });
        r.showRow(row);
    };
    showRow(2);
    EXPECT_TRUE(shown.endsWith(longText));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("From: +639171230004\n")));
    EXPECT_TRUE(wraps);
    showRow(0);
    // The blank line separates the sender and time from the text. The comparison takes in all 648
    // characters, so a text cut at 500 would fail.
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\n\n") + joined)) << qPrintable(shown.right(40));

    // Delete asks first, then removes the row.
    g->selectRow(1);
    QString asked;
    answerNextMessageBox(QMessageBox::Yes, &asked);
    click(r, "cmdDelete");
    EXPECT_TRUE(asked.startsWith(QStringLiteral("Delete the message from +639181112222")));
    // Both the grid and the table are counted: a row removed from the view alone would be back at
    // the next opening.
    EXPECT_EQ(g->rowCount(), 2);
    EXPECT_EQ(
        rows(QStringLiteral("select Message from Zarkel.ReadMessages"), {QStringLiteral("Message")})
            .size(),
        2);
}

TEST_P(AdminConsole, OpensFromTheComposeWindowForAdministratorsOnly)
{
    mod().ShowSend();
    ui::frmMenu &compose = windows().compose();
    QWidget *lblAdmin = child<QWidget>(compose, "lblAdmin");
    // The right is changed while the compose window stays open, so the two clicks on the same
    // label show that it is looked up at each click and not once at opening.
    host().setStaff(QStringLiteral("1001"), false);
    QTest::mouseClick(lblAdmin, Qt::LeftButton);
    // Only the compose window is loaded: the refused click must not leave even a hidden console
    // behind.
    EXPECT_EQ(windows().loadedWindows().size(), 1);
    host().setStaff(QStringLiteral("1001"), true);
    QTest::mouseClick(lblAdmin, Qt::LeftButton);
    EXPECT_TRUE(windows().admin().isVisible());
    EXPECT_EQ(shown, 1); // an ordinary window, not through the host
}

// GoogleTest expands the parameters when the program starts, for all cases of the suite, so those
// defined below this line run on both backends too.
ZARKEL_INSTANTIATE_BACKENDS(AdminConsole);

TEST_P(AdminConsole, OpensTheSendModemAndImportWindows)
{
    // A path inside the test's own directory at which no device exists, so opening the port fails
    // whatever modem the machine may have.
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ModemDevice"),
                     testHost().dir() + QStringLiteral("/no-such-tty"));
    store("AutoStartServerProcessWindow", "1");
    ui::frmAdmin &w = open();
    // The send window opens with the console, its "Auto-open this window" ticked.
    ui::frmSendSMSWindow &send = windows().sendWindow();
    EXPECT_TRUE(send.isVisible());
    EXPECT_TRUE(checked(send, "chkAutoReadSend"));
    send.close();
    // Changed only after the first send window has closed, so nothing it may store on closing can
    // undo the value. The next window must show its box unticked, which proves the store is read
    // again.
    store("AutoStartServerProcessWindow", "0");
    click(w, "cmdOpenProcess");
    EXPECT_TRUE(windows().sendWindow().isVisible());
    EXPECT_FALSE(checked(windows().sendWindow(), "chkAutoReadSend"));

    click(w, "cmdSendSMS");
    ui::frmSendSMS &modem = windows().modem();
    EXPECT_TRUE(modem.isVisible());
    EXPECT_TRUE(child<QWidget>(modem, "btnSend")->isEnabled());

    // The windows opened so far have already been counted in shown, so only a change from this
    // value would matter.
    const int throughHost = shown;
    click(w, "cmdModemTest");
    EXPECT_TRUE(windows().modemTest().isVisible());
    EXPECT_EQ(shown, throughHost); // a modeless window of its own

    click(w, "cmdImportDocNumbers");
    EXPECT_TRUE(windows().importNumbers().isVisible());

    // The reader cannot reach a phone: the log says why and the console goes on.
    click(w, "cmdReadNow");
    EXPECT_TRUE(log().contains(QStringLiteral("Could not open the modem port")));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(w.isVisible());

    // Several windows are open at this point, so this also shows that closing them all leaves none
    // on the list.
    mod().CloseAllWindows();
    EXPECT_TRUE(windows().loadedWindows().isEmpty());
}

// An admissions pass lets the console's events run after each row. Closing
// the console then (by hand or from another window) must not pull the
// console, and the engine the pass runs in, from under the pass: the pass
// finishes, the console goes afterwards, the application goes on.
TEST_P(AdminConsole, ClosingDuringAnAdmissionsPassLetsThePassFinish)
{
    // A pass can start from the button or from the timer's tick, and both must survive the close.
    // Each round has its own doctor and clears the tables first, so each again finds exactly three
    // new admissions.
    for (const bool byTimer : {false, true}) {
        SCOPED_TRACE(byTimer ? "Timer1" : "cmdChkAdmissions");
        const QString dr = byTimer ? QStringLiteral("D2") : QStringLiteral("D1");
        admitThree(dr);

        QPointer<ui::frmAdmin> w = &open();
        // A pass that never reports leaves -1, which cannot be taken for a pass that ended with
        // nothing found.
        int finished = -1;
        QObject::connect(&w->engine(), &AutomationEngine::passFinished,
                         [&finished](const QString &pass, int count) {
                             if (pass == QLatin1String("Admissions"))
                                 finished = count;
                         });
        // Runs inside the pass, at its first turn of the event loop.
        QTimer::singleShot(0, w.data(), [w] { w->close(); });
        if (byTimer) {
            w->engine().setAutoCheck(true);
            // An hour is far beyond the check interval, so this single tick finds the check due
            // and runs the pass inside the call.
            clock().advance(3600);
            w->engine().Timer1Tick();
        } else {
            click(*w, "cmdChkAdmissions");
        }
        EXPECT_EQ(finished, 3);
        // The log must hold a row for each admission as well: the count in the signal alone would
        // not show that the rows after the close were written.
        EXPECT_EQ(rows(QStringLiteral("select RecordID1 from Zarkel.SMSLog"),
                       {QStringLiteral("RecordID1")})
                      .size(),
                  3);
        // The order matters here: right after the pass the console still exists but is hidden and
        // off the list of loaded windows. It is deleted only once the wait below lets the event
        // loop run.
        ASSERT_FALSE(w.isNull()) << "deleted while the pass was running";
        EXPECT_FALSE(w->isVisible());
        EXPECT_FALSE(windows().loadedWindows().contains(w.data()));
        ZARKEL_WAIT_FOR(w.isNull(), 5000);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

// The application can end before the event loop deletes a console closed
// during a pass: the desktop deletes it then, while the module is there.
TEST_P(AdminConsole, AConsoleClosedDuringAPassGoesWithTheDesktop)
{
    admitThree(QStringLiteral("D1"));
    // A desktop separate from the fixture's, so that the case can end it at a moment of its
    // choosing.
    auto desktop = std::make_unique<ui::DesktopWindows>(mod());
    desktop->showAdmin();
    QPointer<ui::frmAdmin> w = &desktop->admin();
    // Queued before the click and run from inside the pass, as in the case above; the console is
    // the timer's context, so nothing fires if it is already gone.
    QTimer::singleShot(0, w.data(), [w] { w->close(); });
    click(*w, "cmdChkAdmissions");
    ASSERT_FALSE(w.isNull());
    EXPECT_FALSE(w->isVisible());
    // No event loop runs between the end of the pass and this line, so a deletion left to the loop
    // cannot have happened yet. If the pointer is null afterwards, the desktop's destructor did
    // it.
    desktop.reset();
    EXPECT_TRUE(w.isNull());
    // The desktop made here is gone, so the module is pointed back at the fixture's windows before
    // the case ends.
    mod().setWindows(&windows());
}
