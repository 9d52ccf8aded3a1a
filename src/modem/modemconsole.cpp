// The modem connection's remaining buttons of the modem windows: test,
// a command line, AT, dial, the SIM PIN, raw output.

#include "modem/modemconnection.h"
#include "modem/modemconnection_p.h"

#include "core/clsthisclass.h"

namespace zarkel {

using modemconn::kCtrlZ;
using modemconn::kEsc;

bool ModemConnection::TestSMS()
{
    // A port that does not open is a failure, whatever ModemWaitforOK says.
    OperationGuard guard(*this);
    if (!guard || !OpenPort())
        return false;
    const bool ok = SendCommand(QStringLiteral("AT"));
    ClosePortAndEnable();
    return ok;
}

bool ModemConnection::RunCommandLine(const QString &commandLine, QString &reply)
{
    OperationGuard guard(*this);
    if (!guard)
        return false;
    resetLog(QStringLiteral("Sending.."));
    bool ok = false;
    if (OpenPort()) {
        ok = SendCommand(commandLine, reply);
        ClosePort();
    }
    return ok;
}

bool ModemConnection::AT()
{
    OperationGuard guard(*this);
    if (!guard || !OpenPort())
        return false;
    resetLog(QString());
    return SendCommand(QStringLiteral("AT"));
}

bool ModemConnection::Dial(const QString &number)
{
    OperationGuard guard(*this);
    if (!guard || !OpenPort())
        return false;
    return SendCommand(QStringLiteral("ATDT ") + number);
}

bool ModemConnection::SendPin(const QString &pin)
{
    OperationGuard guard(*this);
    if (!guard || pin.isEmpty())
        return false;
    // The PIN shows as asterisks in the log, the receive buffer and the host's log.
    m_secret = pin;
    const bool ok = SendCommand(QStringLiteral("AT+CPIN = ") + pin);
    m_secret.clear();
    return ok;
}

bool ModemConnection::Out(const QString &text)
{
    OperationGuard guard(*this);
    if (!guard)
        return false;
    QString error;
    if (!writeAll(text.toLatin1(), error)) {
        logPlain(QStringLiteral("Com Out: ") + error);
        return false;
    }
    return true;
}

} // namespace zarkel
