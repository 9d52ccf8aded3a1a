// Windows on a 1280x800 screen: every list and picker, with the module's
// default size of 1200x800 stored, opens inside the screen with its bottom
// row of buttons on it; a size the user gives a list is kept for that list.

#include "host/gui/browsewindow.h"
#include "host/gui/desktop.h"
#include "host/referencehost.h"
#include "ui/frmAdmin.h"
#include "ui/frmMenu.h"
#include "ui/frmReadMessages.h"
#include "ui/modulewindows.h"
#include "ui/screenfit.h"
#include "ui/uitest.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryFile>

using namespace zarkel;
using namespace zarkel::host::gui;
using namespace zarkel::test;

namespace {

// The offscreen platform with one 1280x800 screen, set before the test
// program makes its application.
const bool kScreenSet = [] {
    // Removed when the test program ends.
    static QTemporaryFile f(QDir::temp().filePath(QStringLiteral("zarkel-screen-XXXXXX.json")));
    if (f.open()) {
        f.write(R"({"windowFrameMargins": true,
                    "screens": [{"name": "s1280", "x": 0, "y": 0, "width": 1280,
                                 "height": 800, "logicalDpi": 96}]})");
        f.flush();
    }
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + f.fileName().toLocal8Bit());
    return true;
}();

TEST(ScreenFit, GeometryStaysInsideTheAvailableArea)
{
    const QRect screen(0, 0, 1280, 800);
    const QMargins frame(6, 30, 6, 6);
    const struct {
        QRect wanted;
        bool positioned;
        QRect expected;
    } cases[] = {
        // The module's default 1200x800, placed by the window manager:
        // shortened to the screen less the frame, centred.
        {QRect(0, 0, 1200, 800), false, QRect(40, 30, 1200, 764)},
        // A small window keeps its size and is centred.
        {QRect(0, 0, 400, 300), false, QRect(440, 262, 400, 300)},
        // A stored place keeps its place when it fits ...
        {QRect(100, 100, 400, 300), true, QRect(100, 100, 400, 300)},
        // ... and is moved back in when the bottom or the right is off.
        {QRect(1100, 700, 400, 300), true, QRect(874, 494, 400, 300)},
        {QRect(-50, -40, 400, 300), true, QRect(6, 30, 400, 300)},
        // Wider and taller than the screen: both shortened.
        {QRect(0, 0, 2000, 1500), true, QRect(6, 30, 1268, 764)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ui::fittedGeometry(c.wanted, c.positioned, screen, frame), c.expected)
            << c.wanted.x() << "," << c.wanted.y() << " " << c.wanted.width() << "x"
            << c.wanted.height();
    // On a second screen to the right, the window stays on that screen.
    EXPECT_EQ(ui::fittedGeometry(QRect(1300, 10, 900, 900), true, QRect(1280, 0, 1024, 768), frame),
              QRect(1300, 30, 900, 732));
}

class ListsOnScreen : public UiHostTest {
protected:
    // The browse window opened last, shown.
    static BrowseWindow *newestList(const QList<QWidget *> &before)
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<BrowseWindow *>(w);
                b && b->isVisible() && !before.contains(w))
                return b;
        return nullptr;
    }
    // The window and its frame lie inside the screen, and each of its buttons
    // and its status line show whole.
    static void expectOnScreen(QWidget *w, const QString &what)
    {
        QCoreApplication::processEvents();
        const QRect avail = w->screen()->availableGeometry();
        EXPECT_EQ(avail, QRect(0, 0, 1280, 800));
        EXPECT_TRUE(avail.contains(w->frameGeometry()))
            << what.toStdString() << ": " << w->frameGeometry().y() << "+"
            << w->frameGeometry().height();
        QList<QWidget *> bottom;
        for (QPushButton *b : w->findChildren<QPushButton *>())
            if (b->isVisible())
                bottom << b;
        if (auto *status = w->findChild<QLabel *>(QStringLiteral("lblStatus")))
            bottom << status;
        EXPECT_FALSE(bottom.isEmpty()) << what.toStdString();
        for (QWidget *c : bottom) {
            const QRect r(c->mapToGlobal(QPoint(0, 0)), c->size());
            EXPECT_TRUE(avail.contains(r)) << what.toStdString() << ": "
                                           << c->objectName().toStdString() << " at " << r.bottom();
            EXPECT_TRUE(w->rect().contains(QRect(c->mapTo(w, QPoint(0, 0)), c->size())))
                << what.toStdString() << ": " << c->objectName().toStdString();
        }
    }
};

TEST_P(ListsOnScreen, EveryListAndPickerFitsA1280x800Screen)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1280, 800));
    module().DefaultWindowSettings(); // "TableName List" 1200x800
    host().exec(
        QStringLiteral("insert into Zarkel.Subscriber (Name, UserID, MobileNumber, "
                       "Qvix__StaffIDX) values (?, ?, ?, ?)"),
        {QStringLiteral("Ana Reyes"), QStringLiteral("ana"), QStringLiteral("09171234567"), 1001});
    host().setStaff(QStringLiteral("1001"), true);
    CurrentSubscriber.UserID = QStringLiteral("ana");
    Desktop desktop(host(), module());
    ui::DesktopWindows windows(module());

    ui::frmAdmin &console = windows.admin();
    console.show();
    expectOnScreen(&console, QStringLiteral("console"));
    ui::frmMenu &compose = windows.compose();
    compose.show();
    expectOnScreen(&compose, QStringLiteral("compose"));

    const struct {
        QWidget *window;
        const char *button;
    } lists[] = {
        {&console, "cmdSubscribers"},     {&console, "cmdGroup"},
        {&console, "cmdMessages"},        {&console, "cmdMsgTemplate"},
        {&console, "cmdMobileProvider"},  {&console, "cmdAutoSMS"},
        {&console, "cmdOutbox"},          {&console, "cmdSentItems"},
        {&console, "cmdDoctors"},         {&compose, "cmdListSubscribers"},
        {&compose, "cmdGroup"},           {&compose, "cmdListDoctors"},
        {&compose, "cmdMessageTemplate"}, {&compose, "cmdMyMessages"},
    };
    for (const auto &l : lists) {
        const QList<QWidget *> before = QApplication::topLevelWidgets();
        auto *b = l.window->findChild<QPushButton *>(QLatin1String(l.button));
        ASSERT_TRUE(b) << l.button;
        b->setVisible(true); // the group and all-doctor buttons show for administrators
        b->click();
        BrowseWindow *list = newestList(before);
        ASSERT_TRUE(list) << l.button;
        expectOnScreen(list, list->windowTitle() + QStringLiteral(" (") + QLatin1String(l.button) +
                                 QLatin1Char(')'));
        list->close();
    }
    // The read messages are a window of the module's own.
    console.findChild<QPushButton *>(QStringLiteral("cmdReadMessages"))->click();
    expectOnScreen(&windows.readMessages(), QStringLiteral("Read Messages"));
}

TEST_P(ListsOnScreen, AListKeepsTheSizeTheUserGaveIt)
{
    module().DefaultWindowSettings();
    Desktop desktop(host(), module());
    auto request = [&](const QString &table, const QString &title) {
        BrowseRequest r = host().Browse();
        r.Init();
        r.PropTable = table;
        r.PropDatabaseName = QStringLiteral("Zarkel");
        r.PropWindowTitle = title;
        r.PropOperation = QStringLiteral("FAED");
        return r;
    };
    {
        BrowseWindow *w = BrowseWindow::open(
            host(), request(QStringLiteral("Subscriber"), QStringLiteral("Subscriber")));
        QCoreApplication::processEvents();
        w->setGeometry(QRect(200, 150, 700, 420)); // the user's size and place
        w->close();
    }
    BrowseWindow *again = BrowseWindow::open(
        host(), request(QStringLiteral("Subscriber"), QStringLiteral("Subscriber")));
    QCoreApplication::processEvents();
    EXPECT_EQ(again->geometry(), QRect(200, 150, 700, 420));
    again->close();
    // Another list keeps the shared default, fitted to the screen.
    BrowseWindow *other = BrowseWindow::open(
        host(), request(QStringLiteral("MsgTemplate"), QStringLiteral("Message Template")));
    QCoreApplication::processEvents();
    EXPECT_EQ(other->width(), 1200);
    EXPECT_LT(other->frameGeometry().bottom(), 800);
    other->close();
}

ZARKEL_INSTANTIATE_BACKENDS(ListsOnScreen);

} // namespace
