// ShowMenu and the main window for staff with and without administration
// rights, its server address, its buttons, and CloseAllWindows.

#include "ui/frmAdmin.h"
#include "ui/frmMenu.h"
#include "ui/frmZarkelMain.h"
#include "windowtest.h"

#include <QGroupBox>
#include <QLabel>

using namespace zarkel;
using namespace zarkel::test;

namespace {

// Checks which windows ShowMenu opens for the current staff member, how the server address
// travels, and how the windows close. Rights and the subscriber row decide the outcome: a test
// sets the staff member on the host first and then calls ShowMenu, which sets CurrentSubscriber
// and loads the windows. The address goes from the text box to mod().ServerURL when applied, and
// into the workstation's options when the main window closes. The order in which windows were
// loaded matters, since CloseAllWindows works backwards through it.
class MainWindow : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone, so it has
        // to be checked here before the module and the database are used.
        if (IsSkipped() || HasFatalFailure())
            return;
        mod().DefaultOptions();
        // The last argument ties ana to staff 1001. Tests that don't call setStaff rely on the
        // host starting as 1001 without administration rights.
        addSubscriber(QStringLiteral("ana"), QStringLiteral("Ana Reyes"),
                      QStringLiteral("09170000001"), QString(), QStringLiteral("1001"));
    }

    // A second ShowMenu loads another main window, so the last in the list is taken. The result is
    // null when none is open; callers assert on that before using it.
    ui::frmZarkelMain *main()
    {
        const auto mains = windows().mainWindows();
        return mains.isEmpty() ? nullptr : mains.last();
    }

    // A size stored for a window, as an earlier session would have left it.
    void storeSize(const char *name, QSize size)
    {
        // Sizes are stored under the object name, so a bare widget with the right name can stand
        // in for the real window and needn't be shown.
        QWidget w;
        w.setObjectName(QString::fromLatin1(name));
        w.resize(size);
        host().SaveWindowSettings(&w);
    }

    QString userSetting(const char *key)
    {
        return host().GetSetting(host().Name(), QStringLiteral("Zarkel"), QString::fromLatin1(key),
                                 QStringLiteral("<none>"));
    }
};

} // namespace

TEST_P(MainWindow, StaffWithoutRightsGetsTheSmallWindow)
{
    // This stored size must lose: without rights the window opens at its fixed small size, as
    // checked below.
    storeSize("frmZarkelMain", QSize(700, 500));
    mod().ShowMenu();
    ui::frmZarkelMain *w = main();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(CurrentSubscriber.UserID, QStringLiteral("ana"));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Zarkel"));
    EXPECT_EQ(w->palette().color(QPalette::Window), QColor(0xE0, 0xE0, 0xE0));
    EXPECT_EQ(w->size(), QSize(ui::twips(3500), ui::twips(2000)));
    // With 15 twips to the pixel, 3500 / 15 gives 233 and 2000 / 15 gives 133. The plain figures
    // also catch a change in twips() itself, which the line above would follow.
    EXPECT_EQ(w->size(), QSize(233, 133));
    EXPECT_FALSE(child<QGroupBox>(*w, "fraAdmin")->isVisible());
    for (const char *b : {"cmdMyMessages", "cmdSendSMS", "cmdClose"})
        EXPECT_TRUE(child<QWidget>(*w, b)->isVisible()) << b;
    EXPECT_EQ(child<QLabel>(*w, "lblServerStatus")->text(),
              QStringLiteral("not connected to server."));
    EXPECT_EQ(windows().loadedWindows(), QList<QWidget *>{w});
}

TEST_P(MainWindow, AdministratorGetsTheFrameAndTheConsole)
{
    host().setStaff(QStringLiteral("1001"), true);
    mod().ShowMenu();
    ui::frmZarkelMain *w = main();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(child<QGroupBox>(*w, "fraAdmin")->isVisible());
    const QList<QWidget *> loaded = windows().loadedWindows();
    // The main window is loaded first and the console second; CloseAllWindows depends on this
    // order.
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded.at(0), w);
    EXPECT_EQ(loaded.at(1)->objectName(), QStringLiteral("frmAdmin"));
    EXPECT_TRUE(loaded.at(1)->isVisible());
    EXPECT_EQ(shown, 2);
}

TEST_P(MainWindow, NoSubscriberRowAndNoRightsOpensNothing)
{
    host().setStaff(QStringLiteral("2002"), false);
    mod().ShowMenu();
    EXPECT_TRUE(windows().loadedWindows().isEmpty());
    EXPECT_TRUE(log().containsPlain(
        QStringLiteral("You are not subscribed to the Zarkel feature (StaffID = 2002).")));

    // Rights alone are enough to open the main window. With no subscriber row, CurrentSubscriber
    // is left with an empty UserID.
    host().setStaff(QStringLiteral("2002"), true);
    mod().ShowMenu();
    ASSERT_NE(main(), nullptr);
    EXPECT_EQ(CurrentSubscriber.UserID, QString());
}

TEST_P(MainWindow, AddressIsAppliedAndStoredOnClose)
{
    // An older set-up kept the address in the per-user store: it is used
    // while the workstation has none of its own.
    host().SaveSetting(host().Name(), QStringLiteral("Zarkel"), QStringLiteral("ZarkelServerURL"),
                       QStringLiteral("sms.invalid"));
    host().setStaff(QStringLiteral("1001"), true);
    mod().ShowMenu();
    ui::frmZarkelMain *w = main();
    ASSERT_NE(w, nullptr);
    auto *url = child<QLineEdit>(*w, "txtZarkelServerURL");
    EXPECT_EQ(url->text(), QStringLiteral("sms.invalid"));
    // Opening the window already applies the address, without a click. Names under .invalid are
    // reserved and don't resolve, so the attempt fails without reaching a real server.
    EXPECT_EQ(mod().ServerURL, QStringLiteral("sms.invalid"));
    EXPECT_FALSE(mod().SMSServerConnected);
    EXPECT_EQ(child<QLabel>(*w, "lblServerStatus")->text(),
              QStringLiteral("not connected to server."));
    EXPECT_TRUE(log().contains(QStringLiteral("SMS server connection - ")));

    // An empty address means no server is wanted: the status stays "not connected", but no problem
    // is shown.
    url->setText(QString());
    click(*w, "cmdApplyURL");
    EXPECT_EQ(mod().ServerURL, QString());
    EXPECT_EQ(child<QLabel>(*w, "lblServerStatus")->text(),
              QStringLiteral("not connected to server."));
    EXPECT_FALSE(child<QLabel>(*w, "lblServerProblem")->isVisible());
    // The posting pass reaches the same ApplyURL through the desktop.
    url->setText(QStringLiteral("other.invalid:5432"));
    // Returns true while a main window is there to take the call; after the close below it returns
    // false.
    EXPECT_TRUE(windows().applyURL());
    EXPECT_EQ(mod().ServerURL, QStringLiteral("other.invalid:5432"));

    // Kept for the workstation: the next staff member, whoever it is, gets it.
    w->close();
    EXPECT_EQ(host().loadvalue(QStringLiteral("ZarkelOptions"), QStringLiteral("ServerURL")),
              QStringLiteral("other.invalid:5432"));
    EXPECT_EQ(userSetting("ZarkelServerURL"), QString());
    EXPECT_FALSE(windows().applyURL());
    // Staff 1002 has neither a subscriber row nor rights, so the address is checked in the module
    // and not in a window.
    host().setStaff(QStringLiteral("1002"), false);
    mod().ShowMenu();
    EXPECT_EQ(mod().ServerURL, QStringLiteral("other.invalid:5432"));
}

// "host:port": the window says which part of the address is wrong, in words.
TEST_P(MainWindow, ServerAddressProblemsNameThePartToChange)
{
    host().setStaff(QStringLiteral("1001"), true);
    mod().ShowMenu();
    ui::frmZarkelMain *w = main();
    ASSERT_NE(w, nullptr);
    const int closed = 1; // a port of this computer where nothing listens
    // says is a fragment of the expected text, so the window may add advice around it.
    const struct {
        QString address;
        QString says;
    } cases[] = {
        {QStringLiteral("127.0.0.1:%1").arg(closed),
         QStringLiteral("Nothing answers at 127.0.0.1 port %1: the port").arg(closed)},
        {QStringLiteral("127.0.0.1:abc"),
         QStringLiteral("the port \"abc\" after the \":\" is not a port number")},
        {QStringLiteral(":5432"), QStringLiteral("names no host before the \":\"")},
        {QStringLiteral("no-such-host.invalid:5432"),
         QStringLiteral("The server host \"no-such-host.invalid\" is not known")},
    };
    auto *problem = child<QLabel>(*w, "lblServerProblem");
    // The same window serves all four addresses. Since the fragments differ, a reason left over
    // from the previous round would fail the check.
    for (const auto &c : cases) {
        child<QLineEdit>(*w, "txtZarkelServerURL")->setText(c.address);
        click(*w, "cmdApplyURL");
        EXPECT_EQ(child<QLabel>(*w, "lblServerStatus")->text(),
                  QStringLiteral("not connected to server."));
        EXPECT_TRUE(problem->isVisible()) << c.address.toStdString();
        EXPECT_TRUE(problem->text().contains(c.says))
            << c.address.toStdString() << ": " << problem->text().toStdString();
        // QPSQL is the name of Qt's PostgreSQL driver; finding it would mean that the raw driver
        // error had reached the user.
        EXPECT_FALSE(problem->text().contains(QStringLiteral("QPSQL")));
        // The window is tall enough for the whole reason.
        QCoreApplication::processEvents();
        // heightForWidth gives the height the wrapped text needs at the label's present width. The
        // events are processed first so that the layout has taken in the new text.
        EXPECT_GE(problem->height(), problem->heightForWidth(problem->width()))
            << c.address.toStdString();
    }
}

TEST_P(MainWindow, ButtonsOpenComposeAndOwnMessages)
{
    mod().ShowMenu();
    ui::frmZarkelMain *w = main();
    ASSERT_NE(w, nullptr);
    click(*w, "cmdSendSMS");
    ui::frmMenu &compose = windows().compose();
    EXPECT_TRUE(compose.isVisible());
    click(*w, "cmdSendSMS");
    EXPECT_EQ(&windows().compose(), &compose); // one compose window

    click(*w, "cmdMyMessages");
    // The host records the browse request instead of opening a list. This has to be an ASSERT,
    // because first() on an empty list is not allowed.
    ASSERT_EQ(browses.size(), 1);
    const BrowseRequest &b = browses.first();
    EXPECT_EQ(b.PropTable, QStringLiteral("SMSLog"));
    EXPECT_EQ(b.PropWindowTitle, QStringLiteral(" My Message"));
    EXPECT_EQ(b.propfilter, QStringLiteral(" FromUserID = ? or ToUserID = ? "));
    // One value for each "?" in the filter, in the same order: ana as sender and ana as receiver.
    // The ID travels as a parameter and is not written into the filter text.
    EXPECT_EQ(b.propfilterParams, (QVariantList{QStringLiteral("ana"), QStringLiteral("ana")}));
    EXPECT_EQ(b.PropOperation, QString());

    // A failing host call ends the handler; the window stays.
    host().setBrowseHandler(
        [](const BrowseRequest &) { throw Error(QStringLiteral("no browse")); });
    click(*w, "cmdMyMessages");
    // The handler catches the host's Error and reports it under the window's title and the
    // button's caption, both in the log and on the message line.
    EXPECT_TRUE(log().containsPlain(QStringLiteral("Zarkel: \"My Messages\" failed: no browse")));
    EXPECT_TRUE(child<QLabel>(*w, "lblMessageLine")->text().contains(QStringLiteral("no browse")));
    EXPECT_TRUE(w->isVisible());
}

TEST_P(MainWindow, CloseAllWindowsClosesFromLastToFirst)
{
    host().setStaff(QStringLiteral("1001"), true);
    mod().CloseAllWindows(); // nothing loaded: nothing happens
    mod().ShowMenu();
    mod().ShowSend();
    mod().ShowMenu();
    QList<QWidget *> loaded = windows().loadedWindows();
    // The second ShowMenu adds a main window but reuses the console, which makes four windows and
    // not five.
    ASSERT_EQ(loaded.size(), 4); // main, console, compose, main
    QStringList closed;
    QObject::connect(&windows(), &ui::DesktopWindows::windowClosed,
                     [&](QWidget *w) { closed << w->objectName(); });
    mod().CloseAllWindows();
    // Exactly the reverse of the loading order; frmMenu is the compose window that ShowSend
    // opened.
    EXPECT_EQ(closed, (QStringList{QStringLiteral("frmZarkelMain"), QStringLiteral("frmMenu"),
                                   QStringLiteral("frmAdmin"), QStringLiteral("frmZarkelMain")}));
    EXPECT_TRUE(windows().loadedWindows().isEmpty());
    // Each window saved its size as it closed.
    for (const char *name : {"frmZarkelMain", "frmMenu", "frmAdmin"}) {
        // A fresh widget with the same object name finds the stored settings. The two main windows
        // share one name and so one entry, which is why three names cover four windows.
        QWidget probe;
        probe.setObjectName(QString::fromLatin1(name));
        EXPECT_TRUE(host().LoadWindowSettings(&probe)) << name;
    }
}

ZARKEL_INSTANTIATE_BACKENDS(MainWindow);
