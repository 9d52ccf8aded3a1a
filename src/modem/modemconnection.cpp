// The modem connection's port and dialogue: opening (settings, the lock,
// the line signals), waking and testing the phone, writing a command and waiting for its
// outcome through the chat layer, and what the phone sends on its own.

#include "modem/modemconnection.h"
#include "modem/modemconnection_p.h"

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
#include <QMetaMethod>
#include <QTimer>
#include <cmath>

namespace zarkel {

using modemconn::kCtrlZ;
using modemconn::kEsc;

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
    m_modemDevice = m.Program_()
                        .db()
                        .loadvalue(modemconn::optionsSection(), QStringLiteral("ModemDevice"))
                        .trimmed();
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

// --- the log ---

QString ModemConnection::masked(QString text) const
{
    if (!m_secret.isEmpty())
        text.replace(m_secret, QString(m_secret.size(), QLatin1Char('*')));
    return text;
}

void ModemConnection::logExchange(const QString &text)
{
    Q_EMIT exchangeLogged(masked(text));
}

bool ModemConnection::mayStart()
{
    return bool(OperationGuard(*this));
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
    logExchange(QStringLiteral("\n"));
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
                                       "%2")
                            .arg(device, portlock::describe(*owner)));
        if (!m_port.open(QIODevice::ReadWrite)) {
            QString why = m_port.errorString();
            m_port.clearError();
            if (const auto owner = portlock::liveOwner(device))
                why = QStringLiteral("the port is in use by ") + portlock::describe(*owner);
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
    if (m_chat.open() && m_cmdOutcome == Outcome::None)
        finish(Outcome::PortLost, QStringLiteral("the port was closed"));
    flushPhoneLog();
    if (m_port.isOpen()) {
        m_port.close();
        Q_EMIT portOpenChanged(false);
    }
    m_port.clearError();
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
        drainQuiet(int(std::min<qint64>(2 * took.elapsed() + 100, m_replyTimeoutMs)),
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
    if (m_chat.open() && m_cmdOutcome == Outcome::None)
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

bool ModemConnection::writeRaw(const QString &text)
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

void ModemConnection::leavePrompt()
{
    if (m_port.isOpen() && !m_portLost) {
        m_port.write(QByteArray(1, kEsc));
        m_port.flush();
    }
}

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
            // What has not gone is dropped, so that "not sent" holds: a rest
            // left queued would go out on its own once the line frees (with
            // the Ctrl-Z that sends a message text).
            error = QStringLiteral("Write time-out: %1 bytes not sent").arg(m_port.bytesToWrite());
            m_port.clear(QSerialPort::Output);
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
    // Made only for a listener (a modem window): dispatch and the reader
    // run without one, and a listing or a flood would copy it per chunk.
    static const QMetaMethod changed = QMetaMethod::fromSignal(&ModemConnection::receivedChanged);
    if (isSignalConnected(changed))
        Q_EMIT receivedChanged(masked(QString::fromLatin1(m_received)));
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
    logExchange(command + QLatin1Char('\n'));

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
    m_cmdOutcome = Outcome::None;
    m_cmdFailure.clear();

    QString error;
    const bool written = writeAll(raw ? bytes : bytes + '\r', error);
    if (!written)
        logPlain(QStringLiteral("Com Out: ") + error);

    bool result = false;
    clsThisClass *m = ModuleInstance;
    if (!written) {
        // Nothing went out (the port is not open), or what did not go was
        // dropped (a write time-out): a failure in every mode. The part of a
        // message text that went is left with ESC, so the phone drops it.
        m_cmdOutcome = Outcome::NotSent;
        m_cmdFailure = error;
        if (expect == Expect::Submit)
            leavePrompt();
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
            logExchange(line + QLatin1Char('\n'));
            logFlagged(line);
        }
        // A prompt that may still be open (AT+CMGS= got no final result) is
        // left with ESC, so that what follows is not taken for the message
        // text. After a final result, or once Ctrl-Z ended the text, the
        // phone is back at its commands, where an ESC would spoil the next
        // command line.
        if (!result && expect == Expect::Prompt && !m_chat.final().isFinal())
            leavePrompt();
    }

    m_lastOutcome = m_cmdOutcome;
    m_lastFinal = m_chat.final();
    m_lastFailure = result ? QString() : m_cmdFailure;
    if (expect == Expect::Submit)
        m_lastMr = result && m_chat.messageReference() ? *m_chat.messageReference() : -1;
    m_chat.giveUp();
    m_received.clear();
    return result;
}

int ModemConnection::lastCmsError() const
{
    return m_lastFinal.kind == at::FinalResult::Kind::CmsError ? m_lastFinal.code : -1;
}

} // namespace zarkel
