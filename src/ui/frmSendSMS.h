#pragma once

// The modem window (caption "Send SMS"): a view over the module's modem
// connection (clsThisClass::modem()), the one dispatch and the reader use,
// through what the modem windows show of it (clsThisClass::modemConsole()).
// It shows the exchange live and sends, reads, deletes, dials and tests by
// hand. It opens empty: the number, text and log of what was sent before
// (patients' notices) are not shown to the next person. Every control
// carries its name as objectName.

#include "ui/modulewindow.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace zarkel {
class ModemConnection;
class ModemConsoleState;
} // namespace zarkel

namespace zarkel::ui {

class frmSendSMS : public ModuleWindow {
    Q_OBJECT
public:
    explicit frmSendSMS(QWidget *parent = nullptr);

    // Loads "ModemPort", "PortSpeed", "ModemWaitforOk" (and "ModemDevice")
    // and the window size.
    void load() override;

    ModemConnection &connection() const { return *m_conn; }

    // The public operations of the window (see ModemConnection).
    bool SendSMS(QString &number, QString &message);
    QString ReadMessages();
    qint16 DeleteSMS(const QString &index);
    void TestSMS();
    void ClosePort();
    void EnableButtons();

protected:
    void unload() override;

private:
    void setControlsEnabled(bool enabled);

    ModemConnection *m_conn;
    ModemConsoleState *m_console;
    QLineEdit *txtNumber;
    QPlainTextEdit *txtMessage;
    QLabel *Label1;
    QLabel *Label2;
    QPushButton *btnSend;
    QPushButton *cmdReadMessages;
    QPushButton *cmdTest;
    QPushButton *cmdDelete;
    QPushButton *cmdDial;
    QPushButton *cmdHangup;
    QPushButton *cmdAT;
    QPushButton *cmdOut;
    QLineEdit *txtPin;
    QPushButton *cmdSIMPIN;
    QPushButton *cmdClosePort;
    QPushButton *cmdClose;
    QPlainTextEdit *txtLog;
    QPlainTextEdit *txtIN;
};

// The exchange and receive boxes of both modem windows: several lines,
// vertical scroll bar, light grey background, fixed-pitch "Lucida Console".
QPlainTextEdit *modemLogBox(const char *name);
// Shows the exchange log and receive buffer live in the two boxes; with
// showEarlier the log box starts with what was logged before.
void showModemExchange(ModemConsoleState &console, QWidget *owner, QPlainTextEdit *log,
                       QPlainTextEdit *in, bool showEarlier = true);

} // namespace zarkel::ui
