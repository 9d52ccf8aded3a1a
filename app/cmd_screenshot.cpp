// screenshot: renders one window of the application into a PNG file, on a
// demo hospital in a temporary data dir (nothing of the user's data is read
// or written), without a display. Used for the pictures in docs/screens/.

#include "command.h"

#include "core/error.h"
#include "core/recordset.h"
#include "host/demodata.h"
#include "host/gui/browsewindow.h"
#include "host/gui/dbutilsdialog.h"
#include "host/gui/desktop.h"
#include "host/gui/hostmainwindow.h"
#include "host/gui/logindialog.h"
#include "host/gui/optionsdialog.h"
#include "modem/modemconnection.h"
#include "queue/queue.h"
#include "queue/reader.h"
#include "queue/replies.h"
#include "ui/modulewindows.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <functional>
#include <memory>

namespace zarkel::app {
namespace {

// Builds a demo hospital in a temporary directory, opens one named window on it and saves a
// picture of that window as a PNG file. The command checks its arguments first, then opens the
// host, fixes the clock, fills the database and opens the window. Dialogs and the main window that
// are created directly here belong to a local pointer; the module's own windows are opened through
// its functions and then found by object name among the visible top-level windows. The event loop
// must run between opening and grabbing, so that layout and timers have done their work.
const QStringList &windowNames()
{
    static const QStringList names = {
        QStringLiteral("frmHost"),          QStringLiteral("frmLogin"),
        QStringLiteral("frmFirstAdmin"),    QStringLiteral("frmOptions"),
        QStringLiteral("frmDBUtils"),       QStringLiteral("browse:TABLE"),
        QStringLiteral("frmZarkelMain"),    QStringLiteral("frmMenu"),
        QStringLiteral("frmAdmin"),         QStringLiteral("frmImportNumbers"),
        QStringLiteral("frmSendSMSWindow"), QStringLiteral("frmSendSMS"),
        QStringLiteral("frmModemTest"),     QStringLiteral("frmReadMessages")};
    return names;
}

// Lets pending layout, paint and timer work run for a moment.
void settle(int ms = 300)
{
    // A local event loop handles events until the timer stops it, so work that timers start within
    // the 300 ms is also done before this returns.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Hidden windows are passed over even when the name fits, so a null result means that no window of
// that name is on show. The first match wins.
QWidget *topLevel(const QString &name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

// The demo: an installed module, a demo hospital and a few messages, some
// sent, at a fixed moment so the pictures stay the same.
void prepare(host::ReferenceHost &h, clsThisClass &m)
{
    m.MakeDB();
    m.DefaultListViews();
    m.DefaultWindowSettings();
    m.DefaultOptions();
    // Set before SaveModuleSettings(), so the settings are saved with the module at the program's
    // own database version.
    m.DBVersionDetected = clsThisClass::DBVersionProgram();
    h.SaveModuleSettings(m);
    host::fillDemoData(h, {});

    RecordSet rs;
    h.opentablesql(rs, QStringLiteral("select * from Zarkel.Subscriber where UserID = ?"),
                   {QStringLiteral("1001")});
    // The sender is built from the subscriber with user ID 1001, the same ID that screenshot()
    // later logs in as staff.
    SenderInfo me;
    me.UserID = rs.field(QStringLiteral("UserID"));
    me.Name = rs.field(QStringLiteral("Name"));
    me.MobileNumber = rs.field(QStringLiteral("MobileNumber"));
    me.SubscriberIDX = rs.field(QStringLiteral("ID")).toInt();
    RecordSet others;
    h.opentablesql(others,
                   QStringLiteral("select Name, UserID, MobileNumber from "
                                  "Zarkel.Subscriber where UserID <> ? order by ID"),
                   {me.UserID});
    // The three lists run in parallel: the same position in UserIDs, Names and Numbers means the
    // same person. The loop adds at most three people, and fewer when the table runs out first.
    MessageRecipients to;
    for (int n = 0; !others.eof() && n < 3; others.moveNext(), ++n) {
        h.addtoformula(to.UserIDs, others.field(QStringLiteral("UserID")), QStringLiteral(";"));
        h.addtoformula(to.Names, others.field(QStringLiteral("Name")), QStringLiteral(";"));
        h.addtoformula(to.Numbers, others.field(QStringLiteral("MobileNumber")),
                       QStringLiteral(";"));
    }
    QueueMessage(to, me, QStringLiteral("Staff meeting moved to 2 PM, conference room B."),
                 QStringLiteral("Composed"), {}, {}, {}, {});
    // The subtype Admission is what the later statements select by, both to mark these notices as
    // sent and to find the numbers that reply.
    QueueMessage(to, SenderInfo::system(),
                 QStringLiteral("Admitted: DELA CRUZ, MARIA, Rm 305, Dx: pneumonia"),
                 QStringLiteral("System"), QStringLiteral("Admission"), {}, {}, {});
    // screenshot() fixes the clock before it calls prepare(), so this is 2026-12-22 10:30 in each
    // run and the times derived from it do not change.
    const QDateTime now = h.now();
    // Date and time go into separate columns: the date is stored with midnight, the time on the
    // base day 1899-12-30. Here that gives 2026-12-22 00:00 and 1899-12-30 10:30. The order by ID
    // fixes which two rows are marked as sent.
    h.exec(QStringLiteral("update Zarkel.SMSLog set SentDATE = ?, SentTIME = ?, SendRemarks = ? "
                          "where ID in (select ID from Zarkel.SMSLog order by ID limit 2)"),
           {QDateTime(now.date(), QTime(0, 0)), QDateTime(QDate(1899, 12, 30), now.time()),
            QStringLiteral("OK")});
    // The admission notices went out twenty minutes ago; one doctor
    // confirmed, one wrote back, one has not answered.
    const QDateTime sent = now.addSecs(-20 * 60);
    // The notices get 10:10 as their sent time, twenty minutes before the fixed clock. That is
    // more than the 15 minutes set for the follow-up below, so a notice without a reply is past
    // that limit.
    h.exec(QStringLiteral("update Zarkel.SMSLog set SentDATE = ?, SentTIME = ?, SendRemarks = ? "
                          "where MessageSubTypeTPX = ?"),
           {QDateTime(sent.date(), QTime(0, 0)), QDateTime(QDate(1899, 12, 30), sent.time()),
            QStringLiteral("OK"), QStringLiteral("Admission")});
    h.SaveValue(clsThisClass::OptionsSection(), QStringLiteral("ReplyFollowUpMins"),
                QStringLiteral("15"));
    RecordSet notices;
    h.opentablesql(notices,
                   QStringLiteral("select ToNumber from Zarkel.SMSLog where MessageSubTypeTPX = ? "
                                  "order by ID"),
                   {QStringLiteral("Admission")});
    // Answers are paired with notices in ID order: the first number sends "OK", the second the
    // longer text, and later notices stay unanswered. With fewer notices than answers the loop
    // stops early.
    for (const char *answer : {"OK", "Coming at 3, start antibiotics"}) {
        if (notices.eof())
            break;
        // The reply time is 10:25, so it falls after the notice went out at 10:10 and before the
        // fixed present of 10:30.
        replies::linkReply(h, QVariant(), notices.field(QStringLiteral("ToNumber")),
                           QString::fromUtf8(answer), now.addSecs(-5 * 60));
        notices.moveNext();
    }
}

int screenshot(Context &ctx)
{
    QCommandLineParser parser;
    const QCommandLineOption window(
        QStringLiteral("window"),
        QStringLiteral("Window to render: %1.").arg(windowNames().join(QStringLiteral(", "))),
        QStringLiteral("NAME"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("PNG file to write."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption size(QStringLiteral("size"),
                                  QStringLiteral("Window size in pixels (default: its own)."),
                                  QStringLiteral("WxH"));
    parser.addOptions({window, out, size});
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Renders a window with demo data into a PNG file, without a "
                                  "display. The demo lives in a temporary data dir."),
                   code))
        return code;
    const QString name = parser.value(window);
    const QString file = parser.value(out);
    if (name.isEmpty() || file.isEmpty()) {
        ctx.err << "zarkel screenshot: give --window NAME and --out FILE.png" << Qt::endl;
        return 2;
    }
    // A default QSize is invalid, which later tells that no --size was given and the window keeps
    // its own size.
    QSize wanted;
    if (parser.isSet(size)) {
        // Each side takes two to four digits and a small x: "1280x800" gives 1280 by 800, while
        // "5x800" and "1280X800" are refused. The digit limit also means that toInt() below cannot
        // overflow.
        static const QRegularExpression re(QStringLiteral("^(\\d{2,4})x(\\d{2,4})$"));
        const auto match = re.match(parser.value(size));
        if (!match.hasMatch()) {
            ctx.err << "zarkel screenshot: --size needs WIDTHxHEIGHT, not '" << parser.value(size)
                    << "'" << Qt::endl;
            return 2;
        }
        wanted = QSize(match.captured(1).toInt(), match.captured(2).toInt());
    }
    // Any name with the browse: prefix passes here, since the table after it is not compared with
    // a list.
    const bool known = windowNames().contains(name) || name.startsWith(QLatin1String("browse:"));
    if (!known) {
        ctx.err << "zarkel screenshot: unknown window '" << name
                << "'; known: " << windowNames().join(QStringLiteral(", ")) << Qt::endl;
        return 2;
    }

    // Removes the directory when it is destroyed. It is declared before the host so that it
    // outlives the host and the files the host keeps open in it.
    QTemporaryDir dir;
    if (!dir.isValid())
        throw Error(QStringLiteral("No temporary directory for the demo data."));
    host::HostOptions o;
    o.dataDir = dir.filePath(QStringLiteral("data"));
    o.configFile = dir.filePath(QStringLiteral("zarkel.conf"));
    o.settingsDir = dir.filePath(QStringLiteral("config")); // not the user's own HIS.ini
    o.name = QStringLiteral("HIS");
    o.companyName = QStringLiteral("Demo General Hospital");
    o.logToStderr = false;
    host::ReferenceHost h(o);
    h.open();
    // The clock must be fixed before prepare(), which takes its message times from h.now();
    // otherwise the pictures would differ from run to run.
    h.setClock([] { return QDateTime(QDate(2026, 12, 22), QTime(10, 30)); });
    clsThisClass m;
    // The module keeps a plain pointer to the host, so the host is declared first and destroyed
    // after it.
    m.program = &h;
    prepare(h, m);
    h.setStaff(QStringLiteral("1001"), true);

    host::gui::Desktop desktop(h, m);
    ui::DesktopWindows windows(m);
    h.addlog(QStringLiteral("Staff 1001 logged in (administrator)."));
    // Declared after the host, the module and the desktop, so a window held here is destroyed
    // before the objects it was built on, on early returns too.
    std::unique_ptr<QWidget> own; // windows the host makes for the picture
    // Only points at the window to grab and never owns it. The owner is either the pointer above
    // or the code that opened the window.
    QWidget *target = nullptr;

    if (name == QLatin1String("frmHost")) {
        auto main = std::make_unique<host::gui::HostMainWindow>(desktop);
        main->show();
        main->showMenu();
        // A reading of the phone where there is none: a routine flagged line
        // and a failure, as the log shows them.
        h.SaveValue(clsThisClass::OptionsSection(), QStringLiteral("ModemDevice"),
                    dir.filePath(QStringLiteral("no-modem")));
        // Must follow the SaveValue() above, so that the connection takes up the new device path.
        // The path names a file that was never created in the temporary directory, so there is no
        // modem to open.
        m.modem().loadSettings();
        // The failure is wanted in the picture: it becomes a flagged log line here, where an
        // escaping exception would end the command before anything is grabbed.
        try {
            ReadPhoneMessages();
        } catch (const std::exception &e) {
            h.addlog(QStringLiteral("Error reading messages - ") + describe(e), true);
        }
        // Only the host window, with the lines the module logged.
        windows.closeAll();
        // Taken before the move, because main.get() is null once the pointer has given up the
        // window. The dialog branches below keep the same order.
        target = main.get();
        own = std::move(main);
    } else if (name == QLatin1String("frmLogin")) {
        auto d = std::make_unique<host::gui::LoginDialog>(h);
        d->findChild<QLineEdit *>(QStringLiteral("txtStaffID"))->setText(QStringLiteral("1001"));
        d->findChild<QLineEdit *>(QStringLiteral("txtPassword"))
            ->setText(QStringLiteral("xxxxxxxx"));
        d->show();
        target = d.get();
        own = std::move(d);
    } else if (name == QLatin1String("frmFirstAdmin")) {
        auto d = std::make_unique<host::gui::FirstAdminDialog>(h);
        d->show();
        target = d.get();
        own = std::move(d);
    } else if (name == QLatin1String("frmOptions")) {
        // Saved before the dialog is built, so that the password option already has a value when
        // the dialog appears.
        h.SaveValue(clsThisClass::OptionsSection(), QStringLiteral("ServerPassword"),
                    QStringLiteral("not-shown"));
        auto d = std::make_unique<host::gui::OptionsDialog>(h);
        d->show();
        target = d.get();
        own = std::move(d);
    } else if (name == QLatin1String("frmDBUtils")) {
        auto d = std::make_unique<host::gui::DBUtilsDialog>(h, m);
        d->show();
        d->defaultWindowSettings();
        target = d.get();
        own = std::move(d);
    } else if (name.startsWith(QLatin1String("browse:"))) {
        BrowseRequest r = h.Browse();
        r.Init();
        // Drops the seven characters of "browse:", so "browse:SMSLog" leaves "SMSLog".
        r.PropTable = name.mid(7);
        // tbCoDoctor, in any letter case, is looked up in Build_File; the other tables are looked
        // up in Zarkel.
        r.PropDatabaseName =
            r.PropTable.compare(QLatin1String("tbCoDoctor"), Qt::CaseInsensitive) == 0
                ? QStringLiteral("Build_File")
                : QStringLiteral("Zarkel");
        r.PropWindowTitle = r.PropTable;
        r.PropOperation = QStringLiteral("FAEDS");
        r.propviewtoload = QStringLiteral("Main");
        if (r.PropTable == QLatin1String("SMSLog")) {
            // As the console opens it.
            r.PropDateFilterField = QStringLiteral("CreateDATE");
            r.PropFieldNameDesc = QStringLiteral("Name,ToUserID,ToNumber,SMSText");
            r.PropFindLabel1 = QStringLiteral("&Find Name, To, Number or Text");
            r.PropExtraColumns << replies::logColumn(h);
        }
        // This window is not handed to the local owner, so the loop at the end of the command
        // closes it.
        target = host::gui::BrowseWindow::open(h, r);
    } else {
        // The module's own windows, opened the way the application opens them.
        if (name == QLatin1String("frmZarkelMain")) {
            m.ShowMenu();
        } else if (name == QLatin1String("frmMenu")) {
            // The name frmMenu belongs to the compose window, which showCompose() opens after the
            // menu; the menu's own window is looked up as frmZarkelMain.
            m.ShowMenu();
            windows.showCompose();
            if (QWidget *compose = topLevel(name)) {
                // One picked recipient and a message, as a user leaves it.
                RecordSet rs;
                h.opentablesql(rs,
                               QStringLiteral("select ID from Zarkel.Subscriber where UserID = ?"),
                               {QStringLiteral("1002")});
                // The field takes the subscriber's ID column, not the user ID 1002 used to find
                // the row. Setting the text from code is not a user's edit, so RefreshControl is
                // then called by name to make the window react.
                if (auto *box = compose->findChild<QLineEdit *>(QStringLiteral("lblSubscriber"))) {
                    box->setText(rs.field(QStringLiteral("ID")));
                    QMetaObject::invokeMethod(compose, "RefreshControl",
                                              Q_ARG(QString, QStringLiteral("lblSubscriber")),
                                              Q_ARG(QVariant, QVariant()));
                }
                // Searches for plain QObjects and sets the text through the plainText property,
                // which QTextEdit and QPlainTextEdit both have, so the code does not depend on the
                // class of the message box.
                for (QObject *body :
                     compose->findChildren<QObject *>(QStringLiteral("txtMessageBody")))
                    body->setProperty("plainText",
                                      QStringLiteral("Good morning! Rounds start at 9:00 today."));
            }
        } else if (name == QLatin1String("frmAdmin")) {
            windows.showAdmin();
        } else if (name == QLatin1String("frmImportNumbers")) {
            windows.showImportNumbers();
        } else if (name == QLatin1String("frmSendSMSWindow")) {
            windows.showSendWindow(false);
        } else if (name == QLatin1String("frmSendSMS")) {
            windows.showModem();
        } else if (name == QLatin1String("frmModemTest")) {
            windows.showModemTest();
        } else if (name == QLatin1String("frmReadMessages")) {
            windows.showReadMessages();
        }
        // The calls above give back no window, so it is looked up by its object name. Null means
        // the opening failed, and the command ends with 1 without writing a file.
        target = topLevel(name);
        if (!target) {
            ctx.err << "zarkel screenshot: the window " << name << " did not open"
                    << " (not built yet, or its opening failed; see the log in the picture of "
                       "frmHost)"
                    << Qt::endl;
            return 1;
        }
    }
    // Resizing comes before settle(), so the layout has adapted to the new size when the picture
    // is taken.
    if (wanted.isValid())
        target->resize(wanted);
    settle();
    // grab() makes the widget paint itself into a pixmap, so it needs no visible screen.
    const QPixmap picture = target->grab();
    // The format is given explicitly, so the file is a PNG whatever its extension. save() returns
    // false when the path cannot be written.
    if (picture.isNull() || !picture.save(file, "PNG")) {
        ctx.err << "zarkel screenshot: cannot write " << file << Qt::endl;
        return 1;
    }
    // Reports the size of the picture itself, which can differ from --size, for example when the
    // window has a larger minimum size.
    ctx.out << "Wrote " << file << " (" << name << ", " << picture.width() << "x"
            << picture.height() << ")" << Qt::endl;
    windows.closeAll();
    // Closes the windows that are still open, except the one held by own. That one is deleted by
    // its pointer, and a window set to delete itself on closing would otherwise be freed twice.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != own.get())
            w->close();
    return 0;
}

} // namespace

ZARKEL_COMMAND("screenshot", "render a window with demo data into a PNG (--window, --out)",
               screenshot, true, true);

} // namespace zarkel::app
