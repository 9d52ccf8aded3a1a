#pragma once

// The modem test console (caption "Modem Test"): the administrator types AT
// commands and watches the replies. A twin of the modem window on the
// module's one connection to the phone, the one dispatch and the send window
// use: while the send window's pass (or another window's command) has the
// modem, a command waits, the console says why, and it runs as soon as the
// modem is free, through the port the send window keeps open between passes.

#include "ui/modulewindow.h"

#include <QTimer>
#include <functional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace zarkel {
class ModemConnection;
class ModemConsoleState;
} // namespace zarkel

namespace zarkel::ui {

class frmModemTest : public ModuleWindow {
    Q_OBJECT
public:
    explicit frmModemTest(QWidget *parent = nullptr);

    void load() override;

    ModemConnection &connection() const { return *m_conn; }
    // Why a command would have to wait now ("" when the modem is free).
    QString busyReason() const;
    // Commands waiting for the modem.
    int waitingCommands() const { return int(m_pending.size()); }
    QString ReadMessages();
    // The index comes from the argument only (the console has no number box).
    qint16 DeleteSMS(const QString &index);

protected:
    void unload() override;
    void closedWhileHeld() override;

private:
    void btnSend_Click();
    // Runs work now when the modem is free, else once it is.
    void whenFree(const QString &handler, const std::function<void()> &work);
    void runWaiting();

    struct Waiting {
        QString handler;
        std::function<void()> work;
    };
    QList<Waiting> m_pending;
    QTimer m_wait; // looks again while commands wait

    ModemConnection *m_conn;
    ModemConsoleState *m_console;
    QLineEdit *txtMessage;
    QPushButton *btnSend;
    QLabel *Label2;
    QPlainTextEdit *txtLog;
    QPlainTextEdit *txtIN;
    QPushButton *cmdReadMessages;
    QPushButton *cmdTest;
    QPushButton *cmdDial;
    QPushButton *cmdHangup;
    QPushButton *cmdAT;
    QLineEdit *txtPin;
    QPushButton *cmdSIMPIN;
    QPushButton *cmdDelete;
    QPushButton *cmdOut;
    QPushButton *cmdClose;
};

} // namespace zarkel::ui
