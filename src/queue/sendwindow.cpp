#include "queue/sendwindow.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "core/settings.h"
#include "queue/dispatch.h"
#include "queue/modemlink.h"
#include "queue/reader.h"

namespace zarkel {

namespace {

QString boolText(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

bool storedFlag(Program &p, const QString &key)
{
    return settings::leadingNumericValue(p.utils().GetSetting(
               p.Name(), SendWindowLogic::settingsSection(), key, QStringLiteral("0"))) != 0;
}

} // namespace

SendWindowLogic::SendWindowLogic(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(1000);
    // The tick runs from the event queue, not inside the timer's own event:
    // a timer does not fire again while its handler runs, so a pass started
    // in it would stop the clock and the countdowns until the pass is over.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        QMetaObject::invokeMethod(this, &SendWindowLogic::tick, Qt::QueuedConnection);
    });
    m_arrivalTimer.setSingleShot(true);
    connect(&m_arrivalTimer, &QTimer::timeout, this, &SendWindowLogic::readArrivals);
    m_reconnectTimer.setInterval(15000);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &SendWindowLogic::tryReconnect);
}

SendWindowLogic::~SendWindowLogic()
{
    release();
}

void SendWindowLogic::setReconnect(std::chrono::milliseconds every,
                                   std::chrono::milliseconds giveUpAfter)
{
    m_reconnectTimer.setInterval(every);
    m_giveUpAfter = giveUpAfter;
}

void SendWindowLogic::dispatchPass(bool resendFailed, DispatchResult *out)
{
    setActivity(resendFailed ? QStringLiteral("Resending the messages that failed...")
                             : QStringLiteral("Sending the queued messages..."));
    // Where the pass is, before each part goes to the phone.
    QPointer<SendWindowLogic> self(this);
    dispatch::setProgressListener([self](const dispatch::Progress &p) {
        if (!self)
            return;
        self->setActivity(
            p.parts > 1
                ? QStringLiteral("Sending part %1 of %2 of message %3 of %4...")
                      .arg(p.part)
                      .arg(p.parts)
                      .arg(p.message)
                      .arg(p.messages)
                : QStringLiteral("Sending message %1 of %2...").arg(p.message).arg(p.messages));
    });
    struct Unhook {
        ~Unhook() { dispatch::setProgressListener({}); }
    } unhook;
    const DispatchResult r = SendQueuedMessages(m_allowAllProviders, resendFailed);
    note(r);
    passOutcome(r, false);
    if (out)
        *out = r;
}

void SendWindowLogic::setActivity(const QString &text)
{
    if (text == m_activity)
        return;
    m_activity = text;
    Q_EMIT activityChanged(text);
}

void SendWindowLogic::passOutcome(const DispatchResult &r, bool held)
{
    HostUtils &u = module().Program_().utils();
    const QString at = QStringLiteral("Last pass at %1: ").arg(u.formattime(now()));
    if (held) {
        setActivity(at + QStringLiteral("nothing sent; the modem cannot send now."));
        return;
    }
    if (r.skipped) {
        setActivity(at + QStringLiteral("another sender was using the modem; nothing sent."));
        return;
    }
    QStringList parts;
    if (r.sent > 0 || (r.failed == 0 && r.pending == 0 && !r.error))
        parts << QStringLiteral("%1 sent").arg(r.sent);
    if (r.failed > 0)
        parts << QStringLiteral("%1 failed").arg(r.failed);
    if (r.notSupported > 0)
        parts << QStringLiteral("%1 not for this network").arg(r.notSupported);
    if (r.pending > 0)
        parts << QStringLiteral("%1 left for the next pass").arg(r.pending);
    QString text = at + parts.join(QStringLiteral(", ")) + QLatin1Char('.');
    if (r.databaseError)
        text += QStringLiteral(" The database does not answer.");
    else if (r.modemSilent)
        text += QStringLiteral(" The modem stopped answering.");
    else if (r.error)
        text += QStringLiteral(" The pass ended on an error; the log says which.");
    setActivity(text);
}

void SendWindowLogic::note(const DispatchResult &r)
{
    if (r.skipped)
        return;
    if (!r.databaseError) {
        if (m_downFor.isValid())
            databaseBack();
        return;
    }
    m_downWhy = r.reason;
    if (!m_downFor.isValid()) {
        m_downFor.start();
        if (!m_stopping)
            m_reconnectTimer.start();
    }
    if (m_giveUpAfter.count() > 0 && m_downFor.elapsed() >= m_giveUpAfter.count()) {
        m_reconnectTimer.stop();
        const QString text =
            QStringLiteral("The database has not answered for %1 s (%2); the send window stops.")
                .arg(m_downFor.elapsed() / 1000)
                .arg(m_downWhy);
        try {
            module().Program_().addlog(text, true);
        } catch (const std::exception &) {
        }
        Q_EMIT databaseUnreachable(text);
    }
}

void SendWindowLogic::databaseBack()
{
    m_downFor.invalidate();
    m_reconnectTimer.stop();
    try {
        module().Program_().addlog(QStringLiteral("The database answers again."), true);
    } catch (const std::exception &) {
    }
}

void SendWindowLogic::tryReconnect()
{
    if (m_busy || m_stopping || !m_downFor.isValid())
        return;
    ReconnectDatabase();
    if (DatabaseReachable()) {
        databaseBack();
        return;
    }
    DispatchResult r;
    r.databaseError = true;
    r.reason = m_downWhy;
    note(r);
}

QDateTime SendWindowLogic::now() const
{
    return module().Program_().utils().now();
}

void SendWindowLogic::load()
{
    clsThisClass &m = module();
    Program &p = m.Program_();
    m_stopping = false;
    double interval = settings::leadingNumericValue(
        p.db().loadvalue(clsThisClass::OptionsSection(), QStringLiteral("SendIntervalMins")));
    if (interval == 0)
        interval = 5;
    m.SendIntervalMins = settings::fixedPoint4(interval);
    m_current = now();
    m_allowAllProviders = storedFlag(p, QStringLiteral("AllowAllProviders"));
    // The console may have ticked "Auto-open this window" already.
    if (!m_autoReadSendGiven)
        m_autoReadSend = storedFlag(p, QStringLiteral("AutoStartServerProcessWindow"));
    m_lastSend = m_current;
    m_lastSendFailed = m_current;
    m_secsLeft = m.SendIntervalMins * 60;
    m_secsLeftFailed = 3 * 60 * m.SendIntervalMins;
    m_health = ModemHealth(); // asked again on the first tick
    const QString onArrival =
        p.db().loadvalue(clsThisClass::OptionsSection(), QStringLiteral("ReadOnArrival"));
    m_readOnArrival =
        onArrival.trimmed().isEmpty() || settings::leadingNumericValue(onArrival) != 0;
    // The port opens again on the first tick, with the settings as they
    // are now (a reload may name another device).
    release();
    disconnect(m_urcLink);
    m_urcLink = connect(&modemLink(), &ModemConnection::unsolicitedReceived, this,
                        &SendWindowLogic::onUnsolicited);
    m_timer.start();
    Q_EMIT changed();
}

void SendWindowLogic::unload()
{
    m_timer.stop();
    m_arrivalTimer.stop();
    disconnect(m_urcLink);
    m_arrival = false;
    release();
    Program &p = module().Program_();
    p.utils().SaveSetting(p.Name(), settingsSection(), QStringLiteral("AllowAllProviders"),
                          boolText(m_allowAllProviders));
    p.utils().SaveSetting(p.Name(), settingsSection(),
                          QStringLiteral("AutoStartServerProcessWindow"), boolText(m_autoReadSend));
}

void SendWindowLogic::stop()
{
    m_stopping = true;
    m_timer.stop();
    m_reconnectTimer.stop();
    StopDispatch();
}

void SendWindowLogic::setAllowAllProviders(bool on)
{
    m_allowAllProviders = on;
    Q_EMIT changed();
}

void SendWindowLogic::setAutoReadSend(bool on)
{
    m_autoReadSend = on;
    m_autoReadSendGiven = true;
    Q_EMIT changed();
}

void SendWindowLogic::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged(busy);
    // An announcement that came during the pass is read right after it.
    if (!busy && m_arrival && !m_stopping && !m_arrivalTimer.isActive())
        m_arrivalTimer.start(0);
}

bool SendWindowLogic::listening() const
{
    return m_held && m_held->isOpen() && m_held->arrivalsAnnounced();
}

void SendWindowLogic::listen()
{
    if (!m_readOnArrival || m_stopping)
        return;
    ModemConnection &c = modemLink();
    if (!m_held) {
        m_held = &c;
        c.holdPortOpen(true);
    }
    if (!c.isOpen() && !c.OpenPort()) {
        release(); // read at the interval; asked again after the next pass
        return;
    }
    c.announceArrivals();
    if (!c.arrivalsAnnounced())
        release();
}

void SendWindowLogic::release()
{
    if (!m_held)
        return;
    ModemConnection *c = m_held;
    m_held = nullptr;
    c->holdPortOpen(false);
}

void SendWindowLogic::onUnsolicited(const QString &line)
{
    const QString l = line.trimmed();
    if (!l.startsWith(QLatin1String("+CMTI:")) && !l.startsWith(QLatin1String("+CDSI:")) &&
        !l.startsWith(QLatin1String("+CDS:")) && !l.startsWith(QLatin1String("+CMT:")))
        return;
    m_arrival = true;
    // Not inside the connection's read handler: from the event loop, once
    // for however many came meanwhile.
    if (!m_arrivalTimer.isActive())
        m_arrivalTimer.start(0);
}

bool SendWindowLogic::readAllowed() const
{
    // Stored messages can be read without a network, not without the SIM.
    return !sendingHeld() || m_health.sim.isEmpty() || m_health.simReady();
}

void SendWindowLogic::readArrivals()
{
    // A pass, or a command of the modem window on the same connection, ends
    // first; the tick after it comes back here.
    if (!m_arrival || m_busy || m_stopping || modemLink().busy())
        return;
    if (m_lastArrivalRead.isValid() && m_lastArrivalRead.elapsed() < m_arrivalGapMs) {
        if (!m_arrivalTimer.isActive())
            m_arrivalTimer.start(int(m_arrivalGapMs - m_lastArrivalRead.elapsed()));
        return;
    }
    setBusy(true);
    m_arrival = false;
    bool read = false;
    // Without the database the messages could not be stored: they stay on
    // the phone for the next pass.
    if (!m_downFor.isValid() && readAllowed()) {
        read = true;
        const bool handedOver = modemLink().hasDeliveries();
        try {
            ReadPhoneMessages();
        } catch (const std::exception &e) {
            report(e);
        }
        // Nothing new on the phone: the next announcement waits longer.
        const bool found = handedOver || reader::LastReading().entries > 0;
        m_arrivalGapMs = found ? 1000 : std::min(2 * m_arrivalGapMs, 60000);
        m_lastArrivalRead.start();
    }
    if (read)
        Q_EMIT arrivalsRead();
    setBusy(false);
}

void SendWindowLogic::report(const std::exception &e)
{
    const QString text = describe(e);
    try {
        module().Program_().addlog(QStringLiteral("Error reading messages - ") + text, true);
    } catch (const std::exception &) {
    }
    Q_EMIT errorOccurred(text);
}

bool SendWindowLogic::sendingHeld() const
{
    return m_health.known() && m_health.answered && !m_health.canSend();
}

void SendWindowLogic::checkHealth()
{
    m_health = checkModemHealth(modemLink(), now());
    m_health.intervalSecs = m_healthIntervalSecs; // how old `zarkel status` lets it get
    Program &p = module().Program_();
    const QString problem = m_health.answered ? m_health.problem() : QString();
    if (problem != m_reportedProblem) {
        if (!problem.isEmpty())
            p.addlog(problem, true);
        else if (m_health.answered)
            p.addlog(QStringLiteral("The modem can send: %1.").arg(m_health.summary()));
        m_reportedProblem = problem;
    }
    try {
        saveModemHealth(module(), m_health);
    } catch (const std::exception &e) {
        p.addlog(QStringLiteral("The modem's health could not be saved: ") + describe(e));
    }
    Q_EMIT healthChanged();
}

void SendWindowLogic::runPass(bool resendFailed)
{
    // A phone that said it cannot send is asked again first: it may be back.
    if (sendingHeld())
        checkHealth();
    const bool held = sendingHeld();
    DispatchResult r;
    if (!held)
        dispatchPass(resendFailed, &r);
    else
        passOutcome(r, true);
    m_lastSend = now();
    Q_EMIT changed();
    if (m_stopping)
        return;
    if (r.databaseError) {
        // Without the database the phone's messages could not be stored.
        Q_EMIT passFinished(resendFailed, false);
        return;
    }
    const bool read = readAllowed();
    if (read) {
        const QString outcome = m_activity;
        setActivity(QStringLiteral("Reading the phone's messages..."));
        try {
            ReadPhoneMessages();
        } catch (const std::exception &e) {
            report(e);
        }
        setActivity(outcome);
    }
    listen();
    Q_EMIT passFinished(resendFailed, read);
}

void SendWindowLogic::moveClockOn()
{
    // During a pass: the clock and the countdowns go on; the countdown whose
    // pass runs stays at 0 until the pass restarts it.
    const double interval = module().SendIntervalMins;
    m_current = now();
    m_secsLeft = qMax(0.0, interval * 60 - m_lastSend.secsTo(m_current));
    m_secsLeftFailed = qMax(0.0, 3 * 60 * interval - m_lastSendFailed.secsTo(m_current));
    Q_EMIT changed();
}

void SendWindowLogic::tick()
{
    readArrivals(); // one that had to wait for the modem window's command
    if (m_stopping)
        return;
    // A pass of this window runs, or a command of a modem window waits for
    // the phone on the same connection: nothing starts before it is over.
    if (m_busy || modemLink().busy()) {
        try {
            moveClockOn();
        } catch (const std::exception &e) {
            report(e);
        }
        return;
    }
    setBusy(true);
    try {
        const double interval = module().SendIntervalMins;
        m_current = now();
        if (!m_health.known()) {
            listen(); // before the first check, which then finds the port open
            checkHealth();
        } else if (m_health.checked.secsTo(m_current) >= m_healthIntervalSecs) {
            checkHealth();
        }
        m_secsLeft = interval * 60 - m_lastSend.secsTo(m_current);
        Q_EMIT changed();
        if (m_secsLeft <= 0)
            runPass(false);
        m_current = now();
        m_secsLeftFailed = 3 * 60 * interval - m_lastSendFailed.secsTo(m_current);
        Q_EMIT changed();
        if (m_secsLeftFailed <= 0 && !m_stopping) {
            if (sendingHeld())
                checkHealth();
            if (!sendingHeld())
                dispatchPass(true);
            else
                passOutcome({}, true);
            m_lastSendFailed = now();
            Q_EMIT changed();
            Q_EMIT passFinished(true, false);
        }
    } catch (const std::exception &e) {
        report(e);
    }
    setBusy(false);
}

void SendWindowLogic::runButton(bool resendFailed)
{
    if (m_busy || m_stopping)
        return;
    // The timer goes on: its ticks move the clock on and start nothing while
    // the pass runs.
    setBusy(true);
    try {
        m_lastSend = now();
        Q_EMIT changed();
        runPass(resendFailed);
    } catch (const std::exception &e) {
        report(e);
    }
    setBusy(false);
}

void SendWindowLogic::sendNow()
{
    runButton(false);
}

void SendWindowLogic::resendFailedToday()
{
    runButton(true);
}

} // namespace zarkel
