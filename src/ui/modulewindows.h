#pragma once

// The module's windows on a desktop: one instance of each window, created and
// loaded the first time it is used and forgotten when it closes, except the
// main window, of which ShowMenu makes a new one each time. The windows are
// kept in the order they were loaded, so that CloseAllWindows can close them
// from the last to the first.

#include "core/clsthisclass.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace zarkel::ui {

class frmAdmin;
class frmImportNumbers;
class frmMenu;
class frmSendSMSWindow;
class frmModemTest;
class frmReadMessages;
class frmSendSMS;
class frmZarkelMain;

class DesktopWindows : public QObject, public ModuleWindows {
    Q_OBJECT
public:
    // Installs itself as the module's windows.
    explicit DesktopWindows(clsThisClass &module, QObject *parent = nullptr);
    // Closes the windows still open (their closing work runs) and removes
    // itself from the module.
    ~DesktopWindows() override;

    // The windows of the module instance (ModuleInstance); throws when the
    // module runs without a desktop.
    static DesktopWindows &current();

    // --- ModuleWindows ---
    void openMainWindow() override;
    void showCompose(bool autoSend, const QString &text) override;
    void closeAll() override;
    bool applyURL() override;

    // The single windows, created and loaded when not open yet. A failing
    // load destroys the half-made window and reaches the caller.
    frmMenu &compose();
    frmAdmin &admin();
    frmImportNumbers &importNumbers();
    frmSendSMSWindow &sendWindow();
    // The send window when it is open (nullptr otherwise); never makes one.
    frmSendSMSWindow *openSendWindow() const;
    frmSendSMS &modem();
    frmModemTest &modemTest();
    frmReadMessages &readMessages();

    // Hands a window to the host's showwindow and keeps the object the host
    // hands back in its place.
    void showCompose();
    void showAdmin();
    void showImportNumbers();
    // The messages the phone received (the console's "Read Messages").
    void showReadMessages();
    // The send window, its "Auto-open this window" box set to autoOpen.
    void showSendWindow(bool autoOpen);
    // The modem window (its buttons enabled) and the modem test console.
    void showModem();
    void showModemTest();
    // The host's database utilities; the module object handed back replaces
    // the module's own.
    void showDBUtils();

    // The open windows, in the order they were loaded.
    QList<QWidget *> loadedWindows() const;
    QList<frmZarkelMain *> mainWindows() const;

Q_SIGNALS:
    // A window has been loaded (after its loading steps) or has closed.
    void windowLoaded(QWidget *window);
    void windowClosed(QWidget *window);

private:
    template <class T> T &single(QPointer<T> &slot, const std::function<T *()> &make);
    void track(QWidget *window);
    void forget(QWidget *window);
    template <class T> void showThroughHost(QPointer<T> &slot, T &window);

    QList<QPointer<QWidget>> m_loaded;
    QList<QPointer<QWidget>> m_closing; // closed while held, deleted when free
    QPointer<frmMenu> m_compose;
    QPointer<frmAdmin> m_admin;
    QPointer<frmImportNumbers> m_import;
    QPointer<frmSendSMSWindow> m_send;
    QPointer<frmSendSMS> m_modem;
    QPointer<frmModemTest> m_modemTest;
    QPointer<frmReadMessages> m_read;
};

} // namespace zarkel::ui
