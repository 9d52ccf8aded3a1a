#include "modem/modemconnection.h"

#include <optional>

#include "core/clsthisclass.h"
#include "core/error.h"
#include "core/settings.h"
#include "modem/atchannel.h"
#include "modem/gsmalphabet.h"
#include "modem/pdu.h"
#include "modem/portlock.h"

#include <unistd.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <cmath>

namespace zarkel {
namespace {

constexpr char kCtrlZ = 26;
constexpr char kEsc = 27;

const QString kOptions = QStringLiteral("ZarkelOptions");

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

// Refuses an operation that a window event starts while a command waits.
class ModemConnection::OperationGuard {
public:
    explicit OperationGuard(ModemConnection &c) : m_ok(!c.m_waiting)
    {
        if (!m_ok)
            c.logPlain(QStringLiteral("Com Out: The modem is busy with another command."));
    }
    explicit operator bool() const { return m_ok; }

private:
    bool m_ok;
};

ModemConnection::ModemConnection(QObject *parent) : QObject(parent)
{
    at::Channel::Events events;
    events.unsolicited = [this](const at::Unsolicited &u) { takeUnsolicited(u); };
    events.overlong = [this] {
        logPhone(QStringLiteral("The modem sent a line longer than %1 bytes: dropped.")
                     .arg(at::kMaxLineBytes));
    };
    events.announcedWithoutData = [this](const QByteArray &line) {
        logPhone(QStringLiteral("The modem announced a PDU and sent none: ") +
                 QString::fromLatin1(line));
    };
    events.finished = [this] { Q_EMIT exchangeFinished(QPrivateSignal()); };
    m_chat.setEvents(std::move(events));
    connect(&m_port, &QSerialPort::readyRead, this, &ModemConnection::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &ModemConnection::onError);
}

ModemConnection::~ModemConnection()
{
    if (m_port.isOpen())
        m_port.close();
}

// --- configuration ---

void ModemConnection::loadSettings()
{
    clsThisClass &m = module();
    m.loadModemSettings();
    m_modemDevice = m.Program_().db().loadvalue(kOptions, QStringLiteral("ModemDevice")).trimmed();
    m_settingsLoaded = true;
}

QString ModemConnection::devicePathForPort(int n,
                                           const std::function<bool(const QString &)> &exists)
{
    const auto present = exists ? exists : [](const QString &p) { return QFile::exists(p); };
    const QString candidates[] = {QStringLiteral("/dev/ttyUSB%1").arg(n - 1),
                                  QStringLiteral("/dev/ttyACM%1").arg(n - 1),
                                  QStringLiteral("/dev/ttyS%1").arg(n - 1)};
    for (const QString &c : candidates)
        if (present(c))
            return c;
    return candidates[0];
}

QString ModemConnection::devicePath() const
{
    if (!m_modemDevice.isEmpty())
        return m_modemDevice;
    const double n = std::nearbyint(settings::leadingNumericValue(module().ModemPort));
    if (n < 1 || n > 255)
        throw Error(QStringLiteral("Invalid port number"));
    return devicePathForPort(int(n));
}

void ModemConnection::setNumber(const QString &number)
{
    if (number == m_number)
        return;
    m_number = number;
    Q_EMIT fieldsChanged(m_number, m_message);
}

void ModemConnection::setMessage(const QString &message)
{
    if (message == m_message)
        return;
    m_message = message;
    Q_EMIT fieldsChanged(m_number, m_message);
}

// --- the log ---

QString ModemConnection::masked(QString text) const
{
    if (!m_secret.isEmpty())
        text.replace(m_secret, QString(m_secret.size(), QLatin1Char('*')));
    return text;
}

void ModemConnection::appendLog(const QString &text)
{
    const QString t = masked(text);
    m_log += t;
    Q_EMIT logAppended(t);
}

void ModemConnection::resetLog(const QString &text)
{
    m_log = masked(text);
    Q_EMIT logReset(m_log);
}

void ModemConnection::logPlain(const QString &text)
{
    if (ModuleInstance && ModuleInstance->program)
        ModuleInstance->program->addlog(masked(text), false);
}

void ModemConnection::logFlagged(const QString &text)
{
    if (ModuleInstance && ModuleInstance->program)
        ModuleInstance->program->addlog(masked(text), true);
}

void ModemConnection::lineControlFailed(const QStringList &what)
{
    // Said once: a pseudo-terminal (the simulator) never has these lines.
    if (what.isEmpty() || m_lineControlWarned)
        return;
    m_lineControlWarned = true;
    logPlain(QStringLiteral("Com: %1 cannot be set on %2 (%3); carrying on without.")
                 .arg(what.join(QStringLiteral(", ")), m_port.portName(), m_port.errorString()));
    m_port.clearError();
}

// --- opening and closing ---

bool ModemConnection::OpenPort()
{
    OperationGuard guard(*this);
    if (!guard)
        return false;
    if (m_holds > 0 && m_port.isOpen() && !m_portLost)
        return true;
    if (m_managesControls)
        Q_EMIT controlsEnabled(false);
    appendLog(QStringLiteral("\n"));
    try {
        // Used before any window loaded it (dispatch, the reader): the
        // settings are loaded as the window's load would.
        if (!m_settingsLoaded) {
            m_settingsLoaded = true;
            loadSettings();
        }
        if (m_port.isOpen())
            m_port.close();
        clsThisClass &m = module();
        if (settings::leadingNumericValue(m.PortSpeed) == 0)
            m.PortSpeed = QStringLiteral("9600");
        const double speed = settings::leadingNumericValue(m.PortSpeed);
        if (speed < 1 || speed > 4000000)
            throw Error(QStringLiteral("Invalid property value: speed %1").arg(m.PortSpeed));
        const QString device = devicePath();

        m_port.setPortName(device);
        m_port.setBaudRate(qint32(speed));
        m_port.setDataBits(QSerialPort::Data8);
        m_port.setParity(QSerialPort::NoParity);
        m_port.setStopBits(QSerialPort::OneStop);
        m_port.setFlowControl(QSerialPort::NoFlowControl);
        m_portLost = false;
        m_silent = false;
        for (const QString &line : portlock::removeStale(device))
            logPlain(line);
        // A lock of another process that runs is respected here, whatever its
        // form: the serial port library takes a lock that names no program
        // (the classic form, the process id alone) for a stale one.
        if (const auto owner = portlock::liveOwner(device); owner && owner->pid != ::getpid())
            throw Error(QStringLiteral("Could not open the modem port %1: the port is in use by "
                                       "process %2 (lock file %3)")
                            .arg(device)
                            .arg(owner->pid)
                            .arg(owner->path));
        if (!m_port.open(QIODevice::ReadWrite)) {
            QString why = m_port.errorString();
            m_port.clearError();
            if (const auto owner = portlock::liveOwner(device))
                why = QStringLiteral("the port is in use by process %1 (lock file %2)")
                          .arg(owner->pid)
                          .arg(owner->path);
            throw Error(QStringLiteral("Could not open the modem port %1: %2").arg(device, why));
        }
        // Whatever arrived before the port was opened belongs to nobody.
        m_port.clear(QSerialPort::Input);
        // RTS and DTR on, then the handshaking (which takes RTS over).
        QStringList unsupported;
        if (!m_port.setDataTerminalReady(true))
            unsupported << QStringLiteral("DTR");
        if (!m_port.setRequestToSend(true))
            unsupported << QStringLiteral("RTS");
        if (m_hardwareFlow && !m_port.setFlowControl(QSerialPort::HardwareControl))
            unsupported << QStringLiteral("RTS/CTS handshaking");
        lineControlFailed(unsupported);
        m_chat.reset();
        m_received.clear();
        m_arrivalsAnnounced = false; // a phone restarted meanwhile forgot it
        Q_EMIT portOpenChanged(true);
        if (m_checkOnOpen)
            wake();
    } catch (const std::exception &e) {
        logPlain(describe(e));
        m_lastOutcome = Outcome::NotSent;
        m_lastFinal = {};
        m_lastFailure = describe(e);
        if (m_managesControls)
            Q_EMIT controlsEnabled(true);
        return false;
    }
    if (m_managesControls)
        Q_EMIT controlsEnabled(true);
    return true;
}

void ModemConnection::ClosePort()
{
    if (m_commandOpen && m_cmdOutcome == Outcome::None)
        finish(Outcome::PortLost, QStringLiteral("the port was closed"));
    flushPhoneLog();
    if (m_port.isOpen()) {
        m_port.close();
        Q_EMIT portOpenChanged(false);
    }
    m_port.clearError();
}

void ModemConnection::ClosePortAndEnable()
{
    if (m_holds == 0)
        ClosePort();
    EnableButtons();
}

void ModemConnection::holdPortOpen(bool hold)
{
    if (hold) {
        ++m_holds;
        return;
    }
    if (m_holds == 0)
        return;
    if (--m_holds == 0 && !m_waiting)
        ClosePort();
}

bool ModemConnection::wake()
{
    QString error;
    if (!writeAll(QByteArray(1, kEsc), error)) {
        logPlain(QStringLiteral("Com Out: ") + error);
        m_silent = true;
        return false;
    }
    clsThisClass *m = ModuleInstance;
    const bool checking = !(m && m->ModemWaitforOK == 0);
    if (checking)
        // A phone in a prompt answers the ESC (OK or ERROR), a slow one late:
        // that answer must not be taken for the answer to the "AT" below.
        drainQuiet(m_wakeDrainMs, m_replyTimeoutMs);
    // A phone that keeps the ESC in its line answers the first "AT" with
    // ERROR: that is no fault, and the second "AT" tells.
    m_quietRefusal = true;
    QElapsedTimer took;
    took.start();
    bool ok = SendCommand(QStringLiteral("AT"));
    const bool refused = !ok && m_lastOutcome == Outcome::Failed;
    m_quietRefusal = false;
    if (refused)
        ok = SendCommand(QStringLiteral("AT"));
    if (ok && checking)
        // The answer may have been the one to the ESC of a slow phone; the
        // phone's own answer to "AT" then comes within as long again.
        drainQuiet(
            int(std::min<qint64>(std::max<qint64>(2 * took.elapsed(), 50), m_replyTimeoutMs)),
            m_replyTimeoutMs);
    m_silent = !ok;
    if (m_silent)
        logFlagged(QStringLiteral("The modem on %1 does not answer.").arg(m_port.portName()));
    return ok;
}

void ModemConnection::onError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
        return;
    // The far end went away. QSerialPort would go on reporting the error
    // with the port still open, so the port is closed on the first report.
    if (m_portLost)
        return;
    m_portLost = true;
    m_charsetsKnown = false; // another phone may come back on the same device
    m_reportsRouted = false;
    m_arrivalsAnnounced = false;
    m_arrivalsRefused = false;
    // errorString() may still hold an earlier, unrelated error.
    const QString why = QStringLiteral("The connection to the modem on %1 was lost (%2).")
                            .arg(m_port.portName(), error == QSerialPort::ReadError
                                                        ? QStringLiteral("read error")
                                                        : QStringLiteral("the device went away"));
    logPlain(QStringLiteral("Com: ") + why);
    if (m_commandOpen && m_cmdOutcome == Outcome::None)
        finish(Outcome::PortLost, why);
    QTimer::singleShot(0, this, [this] {
        if (m_portLost && m_port.isOpen()) {
            m_port.close();
            m_port.clearError();
            Q_EMIT portOpenChanged(false);
        }
    });
}

// --- the exchange ---

bool ModemConnection::writeAll(const QByteArray &bytes, QString &error)
{
    if (!m_port.isOpen() || m_portLost) {
        error = QStringLiteral("Operation valid only when the port is open");
        return false;
    }
    if (m_port.write(bytes) != bytes.size()) {
        error = m_port.errorString();
        m_port.clearError();
        return false;
    }
    m_port.flush();
    if (m_port.bytesToWrite() > 0) {
        // A slow line: wait for the rest in the event loop.
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(&m_port, &QSerialPort::bytesWritten, &loop, [&] {
            if (m_port.bytesToWrite() == 0)
                loop.quit();
        });
        connect(this, &ModemConnection::exchangeFinished, &loop, &QEventLoop::quit);
        timer.start(m_replyTimeoutMs);
        m_waiting = true;
        loop.exec();
        m_waiting = false;
        if (m_port.bytesToWrite() > 0) {
            error = QStringLiteral("Write time-out: %1 bytes not sent").arg(m_port.bytesToWrite());
            return false;
        }
    }
    return true;
}

void ModemConnection::onReadyRead()
{
    const QByteArray bytes = m_port.readAll();
    if (bytes.isEmpty())
        return;
    // The receive buffer shows the tail of what came; the chat layer keeps
    // what a reply needs.
    m_received += bytes;
    if (m_received.size() > kReceiveBufferBytes)
        m_received.remove(0, m_received.size() - kReceiveBufferBytes);
    Q_EMIT receiveBufferChanged(masked(QString::fromLatin1(m_received)));
    m_chat.feed(bytes);
}

void ModemConnection::takeUnsolicited(const at::Unsolicited &u)
{
    const QString line = QString::fromLatin1(u.line);
    switch (u.kind) {
    case at::UrcKind::StatusReport:
    case at::UrcKind::Delivery:
        // A report or a message handed over is nowhere else: it is kept
        // until the reader takes it, however many come.
        if (u.kind == at::UrcKind::StatusReport || !u.data.isEmpty()) {
            m_deliveries.append(u);
            if (m_deliveries.size() > kMaxDeliveries) {
                m_deliveries.removeFirst();
                ++m_deliveriesDropped;
                if (m_deliveriesDropped == 1)
                    logFlagged(QStringLiteral("More than %1 status reports and messages handed "
                                              "over by the modem wait for the reader: the "
                                              "oldest are dropped.")
                                   .arg(kMaxDeliveries));
            }
        } else {
            logPhone(QStringLiteral("The modem handed over a message without its text: ") + line);
        }
        break;
    case at::UrcKind::Broadcast:
        logPhone(QStringLiteral("A cell broadcast was received (not stored): ") + line);
        break;
    default:
        break;
    }
    m_unsolicited.append(line);
    while (m_unsolicited.size() > kMaxUnsolicited)
        m_unsolicited.removeFirst();
    Q_EMIT unsolicitedReceived(line);
}

void ModemConnection::logPhone(const QString &text)
{
    for (const QString &l : m_phoneLog.take(at::forLog(text)))
        logPlain(l);
}

void ModemConnection::flushPhoneLog()
{
    for (const QString &l : m_phoneLog.flush())
        logPlain(l);
}

QList<at::Unsolicited> ModemConnection::takeDeliveries()
{
    QList<at::Unsolicited> out;
    out.swap(m_deliveries);
    m_deliveriesDropped = 0;
    for (qsizetype i = 0; i < m_unsolicited.size();) {
        const QString &l = m_unsolicited.at(i);
        if (l.startsWith(QLatin1String("+CDS:")) || l.startsWith(QLatin1String("+CMT:")))
            m_unsolicited.removeAt(i);
        else
            ++i;
    }
    return out;
}

void ModemConnection::finish(Outcome outcome, const QString &failure)
{
    if (m_cmdOutcome != Outcome::None)
        return;
    m_cmdOutcome = outcome;
    m_cmdFailure = failure;
    Q_EMIT exchangeFinished(QPrivateSignal());
}

void ModemConnection::waitForExchange(int ms)
{
    if (m_cmdOutcome == Outcome::None && m_chat.outcome() == at::Channel::Outcome::None) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &ModemConnection::exchangeFinished, &loop, &QEventLoop::quit);
        timer.start(ms);
        m_waiting = true;
        Q_EMIT busyChanged(true);
        loop.exec();
        m_waiting = false;
        Q_EMIT busyChanged(false);
    }
    if (m_cmdOutcome != Outcome::None)
        return;
    switch (m_chat.outcome()) {
    case at::Channel::Outcome::Ok:
        m_cmdOutcome = Outcome::Ok;
        break;
    case at::Channel::Outcome::Failed:
        m_cmdOutcome = Outcome::Failed;
        m_cmdFailure = m_chat.failure();
        break;
    case at::Channel::Outcome::None:
        m_cmdOutcome = Outcome::TimedOut;
        m_cmdFailure = QStringLiteral("no reply within %1 s").arg(ms / 1000.0);
        break;
    }
}

void ModemConnection::drainQuiet(int quietMs, int capMs)
{
    if (!m_port.isOpen() || m_portLost || quietMs <= 0)
        return;
    // What comes meanwhile goes through the chat layer with no command
    // open: unsolicited codes are routed, the rest is dropped.
    QEventLoop loop;
    QTimer quiet;
    QTimer cap;
    quiet.setSingleShot(true);
    cap.setSingleShot(true);
    connect(&quiet, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&cap, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto restart =
        connect(&m_port, &QSerialPort::readyRead, &loop, [&] { quiet.start(quietMs); });
    quiet.start(quietMs);
    cap.start(std::max(capMs, quietMs));
    m_waiting = true;
    loop.exec();
    m_waiting = false;
    disconnect(restart);
    if (m_port.isOpen() && !m_portLost && m_port.bytesAvailable() > 0)
        onReadyRead();
    m_received.clear();
}

bool ModemConnection::SendCommand(const QString &command, QString &reply, bool raw)
{
    OperationGuard guard(*this);
    if (!guard)
        return false;
    appendLog(command + QLatin1Char('\n'));

    // Whatever is still in the port is a late reply or an unsolicited code.
    if (m_port.isOpen() && !m_portLost && m_port.bytesAvailable() > 0)
        onReadyRead();
    m_received.clear();

    const QByteArray bytes = command.toLatin1();
    using Expect = at::Channel::Expect;
    Expect expect = Expect::Final;
    if (raw && bytes.endsWith(kCtrlZ))
        expect = Expect::Submit;
    else if (!raw && command.trimmed().startsWith(QLatin1String("AT+CMGS="), Qt::CaseInsensitive))
        expect = Expect::Prompt;
    m_chat.begin(bytes, expect);
    m_commandOpen = true;
    m_cmdOutcome = Outcome::None;
    m_cmdFailure.clear();

    QString error;
    const bool written = writeAll(raw ? bytes : bytes + '\r', error);
    if (!written)
        logPlain(QStringLiteral("Com Out: ") + error);

    bool result = false;
    clsThisClass *m = ModuleInstance;
    if (!written) {
        // Nothing went out (the port is not open): a failure in every mode.
        m_cmdOutcome = Outcome::NotSent;
        m_cmdFailure = error;
    } else if (m && m->ModemWaitforOK == 0) {
        if (!m_warnedNoWait) {
            m_warnedNoWait = true;
            logPlain(QStringLiteral("ModemWaitforOK is 0: the phone's replies are not checked."));
        }
        m_cmdOutcome = Outcome::Ok;
        result = true;
    } else {
        // A message's answer comes from the network: it may take longer than
        // a command's reply, and a late "+CMGS" still means sent.
        waitForExchange(expect == Expect::Submit ? std::max(m_sendTimeoutMs, m_replyTimeoutMs)
                                                 : m_replyTimeoutMs);
        result = m_cmdOutcome == Outcome::Ok;
        if (result) {
            reply = QString::fromLatin1(m_chat.reply());
        } else if (m_cmdOutcome != Outcome::NotSent &&
                   !(m_quietRefusal && m_cmdOutcome == Outcome::Failed)) {
            const QString line = QStringLiteral("no response... data:") +
                                 at::forLog(QString::fromLatin1(m_received), 2048);
            appendLog(line + QLatin1Char('\n'));
            logFlagged(line);
        }
        // A prompt that may still be open (AT+CMGS= got no final result) is
        // left with ESC, so that what follows is not taken for the message
        // text. After a final result, or once Ctrl-Z ended the text, the
        // phone is back at its commands, where an ESC would spoil the next
        // command line.
        if (!result && expect == Expect::Prompt && !m_chat.final().isFinal() && m_port.isOpen() &&
            !m_portLost) {
            m_port.write(QByteArray(1, kEsc));
            m_port.flush();
        }
    }

    m_lastOutcome = m_cmdOutcome;
    m_lastFinal = m_chat.final();
    m_lastFailure = result ? QString() : m_cmdFailure;
    if (expect == Expect::Submit)
        m_lastMr = result && m_chat.messageReference() ? *m_chat.messageReference() : -1;
    m_chat.giveUp();
    m_commandOpen = false;
    m_received.clear();
    return result;
}

int ModemConnection::lastCmsError() const
{
    return m_lastFinal.kind == at::FinalResult::Kind::CmsError ? m_lastFinal.code : -1;
}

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

bool ModemConnection::SendMessage()
{
    OperationGuard guard(*this);
    if (!guard)
        return false;
    m_sentReferences.clear();
    m_sendEnd = SendEnd::NotTried;
    resetLog(QStringLiteral("Sending.."));
    if (m_number.trimmed().isEmpty()) {
        logFlagged(QStringLiteral("No number."));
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
        result = module().UsePDU != 0 ? sendPduMessage() : sendTextMessage();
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

bool ModemConnection::ucs2Allowed()
{
    if (g_keptUcs2)
        return *g_keptUcs2;
    if (!ModuleInstance || !ModuleInstance->program)
        return true;
    Program &p = *ModuleInstance->program;
    const QString text = p.db().loadvalue(kOptions, QStringLiteral("UseUCS2"));
    if (text.trimmed().isEmpty())
        return true;
    if (!settings::isNumber(text)) {
        p.addlog(QStringLiteral("UseUCS2: \"%1\" is not a number; texts the GSM alphabet "
                                "cannot carry go in UCS-2 (1).")
                     .arg(text),
                 true);
        return true;
    }
    return settings::leadingNumericValue(text) != 0;
}

bool ModemConnection::statusReportsRequested()
{
    if (g_keptReports)
        return *g_keptReports;
    if (!ModuleInstance || !ModuleInstance->program)
        return false;
    Program &p = *ModuleInstance->program;
    const QString text = p.db().loadvalue(kOptions, QStringLiteral("RequestStatusReport"));
    if (text.trimmed().isEmpty())
        return false;
    if (!settings::isNumber(text)) {
        p.addlog(QStringLiteral("RequestStatusReport \"%1\" is not a number: no status reports "
                                "are asked for (0).")
                     .arg(text),
                 true);
        return false;
    }
    return settings::leadingNumericValue(text) != 0;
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

void ModemConnection::warnGsmLacks(const QString &text, bool ucs2Allowed)
{
    QString lacking;
    if (ucs2Allowed || !gsmLacks(text, &lacking))
        return;
    logFlagged(QStringLiteral("UseUCS2 is 0: the text to %1 goes with \"?\" for %2.")
                   .arg(m_number, lacking));
}

bool ModemConnection::sendPduMessage()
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
    warnGsmLacks(m_message, pdu.UseUCS2);
    QStringList parts{m_message};
    if (pdu.TotalMsgs <= 0) {
        const MessageParts cut = cutMessage(m_message, 1, pdu.UseUCS2);
        if (cut.concatenated) {
            if (cut.parts.size() > 255) {
                logFlagged(QStringLiteral("Cannot encode the message to %1: it makes %2 parts, "
                                          "more than the 255 a long message holds")
                               .arg(m_number)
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
            hex = pdu.EncodePDU(parts.at(i), m_number, QString(), length, true);
        } catch (const Error &e) {
            // A number, header or text the encoder refuses fails this message
            // only; the phone never sees it.
            logFlagged(QStringLiteral("Cannot encode the message to ") + m_number +
                       QStringLiteral(": ") + e.description());
            return false;
        }
        QString reply;
        if (!promptFor(QStringLiteral("AT+CMGS=") + QString::number(length)) ||
            !commitBody(hex, reply))
            return false;
        m_sentReferences.append(m_lastMr);
    }
    logFlagged(m_message);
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

bool ModemConnection::sendTextMessage()
{
    const QString text = cleanMessageText(m_message);
    const QString number = cleanNumber(m_number);
    if (!SendCommand(QStringLiteral("AT+CMGF=1")))
        return false;
    const QStringList offered = offeredCharsets();
    if (m_lastOutcome == Outcome::TimedOut || m_lastOutcome == Outcome::PortLost)
        return false;
    const bool allowUcs2 = ucs2Allowed();
    warnGsmLacks(text, allowUcs2);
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
        logFlagged(QStringLiteral("Send process complete.") + m_message);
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
        if (!promptFor(QStringLiteral("AT+CMGS=\"%1\"").arg(to)) || !commitBody(f.body, reply))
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

bool ModemConnection::commitBody(const QString &body, QString &reply)
{
    if (m_commitGuard && !m_commitGuard()) {
        if (m_port.isOpen() && !m_portLost) {
            m_port.write(QByteArray(1, kEsc));
            m_port.flush();
        }
        m_sendEnd = SendEnd::Withheld;
        m_lastOutcome = Outcome::NotSent;
        m_lastFailure = QStringLiteral("the message was left at the prompt");
        logPlain(QStringLiteral("The message to %1 was left at the prompt.").arg(m_number));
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
    m_number = number;
    m_message = message;
    Q_EMIT fieldsChanged(m_number, m_message);
    return SendMessage();
}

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
    const QString which = index.isEmpty() ? m_number : index;
    if (module().UsePDU == 1)
        SendCommand(QStringLiteral("AT+CPMS=\"ME\""));
    const bool ok = SendCommand(QStringLiteral("AT+CMGD=") + QString::number(leadingDigits(which)));
    ClosePortAndEnable();
    return ok ? 1 : 0;
}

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
