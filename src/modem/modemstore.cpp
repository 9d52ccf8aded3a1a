// The modem connection and the phone's message store: listing (in PDU
// form for the reader, or as the phone lists in its mode) and deleting.

#include "modem/modemconnection.h"
#include "modem/modemconnection_p.h"

#include "core/clsthisclass.h"

namespace zarkel {

namespace {

// The numeric value of the leading digits of an index text ("3,\"REC READ\"" is 3).
int leadingDigits(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype n = 0;
    while (n < t.size() && t[n].isDigit() && n < 9)
        ++n;
    return t.left(n).toInt();
}

} // namespace

QString ModemConnection::ReadMessages()
{
    OperationGuard guard(*this);
    if (!guard)
        return {};
    QString result;
    if (OpenPort() && m_silent) {
        // wake() found nobody there: every command would wait its time-out.
        m_lastOutcome = Outcome::TimedOut;
        m_lastFailure = QStringLiteral("the modem does not answer");
        ClosePortAndEnable();
        return result;
    }
    if (module().UsePDU != 0) {
        if (m_port.isOpen() && !m_portLost) {
            // AT+CMGL=4 is a PDU-mode command: the phone may have been left
            // in text mode (by the console, or a text-mode run).
            QString reply;
            if (SendCommand(QStringLiteral("at+cpms=\"me\"")) &&
                SendCommand(QStringLiteral("AT+CMGF=0")) && (announceArrivals(), true) &&
                SendCommand(QStringLiteral("AT+CMGL=4"), reply)) {
                result = reply;
                logFlagged(QStringLiteral("Successfully Read."));
            }
            // The port stays open until the next operation opens it again.
        }
    } else if (m_port.isOpen() && !m_portLost) {
        QString reply;
        if (SendCommand(QStringLiteral("AT")) && SendCommand(QStringLiteral("AT+CMGF=1"))) {
            announceArrivals();
            // The listing in a character set read back whole: GSM where the
            // phone offers it (a text-mode send may have left it in UCS2).
            const QStringList offered = offeredCharsets();
            const bool gsm = offered.contains(QLatin1String("GSM"));
            const QString charset = gsm                                      ? QStringLiteral("GSM")
                                    : offered.contains(QLatin1String("IRA")) ? QStringLiteral("IRA")
                                                                             : QString();
            if (m_lastOutcome != Outcome::TimedOut && m_lastOutcome != Outcome::PortLost &&
                (charset.isEmpty() || SendCommand(QStringLiteral("AT+CSCS=\"%1\"").arg(charset))) &&
                SendCommand(QStringLiteral("AT+CMGL=\"ALL\""), reply)) {
                result = gsm ? fromGsmBytes(reply) : reply;
                logFlagged(QStringLiteral("Successfully Read."));
            }
        }
        ClosePortAndEnable();
    }
    return result;
}

ModemConnection::Listing ModemConnection::ListMessages()
{
    OperationGuard guard(*this);
    if (!guard)
        return {};
    Listing l;
    struct Flush {
        ModemConnection &c;
        ~Flush() { c.flushPhoneLog(); }
    } flush{*this};
    if (module().UsePDU != 0) {
        l.text = ReadMessages();
        l.ok = m_lastOutcome == Outcome::Ok;
        return l;
    }
    if (!OpenPort())
        return l;
    if (m_silent) {
        m_lastOutcome = Outcome::TimedOut;
        m_lastFailure = QStringLiteral("the modem does not answer");
        ClosePortAndEnable();
        return l;
    }
    QString reply;
    if (SendCommand(QStringLiteral("AT"))) {
        if (SendCommand(QStringLiteral("AT+CMGF=0"))) {
            announceArrivals();
            if (SendCommand(QStringLiteral("AT+CMGL=4"), reply)) {
                l.text = reply;
                l.ok = true;
                logFlagged(QStringLiteral("Successfully Read."));
            }
            ClosePortAndEnable();
            return l;
        }
        if (m_lastOutcome == Outcome::Failed) {
            logPlain(QStringLiteral("The phone does not list in PDU mode (AT+CMGF=0 refused): "
                                    "listing in text mode."));
            ClosePortAndEnable();
            l.pdu = false;
            l.text = ReadMessages();
            l.ok = m_lastOutcome == Outcome::Ok;
            return l;
        }
    }
    ClosePortAndEnable();
    return l;
}

qint16 ModemConnection::DeleteSMS(const QString &index)
{
    OperationGuard guard(*this);
    if (!guard || !OpenPort())
        return 0;
    if (module().UsePDU == 1)
        SendCommand(QStringLiteral("AT+CPMS=\"ME\""));
    const bool ok = SendCommand(QStringLiteral("AT+CMGD=") + QString::number(leadingDigits(index)));
    ClosePortAndEnable();
    return ok ? 1 : 0;
}

} // namespace zarkel
