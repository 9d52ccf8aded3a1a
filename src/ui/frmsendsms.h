#pragma once

// The modem window (caption "Send SMS") and the modem test console (caption
// "Form1"): views over a ModemConnection. Every control carries its name as
// objectName. The modem window shows the module's shared connection
// (clsThisClass::modem()), the one dispatch sends through; the console has a
// connection of its own, without handshaking.

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace zarkel {
class ModemConnection;
}

namespace zarkel::ui {

class frmSendSMS : public QWidget {
    Q_OBJECT
public:
    // Loads the modem settings and the window size. Throws Error when the
    // module or its host is missing.
    explicit frmSendSMS(QWidget *parent = nullptr);
    ~frmSendSMS() override;

    // The window's one instance, created on first use.
    static frmSendSMS *instance();

    ModemConnection &connection() const { return *m_conn; }

    // The public operations of the window (see ModemConnection).
    bool SendSMS(QString &number, QString &message);
    QString ReadMessages();
    qint16 DeleteSMS(const QString &index);
    void TestSMS();
    void ClosePort();
    void EnableButtons();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void setControlsEnabled(bool enabled);
    // Runs a button's work; an error ends the handler and goes to the log.
    template <typename F> void handle(F &&work);

    ModemConnection *m_conn;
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
    QPlainTextEdit *txtLog;
    QPlainTextEdit *txtIN;
};

class frmModemTest : public QWidget {
    Q_OBJECT
public:
    explicit frmModemTest(QWidget *parent = nullptr);
    ~frmModemTest() override;

    static frmModemTest *instance();

    ModemConnection &connection() const { return *m_conn; }
    QString ReadMessages();
    qint16 DeleteSMS(const QString &index);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    template <typename F> void handle(F &&work);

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
};

} // namespace zarkel::ui
