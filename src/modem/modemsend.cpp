// The modem connection's sending: a message in PDU or text mode, its
// character set and parts, the commit guard at the prompt, and the options
// read at each use, or once per dispatch pass while kept.

#include "modem/modemconnection.h"
#include "modem/modemconnection_p.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "core/settings.h"
#include "modem/gsmalphabet.h"
#include "modem/pdu.h"

#include <QRandomGenerator>
#include <optional>

namespace zarkel {

using modemconn::kCtrlZ;
using modemconn::kEsc;

// --- messages ---

QString ModemConnection::cleanMessageText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (c.unicode() >= 0x20 ? c.unicode() != 0x7F
                                : (c == QLatin1Char('\n') || c == QLatin1Char('\r')))
            out.append(c);
    return out;
}

QString ModemConnection::cleanNumber(const QString &number)
{
    QString out;
    for (QChar c : number)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F && c != QLatin1Char('"'))
            out.append(c);
    return out;
}

bool ModemConnection::sendMessage(const QString &number, const QString &message)
{
    m_sentReferences.clear();
    m_sendEnd = SendEnd::NotTried;
    Q_EMIT exchangeStarted(masked(QStringLiteral("Sending..")));
    if (number.trimmed().isEmpty()) {
        logFlagged(QStringLiteral("No number."));
        m_lastFailure = QStringLiteral("no number");
        return false;
    }
    if (!OpenPort()) {
        m_lastOutcome = Outcome::NotSent;
        return false;
    }
    if (m_silent) {
        m_lastOutcome = Outcome::NotSent;
        m_lastFailure = QStringLiteral("the modem does not answer");
        ClosePortAndEnable();
        return false;
    }
    bool result = false;
    try {
        result = module().UsePDU != 0 ? sendPduMessage(number, message)
                                      : sendTextMessage(number, message);
        if (!result)
            checkSilent();
    } catch (...) {
        ClosePortAndEnable();
        throw;
    }
    ClosePortAndEnable();
    return result;
}

bool ModemConnection::checkSilent()
{
    // A time-out with nothing but the echo: is the modem still there? One
    // "AT" (after an ESC) tells; a modem that answers it just refused or
    // lost this message.
    if (m_lastOutcome != Outcome::TimedOut || !m_port.isOpen() || m_portLost)
        return false;
    const QString failure = m_lastFailure;
    const Outcome outcome = m_lastOutcome;
    const bool silent = !wake();
    m_lastFailure = silent ? QStringLiteral("%1; the modem does not answer").arg(failure) : failure;
    m_lastOutcome = outcome;
    return silent;
}

namespace {
std::optional<bool> g_keptUcs2;
std::optional<bool> g_keptReports;
} // namespace

void ModemConnection::keepOptions(bool on)
{
    g_keptUcs2.reset();
    g_keptReports.reset();
    if (!on)
        return;
    const bool ucs2 = ucs2Allowed();
    const bool reports = statusReportsRequested();
    g_keptUcs2 = ucs2;
    g_keptReports = reports;
}

namespace {

// A 0/1 option of the module: fallback when it is not set, or (with the
// flagged line, which names what was assumed) when it is not a number.
bool flagOption(const char *key, bool fallback, const QString &notANumber)
{
    if (!ModuleInstance || !ModuleInstance->program)
        return fallback;
    Program &p = *ModuleInstance->program;
    const QString text = p.db().loadvalue(modemconn::optionsSection(), QLatin1String(key));
    if (text.trimmed().isEmpty())
        return fallback;
    if (!settings::isNumber(text)) {
        p.addlog(notANumber.arg(text), true);
        return fallback;
    }
    return settings::leadingNumericValue(text) != 0;
}

} // namespace

bool ModemConnection::ucs2Allowed()
{
    if (g_keptUcs2)
        return *g_keptUcs2;
    return flagOption("UseUCS2", true,
                      QStringLiteral("UseUCS2: \"%1\" is not a number; texts the GSM alphabet "
                                     "cannot carry go in UCS-2 (1)."));
}

bool ModemConnection::statusReportsRequested()
{
    if (g_keptReports)
        return *g_keptReports;
    return flagOption("RequestStatusReport", false,
                      QStringLiteral("RequestStatusReport \"%1\" is not a number: no status "
                                     "reports are asked for (0)."));
}

void ModemConnection::routeStatusReports()
{
    if (m_reportsRouted)
        return;
    m_reportsRouted = true;
    // <mode> 2 and <mt> 1 as announceArrivals asks: new messages announced.
    for (const int ds : {2, 1}) {
        if (SendCommand(QStringLiteral("AT+CNMI=2,1,0,%1,0").arg(ds))) {
            m_reportsDs = ds;
            m_arrivalsAnnounced = true;
            return;
        }
        if (m_lastOutcome != Outcome::Failed)
            break;
    }
    if (m_lastOutcome == Outcome::Failed)
        logPlain(QStringLiteral("The phone routes no status reports (AT+CNMI refused): they "
                                "may not reach the module."));
    else
        m_reportsRouted = false; // no answer: asked again next time
}

void ModemConnection::announceArrivals()
{
    if (m_arrivalsAnnounced || m_arrivalsRefused || !m_port.isOpen() || m_portLost)
        return;
    // <mode> 2 holds the announcement while a command runs; a phone without
    // it may take 1 (an announcement during a command may then be lost: the
    // next interval reads it).
    for (const int mode : {2, 1}) {
        if (SendCommand(QStringLiteral("AT+CNMI=%1,1,0,%2,0").arg(mode).arg(m_reportsDs))) {
            m_arrivalsAnnounced = true;
            return;
        }
        if (m_lastOutcome != Outcome::Failed)
            return; // no answer: asked again next time
    }
    m_arrivalsRefused = true;
    logPlain(QStringLiteral("The phone does not announce new messages (AT+CNMI refused): they "
                            "are read at each interval."));
}

void ModemConnection::warnGsmLacks(const QString &number, const QString &text, bool ucs2Allowed)
{
    QString lacking;
    if (ucs2Allowed || !gsmLacks(text, &lacking))
        return;
    logFlagged(QStringLiteral("UseUCS2 is 0: the text to %1 goes with \"?\" for %2.")
                   .arg(number, lacking));
}

bool ModemConnection::sendPduMessage(const QString &number, const QString &message)
{
    if (!SendCommand(QStringLiteral("AT+CMGF=0")))
        return false;
    // The module's encoder values as dispatch set them for this part. A
    // message that comes without them (the window's own send) and is too
    // long for one PDU is cut here as dispatch cuts, under one reference.
    PDU pdu = module().pdu();
    pdu.UseUCS2 = ucs2Allowed();
    pdu.StatusReport = statusReportsRequested();
    if (pdu.StatusReport)
        routeStatusReports();
    warnGsmLacks(number, message, pdu.UseUCS2);
    QStringList parts{message};
    if (pdu.TotalMsgs <= 0) {
        const MessageParts cut = cutMessage(message, 1, pdu.UseUCS2);
        if (cut.concatenated) {
            if (cut.parts.size() > 255) {
                logFlagged(QStringLiteral("Cannot encode the message to %1: it makes %2 parts, "
                                          "more than the 255 a long message holds")
                               .arg(number)
                               .arg(cut.parts.size()));
                return false;
            }
            parts = cut.parts;
            pdu.TotalMsgs = qint16(parts.size());
            pdu.MsgUCS2 = cut.ucs2;
            const quint32 reference = QRandomGenerator::global()->bounded(1u, 65536u);
            pdu.msgRef = qint16(reference >> 8);
            pdu.msgRef2 = qint16(reference & 0xFF);
            logPlain(QStringLiteral("The message goes in %1 parts.").arg(parts.size()));
        }
    }
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (parts.size() > 1)
            pdu.MsgNum = qint16(i + 1);
        qint16 length = 0;
        QString hex;
        try {
            hex = pdu.EncodePDU(parts.at(i), number, QString(), length, true);
        } catch (const Error &e) {
            // A number, header or text the encoder refuses fails this message
            // only; the phone never sees it.
            logFlagged(QStringLiteral("Cannot encode the message to ") + number +
                       QStringLiteral(": ") + e.description());
            return false;
        }
        QString reply;
        if (!promptFor(QStringLiteral("AT+CMGS=") + QString::number(length)) ||
            !commitBody(number, hex, reply))
            return false;
        m_sentReferences.append(m_lastMr);
    }
    logFlagged(message);
    logFlagged(QStringLiteral("Sent "));
    return true;
}

QStringList ModemConnection::offeredCharsets()
{
    const QString device = m_port.portName();
    if (m_charsetsKnown && m_charsetsDevice == device)
        return m_charsets;
    QString reply;
    m_charsets.clear();
    if (SendCommand(QStringLiteral("AT+CSCS=?"), reply))
        m_charsets = at::parseCscsTest(reply.toLatin1());
    else if (m_lastOutcome != Outcome::Failed)
        return {}; // no answer at all: asked again next time
    m_charsetsKnown = true;
    m_charsetsDevice = device;
    return m_charsets;
}

ModemConnection::TextForm ModemConnection::textForm(const QString &part, const QStringList &offered)
{
    TextForm f;
    const QByteArray codes = gsmCodes(part);
    // In GSM the text goes as its alphabet codes, one byte each; Ctrl-Z (Ξ)
    // and ESC (before an extension character) would end or abort it there.
    if (offered.contains(QLatin1String("GSM")) && !codes.contains(char(kCtrlZ)) &&
        !codes.contains(char(kEsc))) {
        f.charset = QStringLiteral("GSM");
        for (const char c : codes)
            f.body.append(QChar(char16_t(quint8(c))));
        return f;
    }
    const QString shown = gsmShownText(part);
    if (!offered.contains(QLatin1String("UCS2")) && offered.contains(QLatin1String("GSM"))) {
        // GSM without the characters that cannot go in it.
        f.charset = QStringLiteral("GSM");
        for (qsizetype i = 0; i < codes.size(); ++i) {
            const quint8 code = quint8(codes.at(i));
            if (code == gsm::kEscape || code == kCtrlZ) {
                const QChar lost = code == kCtrlZ ? QChar(gsm::defaultChar(code))
                                   : i + 1 < codes.size()
                                       ? QChar(gsm::extensionChar(quint8(codes.at(++i))))
                                       : QChar(u' ');
                if (!f.replaced.contains(lost))
                    f.replaced.append(lost);
                f.body.append(QLatin1Char('?'));
            } else {
                f.body.append(QChar(char16_t(code)));
            }
        }
        return f;
    }
    if (offered.contains(QLatin1String("UCS2"))) {
        // The phone converts to the 7-bit alphabet; the transliteration
        // is done here, so the message reads as in PDU mode.
        f.charset = QStringLiteral("UCS2");
        f.body = ucs2Hex(shown);
        return f;
    }
    // Neither: plain ASCII, "?" for the rest.
    if (offered.contains(QLatin1String("IRA")))
        f.charset = QStringLiteral("IRA");
    for (const QChar c : shown) {
        const bool plain = (c.unicode() >= 0x20 && c.unicode() < 0x7F) || c == QLatin1Char('\n') ||
                           c == QLatin1Char('\r');
        f.body.append(plain ? c : QLatin1Char('?'));
        if (!plain && !f.replaced.contains(c))
            f.replaced.append(c);
    }
    return f;
}

QString ModemConnection::fromGsmBytes(const QString &received)
{
    QString out;
    out.reserve(received.size());
    for (qsizetype i = 0; i < received.size(); ++i) {
        const char16_t b = received.at(i).unicode();
        if (b >= 0x80) {
            out.append(QChar(b));
        } else if (b == gsm::kEscape && i + 1 < received.size() &&
                   gsm::extensionChar(quint8(received.at(i + 1).unicode()))) {
            out.append(QChar(gsm::extensionChar(quint8(received.at(++i).unicode()))));
        } else {
            out.append(QChar(gsm::defaultChar(quint8(b))));
        }
    }
    return out;
}

QString ModemConnection::ucs2Hex(const QString &text)
{
    QString hex;
    hex.reserve(text.size() * 4);
    for (const QChar c : text)
        hex += QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    return hex;
}

bool ModemConnection::sendTextMessage(const QString &rawNumber, const QString &message)
{
    const QString text = cleanMessageText(message);
    const QString number = cleanNumber(rawNumber);
    if (!SendCommand(QStringLiteral("AT+CMGF=1")))
        return false;
    const QStringList offered = offeredCharsets();
    if (m_lastOutcome == Outcome::TimedOut || m_lastOutcome == Outcome::PortLost)
        return false;
    const bool allowUcs2 = ucs2Allowed();
    warnGsmLacks(rawNumber, text, allowUcs2);
    const MessageParts cut = cutMessage(text, 0, allowUcs2);
    const bool ucs2 = cut.ucs2 && offered.contains(QLatin1String("UCS2"));
    if (cut.ucs2 && !ucs2)
        logFlagged(QStringLiteral("The modem offers no UCS2 character set (AT+CSCS): the text to "
                                  "%1 goes with \"?\" for what the GSM alphabet lacks.")
                       .arg(number));
    const bool srr = statusReportsRequested();
    if (srr)
        routeStatusReports();

    // The text-mode parameters (AT+CSMP) for this message: the status
    // report bit of the first octet, the coding 8 for UCS-2; the phone's own
    // values are given back afterwards.
    QStringList saved;
    if (ucs2 || srr) {
        QString reply;
        saved = {QStringLiteral("17"), QStringLiteral("167"), QStringLiteral("0"),
                 QStringLiteral("0")};
        if (SendCommand(QStringLiteral("AT+CSMP?"), reply)) {
            const QStringList now = at::parseCsmp(reply.toLatin1());
            if (now.size() == 4)
                saved = now;
        } else if (m_lastOutcome != Outcome::Failed) {
            return false;
        }
        QStringList csmp = saved;
        if (srr)
            csmp[0] = QString::number(csmp[0].toInt() | 0x20);
        if (ucs2)
            csmp[3] = QStringLiteral("8");
        if (!SendCommand(QStringLiteral("AT+CSMP=") + csmp.join(QLatin1Char(','))))
            return false;
    }
    const bool ok = sendTextParts(cut.parts, number, offered, ucs2);
    if (!saved.isEmpty() && m_port.isOpen() && !m_portLost) {
        // Whatever the outcome, later messages go as the phone had them.
        const Outcome outcome = m_lastOutcome;
        const at::FinalResult final = m_lastFinal;
        const QString failure = m_lastFailure;
        const int mr = m_lastMr;
        SendCommand(QStringLiteral("AT+CSMP=") + saved.join(QLatin1Char(',')));
        m_lastOutcome = outcome;
        m_lastFinal = final;
        m_lastFailure = failure;
        m_lastMr = mr;
    }
    if (ok)
        logFlagged(QStringLiteral("Send process complete.") + message);
    return ok;
}

bool ModemConnection::sendTextParts(const QStringList &parts, const QString &number,
                                    const QStringList &offered, bool ucs2)
{
    QString current;
    for (const QString &part : parts) {
        TextForm f;
        if (ucs2) {
            f.charset = QStringLiteral("UCS2");
            f.body = ucs2Hex(ucs2Units(part));
        } else {
            f = textForm(part, offered);
        }
        if (!f.replaced.isEmpty())
            logFlagged(QStringLiteral("The modem offers no character set that carries %1 "
                                      "(AT+CSCS): the text to %2 goes with \"?\" for them.")
                           .arg(f.replaced, number));
        if (!f.charset.isEmpty() && f.charset != current) {
            if (!SendCommand(QStringLiteral("AT+CSCS=\"%1\"").arg(f.charset)))
                return false;
            current = f.charset;
        }
        // String parameters are in the character set too.
        const QString to = current == QLatin1String("UCS2") ? ucs2Hex(number) : number;
        QString reply;
        if (!promptFor(QStringLiteral("AT+CMGS=\"%1\"").arg(to)) ||
            !commitBody(number, f.body, reply))
            return false;
        m_sentReferences.append(m_lastMr);
    }
    return true;
}

bool ModemConnection::promptFor(const QString &command)
{
    if (SendCommand(command))
        return true;
    // A phone that answers the command with an error refuses the message;
    // no prompt at all means it never saw the text.
    m_sendEnd = m_lastOutcome == Outcome::Failed ? SendEnd::Refused : SendEnd::NotTried;
    return false;
}

bool ModemConnection::commitBody(const QString &number, const QString &body, QString &reply)
{
    if (m_commitGuard && !m_commitGuard()) {
        leavePrompt();
        m_sendEnd = SendEnd::Withheld;
        m_lastOutcome = Outcome::NotSent;
        m_lastFailure = QStringLiteral("the message was left at the prompt");
        logPlain(QStringLiteral("The message to %1 was left at the prompt.").arg(number));
        return false;
    }
    const bool ok = SendCommand(body + QChar(char16_t(kCtrlZ)), reply, true);
    switch (m_lastOutcome) {
    case Outcome::Ok:
        m_sendEnd = SendEnd::Accepted;
        break;
    case Outcome::Failed:
        m_sendEnd = SendEnd::Refused;
        break;
    case Outcome::NotSent:
        m_sendEnd = SendEnd::NotTried;
        break;
    default: // a time-out or the port lost once the text was out
        m_sendEnd = SendEnd::NotKnown;
        break;
    }
    return ok;
}

bool ModemConnection::SendSMS(QString &number, QString &message)
{
    OperationGuard guard(*this);
    if (!guard)
        return false;
    Q_EMIT messageStarted(number, message);
    return sendMessage(number, message);
}

} // namespace zarkel
