// The reference host's desktop driven like a user: staff login, the first
// administrator, the options editor, DB Utils, showwindow and the live log.

#include "core/error.h"
#include "host/gui/browsewindow.h"
#include "host/gui/dbutilsdialog.h"
#include "host/gui/desktop.h"
#include "host/gui/hostmainwindow.h"
#include "host/gui/logindialog.h"
#include "host/gui/optionsdialog.h"
#include "host/referencehost.h"
#include "host/staff.h"
#include "ui/modulewindows.h"
#include "ui/uitest.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

using namespace zarkel;
using namespace zarkel::host;
using namespace zarkel::host::gui;
using namespace zarkel::test;

namespace {

// A cheap Argon2id cost for the tests (each hash keeps its own cost).
const staff::HashCost kTestCost{1, 64 * 1024};

// The helpers find widgets by object name and send events straight to them, so renaming a widget
// breaks these tests. type and click hold fatal assertions, but those leave only the helper: the
// failure is recorded and the calling test goes on with its next line.
class HostGui : public UiHostTest {
protected:
    static void type(QWidget *dialog, const char *box, const QString &text)
    {
        auto *e = dialog->findChild<QLineEdit *>(QLatin1String(box));
        ASSERT_TRUE(e) << box;
        // keyClicks adds to what the box already holds, so it is emptied first. The tests that
        // fill the same box again after a refusal depend on this.
        e->clear();
        QTest::keyClicks(e, text);
    }
    static void click(QWidget *w, const char *name)
    {
        auto *b = w->findChild<QPushButton *>(QLatin1String(name));
        ASSERT_TRUE(b) << name;
        // Only the button's existence is checked. Qt lets a disabled button ignore the click, so a
        // test notices that case through the state it expects afterwards.
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Looks for the text inside each line, case-sensitively, so a fragment is enough. An empty log
    // gives false, which matters where a test expects that a password is not mentioned.
    bool logMentions(const QString &text)
    {
        for (const auto &l : log().lines())
            if (l.text.contains(text))
                return true;
        return false;
    }
};

} // namespace

TEST_P(HostGui, LoginRefusesWrongPasswordAndAcceptsRightOne)
{
    // The logins have to be stored before makeLoginDialog runs. With none stored it makes a
    // FirstAdminDialog instead, as FirstStartCreatesTheFirstAdministrator shows.
    staff::StaffStore store(host());
    store.add(QStringLiteral("1001"), QStringLiteral("Reyes"), QStringLiteral("Ana"), false,
              QStringLiteral("ward seven nights"), kTestCost);
    store.add(QStringLiteral("1002"), QStringLiteral("Cruz"), QStringLiteral("Ben"), true,
              QStringLiteral("admin of the ward"), kTestCost);

    std::unique_ptr<QDialog> made(makeLoginDialog(host()));
    ASSERT_TRUE(qobject_cast<LoginDialog *>(made.get()));

    // Staff id 1001 fails in the first two cases, and both expect "1 wrong in a row" and a wait of
    // 1 s. The cases therefore rely on the count starting again with each new dialog; a count
    // carried over would make the second case report 2.
    const struct {
        const char *id;
        const char *password;
        bool accepted;
        bool admin;
    } cases[] = {
        {"1001", "ward seven night", false, false},  // wrong password
        {"1001", "admin of the ward", false, false}, // another's password
        {"9999", "ward seven nights", false, false}, // unknown id
        {"1001", "ward seven nights", true, false},  {"1002", "admin of the ward", true, true},
    };
    for (const auto &c : cases) {
        // Logging out and clearing the log make each case independent of the one before: the staff
        // id and the log lines checked below can only come from this dialog.
        host().setStaff({}, false);
        log().clear();
        LoginDialog dialog(host());
        // Shown with show() and not exec(), so no nested event loop holds the test. The click on
        // cmdOK is handled before it returns, and the result can be read on the next line.
        dialog.show();
        type(&dialog, "txtStaffID", QLatin1String(c.id));
        type(&dialog, "txtPassword", QLatin1String(c.password));
        click(&dialog, "cmdOK");
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted) << c.id << " " << c.password;
        EXPECT_EQ(dialog.isVisible(), !c.accepted);
        EXPECT_EQ(host().staffid(), c.accepted ? QLatin1String(c.id) : QString());
        EXPECT_EQ(host().staffallowadmin(), c.admin);
        if (!c.accepted) {
            // The unknown id 9999 gets the same words as a wrong password for 1001, so the dialog
            // does not give away which ids exist. Only the password box is expected to be emptied.
            EXPECT_EQ(dialog.message(),
                      QStringLiteral("Wrong staff id or password. Try again in 1 s."));
            EXPECT_TRUE(
                dialog.findChild<QLineEdit *>(QStringLiteral("txtPassword"))->text().isEmpty());
            EXPECT_TRUE(
                logMentions(QStringLiteral("Login refused for staff id %1 (1 wrong in a row).")
                                .arg(QLatin1String(c.id))));
        }
        // Checked for accepted and refused logins alike: the typed password must not reach the
        // log, even where the refusal line names the staff id.
        EXPECT_FALSE(logMentions(QLatin1String(c.password)));
        EXPECT_EQ(dialog.findChild<QLineEdit *>(QStringLiteral("txtPassword"))->echoMode(),
                  QLineEdit::Password);
    }
}

TEST_P(HostGui, WrongLoginsInARowMakeTheNextTryWait)
{
    staff::StaffStore(host()).add(QStringLiteral("1001"), QStringLiteral("Reyes"),
                                  QStringLiteral("Ana"), false, QStringLiteral("ward seven nights"),
                                  kTestCost);
    host().setStaff({}, false);
    LoginDialog dialog(host());
    dialog.show();
    auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("cmdOK"));
    // Calls accept() directly because cmdOK is disabled during the wait and a click on it would do
    // nothing. This way the dialog's own check of the wait is tested, not just the state of the
    // button.
    auto login = [&](const char *password) {
        type(&dialog, "txtStaffID", QStringLiteral("1001"));
        type(&dialog, "txtPassword", QLatin1String(password));
        dialog.accept(); // as Enter would, whatever the button shows
    };
    // 1, 2, 4, 8 ... seconds, by the host's clock; the button waits as long.
    for (const auto &[failures, wait] : {std::pair{1, 1}, std::pair{2, 2}, std::pair{3, 4}}) {
        // In the third round, for example, the wrong password asks for 4 s. The clock moves 3 s
        // and the right password is still refused, then 1 s more and the wait is over, so the next
        // login is judged again.
        login("wrong password");
        EXPECT_EQ(dialog.message(),
                  QStringLiteral("Wrong staff id or password. Try again in %1 s.").arg(wait));
        EXPECT_FALSE(ok->isEnabled());
        EXPECT_TRUE(logMentions(QStringLiteral("(%1 wrong in a row)").arg(failures)));
        // The right password is not even tried before the wait is over.
        clock().advance(wait - 1);
        // A try made during the wait must not count as a wrong one. After the first round's early
        // try, the next wrong password is still expected to be logged as 2 in a row, not 3.
        login("ward seven nights");
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(host().staffid().isEmpty());
        clock().advance(1);
    }
    // The host's clock is already past the last wait, but the button is given real time. 6000 ms
    // covers the 4 s of the third failure, and the macro runs the event loop meanwhile, which
    // timers need in order to fire.
    QTRY_VERIFY_WITH_TIMEOUT(ok->isEnabled(), 6000); // the window stayed live meanwhile
    login("ward seven nights");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(host().staffid(), QStringLiteral("1001"));
}

TEST_P(HostGui, FirstStartCreatesTheFirstAdministrator)
{
    // No login is stored yet, and that alone decides which dialog is made here. This first dialog
    // only proves the choice and is never shown.
    std::unique_ptr<QDialog> made(makeLoginDialog(host()));
    ASSERT_TRUE(qobject_cast<FirstAdminDialog *>(made.get()));

    // Built directly so that the cheap hash cost can be passed in, which the call to
    // makeLoginDialog above does not do.
    FirstAdminDialog dialog(host(), kTestCost);
    dialog.show();
    type(&dialog, "txtStaffID", QStringLiteral("1001"));
    // The apostrophe would break an SQL statement put together from plain text. The name is read
    // back from the store at the end to show that it arrives unchanged.
    type(&dialog, "txtLastName", QStringLiteral("O'Brien"));
    type(&dialog, "txtPassword", QStringLiteral("first admin pass"));
    // Differs from the password only in the case of its last letter, so the comparison has to be
    // case-sensitive.
    type(&dialog, "txtConfirm", QStringLiteral("first admin pasS"));
    click(&dialog, "cmdOK");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.message(), QStringLiteral("The two passwords differ."));
    staff::StaffStore store(host());
    EXPECT_FALSE(store.anyLogin());

    // Both boxes match this time, so the refusal comes from the password itself. The test checks
    // that nothing is stored but leaves the wording of the message open.
    type(&dialog, "txtPassword", QStringLiteral("short"));
    type(&dialog, "txtConfirm", QStringLiteral("short"));
    click(&dialog, "cmdOK");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(store.anyLogin());

    type(&dialog, "txtPassword", QStringLiteral("first admin pass"));
    type(&dialog, "txtConfirm", QStringLiteral("first admin pass"));
    click(&dialog, "cmdOK");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Creating the administrator also logs that person in: the staff id and the admin right are
    // set without a second dialog.
    EXPECT_EQ(host().staffid(), QStringLiteral("1001"));
    EXPECT_TRUE(host().staffallowadmin());
    const auto admin = store.verify(QStringLiteral("1001"), QStringLiteral("first admin pass"));
    // Fatal, because the result is dereferenced next and is empty when the id and password do not
    // match.
    ASSERT_TRUE(admin);
    EXPECT_TRUE(admin->admin);
    EXPECT_EQ(admin->lastName, QStringLiteral("O'Brien"));
    EXPECT_FALSE(logMentions(QStringLiteral("first admin pass")));

    // From now on the application asks for a login.
    std::unique_ptr<QDialog> next(makeLoginDialog(host()));
    EXPECT_TRUE(qobject_cast<LoginDialog *>(next.get()));
}

TEST_P(HostGui, OptionsEditorMasksThePasswordAndLogsOnlyKeys)
{
    // The defaults go in first, so that the password saved next is the one the editor finds. They
    // also supply the DBPort of 8444 that must come through the save untouched.
    module().DefaultOptions();
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ServerPassword"),
                     QStringLiteral("old-secret"));
    OptionsDialog dialog(host());
    dialog.show();
    QLineEdit *password = dialog.editor(QStringLiteral("ServerPassword"));
    ASSERT_TRUE(password);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // displayText() is what the user sees, while text() would still return the real password. That
    // is why the masking is checked on the former.
    EXPECT_NE(password->displayText(), QStringLiteral("old-secret"));
    EXPECT_EQ(dialog.editor(QStringLiteral("ServerUser"))->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(dialog.editor(QStringLiteral("DBPort"))->text(), QStringLiteral("8444"));

    type(&dialog, "txtServerPassword", QStringLiteral("n3w-s3cret"));
    type(&dialog, "txtSendIntervalMins", QStringLiteral("1"));
    click(&dialog, "cmdSave");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(host().loadvalue(QStringLiteral("ZarkelOptions"), QStringLiteral("ServerPassword")),
              QStringLiteral("n3w-s3cret"));
    EXPECT_EQ(host().loadvalue(QStringLiteral("ZarkelOptions"), QStringLiteral("SendIntervalMins")),
              QStringLiteral("1"));
    EXPECT_EQ(host().loadvalue(QStringLiteral("ZarkelOptions"), QStringLiteral("DBPort")),
              QStringLiteral("8444"));
    // The line names the two changed options and none of their values. DBPort was shown in the
    // editor but not edited, so it must not be listed.
    EXPECT_TRUE(
        log().contains(QStringLiteral("Options changed: SendIntervalMins, ServerPassword.")))
        << log().texts().join(QLatin1Char('\n')).toStdString();
    // Searching for a fragment of the new password also catches a line that prints only part of
    // it.
    EXPECT_FALSE(logMentions(QStringLiteral("s3cret")));
}

TEST_P(HostGui, OptionsEditorRefusesValuesItsKeysDoNotTake)
{
    module().DefaultOptions();
    OptionsDialog dialog(host());
    dialog.show();
    // Two values are refused here: "yes" is not a PDU mode, and 99999 is above 65535, the highest
    // port number. The interval of 2 is valid and is there to show that it is held back together
    // with them.
    type(&dialog, "txtUsePDU", QStringLiteral("yes"));
    type(&dialog, "txtDBPort", QStringLiteral("99999"));
    type(&dialog, "txtSendIntervalMins", QStringLiteral("2"));
    click(&dialog, "cmdSave");
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.message().contains(
        QStringLiteral("UsePDU accepts 1 (PDU mode), 0 (text mode) or 2")))
        << dialog.message().toStdString();
    // Both refused keys appear in the one message, so the check does not stop at the first bad
    // value.
    EXPECT_TRUE(dialog.message().contains(QStringLiteral("DBPort")))
        << dialog.message().toStdString();
    // One refused value keeps every change back.
    for (const auto &[key, value] : {std::pair{"UsePDU", "0"}, std::pair{"DBPort", "8444"},
                                     std::pair{"SendIntervalMins", ".5"}})
        EXPECT_EQ(host().loadvalue(QStringLiteral("ZarkelOptions"), QLatin1String(key)),
                  QLatin1String(value))
            << key;
    EXPECT_FALSE(log().contains(QStringLiteral("Options changed")));

    // The spaces must be gone from the stored value: " 1 " is saved as "1".
    type(&dialog, "txtUsePDU", QStringLiteral(" 1 "));
    type(&dialog, "txtDBPort", QStringLiteral("5432"));
    click(&dialog, "cmdSave");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(host().loadvalue(QStringLiteral("ZarkelOptions"), QStringLiteral("UsePDU")),
              QStringLiteral("1"));
    // The 2 was typed before the refused save and not again since. The dialog has to keep the
    // user's entries after a refusal for it to be stored now.
    EXPECT_EQ(host().loadvalue(QStringLiteral("ZarkelOptions"), QStringLiteral("SendIntervalMins")),
              QStringLiteral("2"));
}

TEST_P(HostGui, DBUtilsMakesTheDatabaseAndShowsTheOutcome)
{
    // A second host on fresh data, so nothing of the module exists yet.
    TestHost fresh(GetParam());
    ASSERT_TRUE(fresh.ready());
    clsThisClass m;
    // The module is tied to the fresh host, not to the fixture's, so the buttons work on the empty
    // data. It keeps a plain pointer, so fresh is declared first and outlives both the module and
    // the dialog.
    m.program = &fresh.host();
    DBUtilsDialog dialog(fresh.host(), m);
    QStringList questions;
    // Stands in for the question box: it answers yes and keeps each text, so the size of questions
    // tells whether a click asked. The counts below add up over the whole test.
    dialog.setConfirm([&](const QString &q) {
        questions << q;
        return true;
    });
    dialog.show();
    EXPECT_TRUE(dialog.findChild<QLabel *>(QStringLiteral("lblVersion"))
                    ->text()
                    .startsWith(QStringLiteral("Database version found: 0")));
    click(&dialog, "cmdMakeDB");
    EXPECT_TRUE(dialog.outcome().startsWith(QStringLiteral("The database is made")));
    EXPECT_EQ(fresh.host().storedModuleVersion(), clsThisClass::DBVersionProgram());

    click(&dialog, "cmdListViews");
    EXPECT_TRUE(questions.isEmpty()); // none there yet: no question
    EXPECT_TRUE(fresh.log().contains(QStringLiteral("Done default list.")));
    // The lists exist after the first click, so this one has to ask before going on, and the count
    // goes from 0 to 1.
    click(&dialog, "cmdListViews");
    EXPECT_EQ(questions.size(), 1);

    click(&dialog, "cmdOptions");
    EXPECT_EQ(questions.size(), 2);
    EXPECT_EQ(fresh.host().loadvalue(QStringLiteral("ZarkelOptions"), QStringLiteral("DBPort")),
              QStringLiteral("8444"));
    EXPECT_EQ(dialog.outcome(), QStringLiteral("The default options are written."));

    // Converting asks first, naming the options it overwrites; No changes nothing.
    fresh.host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("CheckBillTime"),
                           QStringLiteral("9:30 AM"));
    // The starting version is set by hand because the database already has the program's version.
    // The value saved above lets the test see whether answering No really left the option alone.
    dialog.findChild<QSpinBox *>(QStringLiteral("spnFromVersion"))->setValue(7);
    dialog.setConfirm([&](const QString &q) {
        questions << q;
        return false;
    });
    click(&dialog, "cmdConvert");
    // Fatal, because last() needs a list that is not empty and the text compared next must belong
    // to this click.
    ASSERT_EQ(questions.size(), 3);
    EXPECT_EQ(questions.last(),
              QStringLiteral("Convert the database from version 7 to %1? The conversion writes new "
                             "values into these options; the values set now are lost: "
                             "CheckBillTime, UseCellNumField.")
                  .arg(clsThisClass::DBVersionProgram()));
    EXPECT_EQ(dialog.outcome(), QStringLiteral("Nothing converted."));
    EXPECT_EQ(
        fresh.host().loadvalue(QStringLiteral("ZarkelOptions"), QStringLiteral("CheckBillTime")),
        QStringLiteral("9:30 AM"));

    // A conversion that cannot run reports where it stopped, flagged.
    dialog.setConfirm([](const QString &) { return true; });
    // With the table gone, the conversion from version 1 meets a step that cannot run. The answer
    // was switched to yes just before, since a No would end at "Nothing converted." without
    // trying.
    fresh.host().exec(QStringLiteral("drop table Zarkel.SMSLog"));
    dialog.findChild<QSpinBox *>(QStringLiteral("spnFromVersion"))->setValue(1);
    click(&dialog, "cmdConvert");
    EXPECT_TRUE(
        dialog.outcome().startsWith(QStringLiteral("Converting failed: stopped at version")))
        << dialog.outcome().toStdString();
    EXPECT_TRUE(fresh.log().containsFlagged(QStringLiteral("DB Utils: Converting failed")));
}

TEST_P(HostGui, ShowWindowKeepsOneInstanceAndLogIsLive)
{
    // The main window is built on the desktop, so it is declared second and destroyed first.
    Desktop desktop(host(), module());
    HostMainWindow main(desktop);
    main.show();

    auto *window = new QWidget;
    window->setObjectName(QStringLiteral("frmSomething"));
    // The pointer is compared again after each call, which pins down that showwindow leaves the
    // caller with the same object and does not swap in a new one.
    QObject *ref = window;
    host().showwindow(ref);
    EXPECT_EQ(ref, window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindow());
    host().showwindow(ref); // shown again: the same object
    EXPECT_EQ(ref, window);

    // A widget with a parent is normally drawn inside that parent and is no window of its own.
    // Showing it through the host has to turn it into a separate window.
    auto *child = new QWidget(&main);
    QObject *childRef = child;
    host().showwindow(childRef);
    EXPECT_TRUE(child->isWindow());
    EXPECT_TRUE(child->isVisible());

    // The desktop is a QObject but not a widget, so there is nothing to show and the call must
    // throw.
    QObject *notAWindow = &desktop;
    EXPECT_THROW(host().showwindow(notAWindow), Error);

    host().addlog(QStringLiteral("plain line"));
    host().addlog(QStringLiteral("Doctor D-1 not found."), true);
    // Read straight after addlog without running the event loop, so the view has to be updated
    // within the call itself.
    const QString shown = main.logView()->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("plain line")));
    EXPECT_TRUE(shown.contains(QStringLiteral("! Doctor D-1 not found.")));
    EXPECT_FALSE(shown.contains(QStringLiteral("! plain line")));
    // A routine flagged line is marked, but not as a failure; failures are
    // marked whether the module flagged them or not.
    host().addlog(QStringLiteral("Reading messages..."), true);
    host().addlog(QStringLiteral("SMS server connection - failed"));
    const QString after = main.logView()->toPlainText();
    EXPECT_TRUE(after.contains(QStringLiteral("* Reading messages...")));
    EXPECT_FALSE(after.contains(QStringLiteral("! Reading messages...")));
    EXPECT_TRUE(after.contains(QStringLiteral("! SMS server connection - failed")));

    // Administrators see the database utilities; other staff do not.
    host().setStaff(QStringLiteral("1001"), false);
    // The button is checked only after updateStaff(), which brings the window in line with the
    // staff member just set. main must be shown as well, since isVisible() is false for any child
    // of a hidden window.
    main.updateStaff();
    EXPECT_FALSE(main.findChild<QPushButton *>(QStringLiteral("cmdDBUtils"))->isVisible());
    host().setStaff(QStringLiteral("1002"), true);
    main.updateStaff();
    EXPECT_TRUE(main.findChild<QPushButton *>(QStringLiteral("cmdDBUtils"))->isVisible());
    // The window has no parent that would delete it, so the test does.
    delete window;
}

TEST_P(HostGui, ModuleOpensThroughTheHostWindowAndItsBrowseWindowsWork)
{
    // An administrator with a subscriber row, as after a login.
    host().exec(
        QStringLiteral("insert into Zarkel.Subscriber (Name, UserID, MobileNumber, "
                       "Qvix__StaffIDX) values (?, ?, ?, ?)"),
        {QStringLiteral("Ana Reyes"), QStringLiteral("ana"), QStringLiteral("09171234567"), 1001});
    // The same number as in the inserted row's Qvix__StaffIDX. This link is how "Send SMS" below
    // gets from the staff member to the subscriber "ana".
    host().setStaff(QStringLiteral("1001"), true);
    Desktop desktop(host(), module());
    // Has to exist before cmdShowMenu is clicked, because that click opens the module's windows
    // looked up below.
    ui::DesktopWindows windows(module());
    HostMainWindow main(desktop);
    main.show();
    click(&main, "cmdShowMenu");
    EXPECT_TRUE(main.message().isEmpty()) << main.message().toStdString();
    // Only visible windows count, so one that was closed but not yet deleted is not found. The
    // cast gives both returns the type QWidget *, which the lambda needs to deduce its return
    // type.
    auto open = [](const QString &name) {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == name && w->isVisible())
                return w;
        return static_cast<QWidget *>(nullptr);
    };
    ASSERT_TRUE(open(QStringLiteral("frmZarkelMain")));
    QWidget *console = open(QStringLiteral("frmAdmin"));
    ASSERT_TRUE(console); // administrators get the console with the main window

    // The console's "SMS Log" opens the host's browse window over SMSLog.
    click(console, "cmdMessages");
    // Found by its object name, which differs from the title the user sees; the title is checked
    // separately.
    auto *log = qobject_cast<BrowseWindow *>(open(QStringLiteral("TableName List")));
    ASSERT_TRUE(log);
    EXPECT_EQ(log->windowTitle(), QStringLiteral("SMS Log"));
    EXPECT_EQ(log->request().PropDateFilterField, QStringLiteral("CreateDATE"));
    EXPECT_EQ(log->columnFields().size(), 17);
    log->close();

    // The host's "Send SMS" opens the compose window as the staff member's
    // subscriber, logging that subscriber in when nobody is.
    CurrentSubscriber = SenderInfo();
    // CurrentSubscriber is shared by the whole program and was emptied just above, so the "ana"
    // expected below can only come from this click.
    click(&main, "cmdShowSend");
    EXPECT_TRUE(open(QStringLiteral("frmMenu")));
    EXPECT_EQ(CurrentSubscriber.UserID, QStringLiteral("ana"));
}

// Runs each TEST_P above once per database backend; GetParam() tells a test which one it has. The
// HostLog test below needs no host and runs once.
ZARKEL_INSTANTIATE_BACKENDS(HostGui);

TEST(HostLog, FailureLinesAreTheFailuresOnly)
{
    // The function gets the text alone, without the flag given to addlog, so the wording decides.
    // Some pairs are close on purpose: "Reading messages..." is routine, while "Error reading
    // messages - no modem" is a failure.
    const struct {
        const char *text;
        bool failure;
    } cases[] = {
        {"Reading messages...", false},
        {"OK", false},
        {"Done.", false},
        {"SMS Queued: To: 09171234567", false},
        {"Send window running; interval 1 minute(s).", false},
        {"SMS server connection - failed", true},
        {"Error reading messages - no modem", true},
        {"no response... data:", true},
        {"Com: The connection to the modem on ttyS0 was lost (read error).", true},
        {"Cannot connect to remote server.", true},
        {"Can not send to remote SMS server - x", true},
        {"Query failed: no such table [select 1]", true},
        {"frmMenu.cmdSend_Click: database is locked", true},
        {"Opening Zarkel failed: No desktop", true},
        {"Login refused for staff id 7.", true},
        {"Rec not found in SMS Server. ServerSMSID 12", true},
        {"Database or Subscriber table may not exist.  Create the tables", true},
        {"Unknown option 'x'", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isFailureLine(QString::fromLatin1(c.text)), c.failure) << c.text;
}
