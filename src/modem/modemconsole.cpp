// The modem windows' state (fields, exchange log, receive buffer) and the
// operations of their buttons on top of the connection.

#include "modem/modemconsole.h"

#include "modem/modemconnection.h"

namespace zarkel {

ModemConsoleState::ModemConsoleState(ModemConnection &connection, QObject *parent)
    : QObject(parent), m_conn(connection)
{
    connect(&m_conn, &ModemConnection::exchangeLogged, this, &ModemConsoleState::appendLog);
    connect(&m_conn, &ModemConnection::exchangeStarted, this, &ModemConsoleState::resetLog);
    connect(&m_conn, &ModemConnection::receivedChanged, this,
            &ModemConsoleState::receiveBufferChanged);
    // Whoever sends through the connection (dispatch too), the fields show it.
    connect(&m_conn, &ModemConnection::messageStarted, this, &ModemConsoleState::setFields);
}

// --- the fields ---

void ModemConsoleState::setFields(const QString &number, const QString &message)
{
    if (number == m_number && message == m_message)
        return;
    m_number = number;
    m_message = message;
    Q_EMIT fieldsChanged(m_number, m_message);
}

void ModemConsoleState::setNumber(const QString &number)
{
    setFields(number, m_message);
}

void ModemConsoleState::setMessage(const QString &message)
{
    setFields(m_number, message);
}

// --- the exchange ---

void ModemConsoleState::appendLog(const QString &text)
{
    m_log += text;
    Q_EMIT logAppended(text);
}

void ModemConsoleState::resetLog(const QString &text)
{
    m_log = text;
    Q_EMIT logReset(m_log);
}

// --- the buttons ---

bool ModemConsoleState::SendMessage()
{
    QString number = m_number, message = m_message;
    return m_conn.SendSMS(number, message);
}

qint16 ModemConsoleState::DeleteSMS(const QString &index)
{
    return m_conn.DeleteSMS(index.isEmpty() ? m_number : index);
}

bool ModemConsoleState::RunCommandLine(const QString &commandLine, QString &reply)
{
    if (!m_conn.mayStart())
        return false;
    resetLog(QStringLiteral("Sending.."));
    bool ok = false;
    if (m_conn.OpenPort()) {
        ok = m_conn.SendCommand(commandLine, reply);
        m_conn.ClosePort();
    }
    return ok;
}

bool ModemConsoleState::AT()
{
    if (!m_conn.mayStart() || !m_conn.OpenPort())
        return false;
    resetLog(QString());
    return m_conn.SendCommand(QStringLiteral("AT"));
}

bool ModemConsoleState::Dial(const QString &number)
{
    if (!m_conn.mayStart() || !m_conn.OpenPort())
        return false;
    return m_conn.SendCommand(QStringLiteral("ATDT ") + number);
}

bool ModemConsoleState::SendPin(const QString &pin)
{
    if (!m_conn.mayStart() || pin.isEmpty())
        return false;
    // The PIN shows as asterisks in the log, the receive buffer and the host's log.
    m_conn.setSecret(pin);
    const bool ok = m_conn.SendCommand(QStringLiteral("AT+CPIN = ") + pin);
    m_conn.setSecret(QString());
    return ok;
}

bool ModemConsoleState::Out(const QString &text)
{
    return m_conn.writeRaw(text);
}

} // namespace zarkel
