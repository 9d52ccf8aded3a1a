#pragma once

// What the two modem windows (frmSendSMS, frmModemTest) show of the modem
// and the operations of their buttons, over the module's one connection: the
// number and message fields, the exchange log and the receive buffer. The
// connection reports its exchange by signals; this keeps what a window
// shows and reports every change by a signal of its own, so that a window
// only shows it. Plain logic: it runs without widgets.

#include <QObject>
#include <QString>

namespace zarkel {

class ModemConnection;

class ModemConsoleState : public QObject {
    Q_OBJECT
public:
    explicit ModemConsoleState(ModemConnection &connection, QObject *parent = nullptr);

    ModemConnection &connection() const { return m_conn; }

    // --- the fields ---
    QString number() const { return m_number; }   // txtNumber
    QString message() const { return m_message; } // txtMessage
    void setNumber(const QString &number);
    void setMessage(const QString &message);

    // --- the exchange ---
    QString logText() const { return m_log; } // txtLog

    // --- the buttons ---

    // Sends message() to number() (btnSend), as the connection's SendSMS.
    bool SendMessage();
    // Deletes message index from the phone; an empty index is taken from
    // number() (cmdDelete).
    qint16 DeleteSMS(const QString &index);
    // The console's "Go": the log starts over, then open, the command, close.
    bool RunCommandLine(const QString &commandLine, QString &reply);
    bool AT();                        // cmdAT: open, clear the log, "AT"
    bool Dial(const QString &number); // cmdDial: open, "ATDT " + number
    bool SendPin(const QString &pin); // cmdSIMPIN: "AT+CPIN = " + pin, masked
    bool Out(const QString &text);    // cmdOut: written as it is, no wait

Q_SIGNALS:
    void logAppended(const QString &text);            // txtLog grows by text
    void logReset(const QString &text);               // txtLog becomes text
    void receiveBufferChanged(const QString &buffer); // txtIN becomes buffer
    void fieldsChanged(const QString &number, const QString &message);

private:
    void appendLog(const QString &text);
    void resetLog(const QString &text);
    void setFields(const QString &number, const QString &message);

    ModemConnection &m_conn;
    QString m_number;
    QString m_message;
    QString m_log;
};

} // namespace zarkel
