#pragma once

// The reference host's main window: opens the module (ShowMenu, ShowSend,
// the administration console), shows the live log (flagged lines marked),
// and for administrators the database utilities and the options editor.

#include <QMainWindow>
#include <functional>

class QAction;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace zarkel::host::gui {

class Desktop;
struct LogLine;

class HostMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit HostMainWindow(Desktop &desktop, QWidget *parent = nullptr);

    // How the console is opened for an administrator (the module's windows
    // provide it); without it the action opens the module's main window,
    // which opens the console for administrators.
    void setAdminConsole(std::function<void()> open);
    // Called after "Log out" once the module's windows are closed; returns
    // false to quit instead.
    void setRelogin(std::function<bool()> relogin);
    // Shows the logged-in staff member and the actions they may use.
    void updateStaff();

    QPlainTextEdit *logView() const { return m_log; }
    QString message() const;

public Q_SLOTS:
    void showMenu();
    void showSend();
    void showAdminConsole();
    void showDBUtils();
    void showOptions();
    void logOut();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void appendLine(const LogLine &line);
    template <class F> void guard(const QString &what, F &&f);

    Desktop &m_desktop;
    std::function<void()> m_adminConsole;
    std::function<bool()> m_relogin;
    QPlainTextEdit *m_log;
    QLabel *m_staff;
    QLabel *m_message;
    QList<QWidget *> m_adminOnly;
    QList<QAction *> m_adminActions;
};

} // namespace zarkel::host::gui
