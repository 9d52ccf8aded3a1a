// The desktop application (no command): staff login, then the host's main
// window, from which the module opens.

#include "command.h"

#include "core/error.h"
#include "host/gui/desktop.h"
#include "host/gui/hostmainwindow.h"
#include "host/gui/logindialog.h"

#include "ui/modulewindows.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <memory>

namespace zarkel::app {
namespace {

int gui(Context &ctx)
{
    QCommandLineParser parser;
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Starts the desktop application: the staff login, then the "
                                  "hospital's main window with the SMS module. Needs a display "
                                  "(a desktop session, or ssh -X)."),
                   code))
        return code;
    host::ReferenceHost *h = nullptr;
    clsThisClass *m = nullptr;
    try {
        h = &ctx.host();
        m = &ctx.module();
    } catch (const std::exception &e) {
        // The desktop user sees why, not only the terminal.
        QMessageBox::critical(nullptr, QStringLiteral("Zarkel"),
                              QStringLiteral("The database cannot be opened:\n\n") + describe(e));
        throw;
    }
    // The desktop always asks who is working; a staff id from the config
    // file or --staff does not log anybody in here.
    h->setStaff({}, false);

    host::gui::Desktop desktop(*h, *m);
    ui::DesktopWindows windows(*m);
    auto login = [h] {
        try {
            std::unique_ptr<QDialog> dialog(host::gui::makeLoginDialog(*h));
            return dialog->exec() == QDialog::Accepted;
        } catch (const std::exception &e) {
            QMessageBox::critical(nullptr, QStringLiteral("Zarkel"),
                                  QStringLiteral("The staff table cannot be read:\n\n") +
                                      describe(e));
            return false;
        }
    };
    if (!login())
        return 0;

    host::gui::HostMainWindow main(desktop);
    main.setAdminConsole([&windows] { windows.showAdmin(); });
    main.setRelogin(login);
    main.show();
    // Open the module at once, as the hospital system's menu entry does.
    main.showMenu();
    return QApplication::exec();
}

} // namespace

ZARKEL_COMMAND("gui", "the desktop application (the default without a command)", gui, true);

} // namespace zarkel::app
