#pragma once

// The modem test console (caption "Modem Test"): the administrator types AT
// commands and watches the replies. A twin of the modem window with a
// connection of its own, without handshaking; opening the port leaves the
// controls alone.

#include "ui/modulewindow.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace zarkel {
class ModemConnection;
}

namespace zarkel::ui {

class frmModemTest : public ModuleWindow {
    Q_OBJECT
public:
    explicit frmModemTest(QWidget *parent = nullptr);

    void load() override;

    ModemConnection &connection() const { return *m_conn; }
    QString ReadMessages();
    // The index comes from the argument only (the console has no number box).
    qint16 DeleteSMS(const QString &index);

protected:
    void unload() override;
    void closedWhileHeld() override;

private:
    void btnSend_Click();

    ModemConnection *m_conn;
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
