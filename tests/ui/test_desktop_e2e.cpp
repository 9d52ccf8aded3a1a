// A new user's first day, driven through the whole desktop as the application
// wires it: a data dir made by `zarkel install` and `zarkel demo-data`, the
// modem simulator as the phone, the staff login, the host window opening the
// module, a message composed to a subscriber picked in the host's browse
// window, the admissions pass run from the console, the send window's
// "Read / &Send now", and the message log, the outbox and the sent items
// showing each row before and after it went.

#include "core/clsthisclass.h"
#include "host/gui/browsewindow.h"
#include "host/gui/desktop.h"
#include "host/gui/hostmainwindow.h"
#include "host/gui/logindialog.h"
#include "host/referencehost.h"
#include "host/staff.h"
#include "support/cli.h"
#include "support/simmodem.h"
#include "support/wait.h"
#include "ui/frmSendSMSWindow.h"
#include "ui/modulewindows.h"
#include "ui/uitest.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>

using namespace zarkel;
using namespace zarkel::host;
using namespace zarkel::host::gui;

namespace {

constexpr int kWait = 60000; // generous: the ASan build is slow
const QString kPassword = QStringLiteral("first day on the ward");
const QString kText = QStringLiteral("Please call the ward about bed 12.");

QWidget *shownWindow(const QString &name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == name)
            return w;
    return nullptr;
}

BrowseWindow *browseWindow(const QString &title)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *b = qobject_cast<BrowseWindow *>(w);
            b && b->isVisible() && b->request().PropWindowTitle == title)
            return b;
    return nullptr;
}

template <class T = QAbstractButton> T *child(QWidget *w, const char *name)
{
    return w ? w->findChild<T *>(QLatin1String(name)) : nullptr;
}

bool click(QWidget *w, const char *name)
{
    auto *b = child(w, name);
    if (!b || !b->isVisible() || !b->isEnabled())
        return false;
    QTest::mouseClick(b, Qt::LeftButton);
    return true;
}

// The rows a browse window lists, each as "field=value" of the named fields.
QStringList listed(BrowseWindow *b, const QStringList &fields)
{
    QStringList rows;
    for (int r = 0; b && r < b->rowCount(); ++r) {
        QStringList f;
        for (const QString &name : fields)
            f << name + QLatin1Char('=') + b->valueAt(r, name).toString();
        rows << f.join(QLatin1Char('|'));
    }
    return rows;
}

// The number is on a network of the default "UseOnlyNumbersStartWith".
bool supported(const QString &number)
{
    return QStringList{QStringLiteral("915"), QStringLiteral("916"), QStringLiteral("917"),
                       QStringLiteral("926"), QStringLiteral("927")}
        .contains(number.startsWith(QLatin1String("+63")) ? number.mid(3, 3) : number.mid(1, 3));
}

// A number as the phone is given it: 09171234567 becomes +639171234567.
QString intl(const QString &number)
{
    return number.startsWith(QLatin1Char('+')) ? number : QStringLiteral("+63") + number.mid(1);
}

int rowWhere(BrowseWindow *b, const QString &field, const QString &value)
{
    for (int r = 0; b && r < b->rowCount(); ++r)
        if (b->valueAt(r, field).toString() == value)
            return r;
    return -1;
}

// Opens a list from the console and hands it back once it has listed.
BrowseWindow *openList(QWidget *console, const char *button, const QString &title)
{
    if (!click(console, button))
        return nullptr;
    BrowseWindow *b = nullptr;
    return QTest::qWaitFor([&] { return (b = browseWindow(title)) != nullptr; }, kWait) ? b
                                                                                        : nullptr;
}

bool closeList(BrowseWindow *b)
{
    QPointer<BrowseWindow> gone(b);
    return click(b, "cmdClose") && QTest::qWaitFor([&] { return gone.isNull(); }, kWait);
}

} // namespace

TEST(DesktopEndToEnd, NewUserSendsThroughTheSimulatorAndWatchesTheRowsGo)
{
    test::ensureWidgetsApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The data dir as a new installation gets it, from the command line.
    const test::CliWorkstation cli(dir.path());
    for (const QStringList &args : {QStringList{QStringLiteral("install")},
                                    QStringList{QStringLiteral("demo-data"),
                                                QStringLiteral("--seed"), QStringLiteral("1")}}) {
        const test::CliRun r = cli.run(args);
        ASSERT_EQ(r.code, 0) << args.join(u' ').toStdString() << ": " << r.err.toStdString();
    }

    HostOptions o;
    o.dataDir = cli.dataDir();
    o.configFile = dir.filePath(QStringLiteral("config/zarkel/zarkel.conf"));
    o.settingsDir = dir.filePath(QStringLiteral("config/zarkel"));
    o.companyName = QStringLiteral("San Rafael Demo Hospital");
    o.logToStderr = false;
    ReferenceHost h(o);
    h.open();
    clsThisClass module;
    module.program = &h;

    // The demo administrator gets a password (a cheap hash: the test's own).
    staff::StaffStore(h).setPassword(QStringLiteral("1001"), kPassword, {1, 64 * 1024});

    test::SimModem sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    h.SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ModemDevice"), sim.device());

    // What app/cmd_gui.cpp does: nobody logged in, the desktop hooks, the
    // module's windows, the login, the host window, ShowMenu.
    h.setStaff({}, false);
    auto desktop = std::make_unique<Desktop>(h, module);
    auto windows = std::make_unique<ui::DesktopWindows>(module);
    // On a failure, the host's log tells what the windows did.
    const auto printLog = qScopeGuard([&desktop] {
        if (::testing::Test::HasFailure() && desktop)
            for (const LogLine &l : desktop->logLines())
                std::cerr << l.time.toStdString() << (l.flagged ? " ! " : "   ")
                          << l.text.toStdString() << "\n";
    });
    {
        std::unique_ptr<QDialog> dialog(makeLoginDialog(h));
        ASSERT_TRUE(qobject_cast<LoginDialog *>(dialog.get()));
        QDialog *d = dialog.get();
        QTimer::singleShot(0, d, [d] {
            QTest::keyClicks(child<QLineEdit>(d, "txtStaffID"), QStringLiteral("1001"));
            QTest::keyClicks(child<QLineEdit>(d, "txtPassword"), kPassword);
            click(d, "cmdOK");
        });
        ASSERT_EQ(dialog->exec(), QDialog::Accepted);
    }
    EXPECT_EQ(h.staffid(), QStringLiteral("1001"));
    ASSERT_TRUE(h.staffallowadmin());

    auto main = std::make_unique<HostMainWindow>(*desktop);
    main->setAdminConsole([&windows] { windows->showAdmin(); });
    main->show();
    main->showMenu();
    EXPECT_EQ(main->message(), QString());

    // ShowMenu opens the main window, and for an administrator the console.
    QWidget *zarkelMain = nullptr, *console = nullptr;
    ZARKEL_WAIT_FOR((zarkelMain = shownWindow(QStringLiteral("frmZarkelMain"))), kWait);
    ZARKEL_WAIT_FOR((console = shownWindow(QStringLiteral("frmAdmin"))), kWait);

    // Compose: pick a doctor's subscriber row in the host's browse window.
    ASSERT_TRUE(click(zarkelMain, "cmdSendSMS"));
    QWidget *compose = nullptr;
    ZARKEL_WAIT_FOR((compose = shownWindow(QStringLiteral("frmMenu"))), kWait);
    ASSERT_TRUE(click(compose, "cmdListSubscribers"));
    BrowseWindow *pick = nullptr;
    ZARKEL_WAIT_FOR((pick = browseWindow(QStringLiteral("Subscriber"))), kWait);
    ZARKEL_WAIT_FOR(pick->rowCount() > 0, kWait);
    int row = -1;
    // A doctor on one of the networks the hospital sends to (the demo has others).
    for (int r = 0; r < pick->rowCount() && row < 0; ++r)
        if (pick->valueAt(r, QStringLiteral("UserID")).toString().startsWith(QLatin1String("dr")) &&
            supported(pick->valueAt(r, QStringLiteral("MobileNumber")).toString()))
            row = r;
    ASSERT_GE(row, 0) << listed(pick, {QStringLiteral("UserID")}).join(u'\n').toStdString();
    const QString toUser = pick->valueAt(row, QStringLiteral("UserID")).toString();
    const QString toName = pick->valueAt(row, QStringLiteral("Name")).toString();
    QTableView *grid = pick->grid();
    int column = 0;
    while (column < grid->model()->columnCount() && grid->isColumnHidden(column))
        ++column;
    grid->scrollTo(grid->model()->index(row, column));
    const QRect cell = grid->visualRect(grid->model()->index(row, column));
    ASSERT_TRUE(cell.isValid());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QPointer<BrowseWindow> picked(pick);
    ASSERT_TRUE(click(pick, "cmdSelect"));
    ZARKEL_WAIT_FOR(picked.isNull(), kWait);
    auto *toUserIds = child<QPlainTextEdit>(compose, "txtToUserID");
    auto *toNumbers = child<QPlainTextEdit>(compose, "txtToNumbers");
    ASSERT_TRUE(toUserIds && toNumbers);
    ZARKEL_WAIT_EQ(toUserIds->toPlainText().trimmed(), toUser, kWait);
    const QString toNumber = toNumbers->toPlainText().trimmed();
    EXPECT_FALSE(toNumber.isEmpty());
    // "To:" shows the name; the user id stays behind it.
    EXPECT_EQ(child<QPlainTextEdit>(compose, "txtToName")->toPlainText().trimmed(), toName);

    auto *body = child<QPlainTextEdit>(compose, "txtMessageBody");
    ASSERT_TRUE(body);
    QTest::keyClicks(body, kText);
    ASSERT_EQ(body->toPlainText(), kText);
    ASSERT_TRUE(click(compose, "cmdSend"));
    ZARKEL_WAIT_FOR(body->toPlainText().isEmpty(), kWait);
    EXPECT_TRUE(toUserIds->toPlainText().isEmpty());

    // The console's SMS log lists the composed row, not sent yet.
    const QStringList logFields{QStringLiteral("ToUserID"), QStringLiteral("ToNumber"),
                                QStringLiteral("MessageTypeTPX"), QStringLiteral("SentDATE"),
                                QStringLiteral("SendRemarks")};
    BrowseWindow *log = openList(console, "cmdMessages", QStringLiteral("SMS Log"));
    ASSERT_TRUE(log);
    ZARKEL_WAIT_FOR(rowWhere(log, QStringLiteral("SMSText"), kText) >= 0, kWait);
    row = rowWhere(log, QStringLiteral("SMSText"), kText);
    EXPECT_EQ(listed(log, logFields).value(row),
              QStringLiteral("ToUserID=%1|ToNumber=%2|MessageTypeTPX=Composed|SentDATE=|"
                             "SendRemarks=")
                  .arg(toUser, toNumber));
    // The row carries the recipient's name, which the log's find looks in.
    EXPECT_EQ(log->valueAt(row, QStringLiteral("Name")).toString(), toName);
    ASSERT_TRUE(closeList(log));

    // The admissions pass queues the system notices of today's admissions:
    // the outbox lists them, and only system messages (not the composed one).
    ASSERT_TRUE(click(console, "cmdChkAdmissions"));
    BrowseWindow *outbox = openList(console, "cmdOutbox", QStringLiteral("System SMS Outbox Log "));
    ASSERT_TRUE(outbox);
    ZARKEL_WAIT_FOR(outbox->rowCount() > 0, kWait);
    QStringList toSend, notSupported; // notice ids, by the network of the number
    QStringList notices;
    for (int r = 0; r < outbox->rowCount(); ++r) {
        EXPECT_EQ(outbox->valueAt(r, QStringLiteral("MessageTypeTPX")).toString(),
                  QStringLiteral("System"));
        EXPECT_TRUE(outbox->valueAt(r, QStringLiteral("SentDATE")).isNull());
        const QString id = outbox->valueAt(r, QStringLiteral("ID")).toString();
        if (supported(outbox->valueAt(r, QStringLiteral("ToNumber")).toString())) {
            toSend << id;
            notices << intl(outbox->valueAt(r, QStringLiteral("ToNumber")).toString()) +
                           QLatin1Char('|') +
                           outbox->valueAt(r, QStringLiteral("SMSText")).toString();
        } else {
            notSupported << id;
        }
    }
    EXPECT_LT(rowWhere(outbox, QStringLiteral("SMSText"), kText), 0);
    // The demo hospital has doctors on both kinds of network.
    ASSERT_FALSE(toSend.isEmpty());
    ASSERT_FALSE(notSupported.isEmpty());
    ASSERT_TRUE(closeList(outbox));

    // The send window, "Read / &Send now": the rows reach the phone.
    ASSERT_TRUE(click(console, "cmdOpenProcess"));
    QWidget *sendWindow = nullptr;
    ZARKEL_WAIT_FOR((sendWindow = shownWindow(QStringLiteral("frmSendSMSWindow"))), kWait);
    auto *send = qobject_cast<ui::frmSendSMSWindow *>(sendWindow);
    ASSERT_TRUE(send);
    QSignalSpy passes(&send->logic(), &SendWindowLogic::passFinished);
    ZARKEL_WAIT_FOR(child(sendWindow, "cmdSendNow")->isEnabled(), kWait);
    ASSERT_TRUE(click(sendWindow, "cmdSendNow"));
    ZARKEL_WAIT_FOR(passes.count() > 0, kWait);
    ZARKEL_WAIT_FOR(child(sendWindow, "cmdSendNow")->isEnabled(), kWait);

    // The composed message goes signed with its sender and the company, the
    // notices with the system's signature; numbers in international form.
    QStringList phone;
    for (const QJsonObject &m : sim.outbox())
        phone << m.value(QStringLiteral("number")).toString() + QLatin1Char('|') +
                     m.value(QStringLiteral("text")).toString();
    QStringList expected{QStringLiteral("%1|fr:1001(%2)-%3.fr:San Rafael Demo Hospital")
                             .arg(intl(toNumber), CurrentSubscriber.MobileNumber, kText)};
    for (const QString &n : std::as_const(notices))
        expected << n + QStringLiteral(".by:KORVAN");
    phone.sort();
    expected.sort();
    EXPECT_EQ(phone, expected);

    // The outbox keeps only the notices the network rule refused; the sent
    // items list the others.
    outbox = openList(console, "cmdOutbox", QStringLiteral("System SMS Outbox Log "));
    ASSERT_TRUE(outbox);
    QStringList unsent;
    for (int r = 0; r < outbox->rowCount(); ++r) {
        unsent << outbox->valueAt(r, QStringLiteral("ID")).toString();
        EXPECT_EQ(outbox->valueAt(r, QStringLiteral("SendRemarks")).toString(),
                  QStringLiteral("Subscriber not supported."));
    }
    EXPECT_EQ(unsent, notSupported);
    ASSERT_TRUE(closeList(outbox));
    BrowseWindow *sent =
        openList(console, "cmdSentItems", QStringLiteral("System SMS Sent Items Log "));
    ASSERT_TRUE(sent);
    QStringList done;
    for (int r = 0; r < sent->rowCount(); ++r) {
        done << sent->valueAt(r, QStringLiteral("ID")).toString();
        EXPECT_EQ(sent->valueAt(r, QStringLiteral("SendRemarks")).toString(),
                  QStringLiteral("sent"));
        EXPECT_EQ(sent->valueAt(r, QStringLiteral("SentDATE")).toDate(), QDate::currentDate());
    }
    EXPECT_EQ(done, toSend);
    ASSERT_TRUE(closeList(sent));

    // And the composed row is marked sent in the SMS log.
    log = openList(console, "cmdMessages", QStringLiteral("SMS Log"));
    ASSERT_TRUE(log);
    ZARKEL_WAIT_FOR(rowWhere(log, QStringLiteral("SMSText"), kText) >= 0, kWait);
    row = rowWhere(log, QStringLiteral("SMSText"), kText);
    EXPECT_FALSE(log->valueAt(row, QStringLiteral("SentDATE")).isNull());
    EXPECT_EQ(log->valueAt(row, QStringLiteral("SendRemarks")).toString(), QStringLiteral("sent"));
    ASSERT_TRUE(closeList(log));

    // File > Exit: the module's windows close with the host window.
    main->close();
    ZARKEL_WAIT_FOR(!shownWindow(QStringLiteral("frmAdmin")), kWait);
    EXPECT_FALSE(shownWindow(QStringLiteral("frmSendSMSWindow")));
    main.reset();
    windows.reset();
    desktop.reset();
    QList<QPointer<QWidget>> left;
    for (QWidget *w : QApplication::topLevelWidgets())
        left << w;
    for (const QPointer<QWidget> &w : left)
        delete w.data();
}
