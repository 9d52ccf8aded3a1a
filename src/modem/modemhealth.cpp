/*
 * Asks a phone for its state over AT commands, turns the replies into a ModemHealth and renders
 * that as text or JSON. The check fills one field per question, and a parser that finds nothing
 * usable leaves its field at the "not known" default. The judging and wording methods work from
 * those fields alone, so a record read back from the settings store gives the same answers as a
 * fresh one. Saving and reading go through the JSON form, compact and under a single key.
 */
#include "modem/modemhealth.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "core/program.h"
#include "modem/atchannel.h"
#include "modem/modemconnection.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace zarkel {
namespace {

// The text after "<prefix>:" on the reply's information line.
bool infoLine(const QString &reply, const QString &prefix, QString &rest)
{
    // An echoed "AT+CSQ" does not match, because the line must begin with the prefix and its
    // colon. Trimming also drops the carriage return left by splitting at the newline, so "+CSQ:
    // 20,99\r" gives "20,99". The first match wins, and rest stays untouched when there is none.
    for (const QString &line : reply.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (t.startsWith(prefix + QLatin1Char(':'), Qt::CaseInsensitive)) {
            rest = t.mid(prefix.size() + 1).trimmed();
            return true;
        }
    }
    return false;
}

const QString kSection = QStringLiteral("Zarkel");
const QString kHealthKey = QStringLiteral("ModemHealth");

} // namespace

bool ModemHealth::canSend() const
{
    // An empty sim or a registration of -1 passes, but a reported 4 ("registration unknown") does
    // not. A health that was never checked fails on answered.
    return answered && (sim.isEmpty() || simReady()) && (registration < 0 || registered());
}

QString ModemHealth::registrationText() const
{
    switch (registration) {
    case 0:
        return QStringLiteral("not registered");
    case 1:
        return QStringLiteral("home network");
    case 2:
        return QStringLiteral("searching for a network");
    case 3:
        return QStringLiteral("registration denied");
    case 4:
        return QStringLiteral("registration unknown");
    case 5:
        return QStringLiteral("roaming");
    default:
        return QStringLiteral("not known");
    }
}

QString ModemHealth::signalText() const
{
    if (rssi < 0)
        return QStringLiteral("not known");
    // 99 has to be caught before the number is formatted, or it would read "99 of 31".
    if (rssi == 99)
        return QStringLiteral("none detected");
    return QStringLiteral("%1 of 31 (%2)").arg(rssi).arg(signalWord());
}

QString ModemHealth::signalWord() const
{
    if (rssi < 0)
        return QStringLiteral("not known");
    if (rssi == 99)
        return QStringLiteral("none");
    // The bands are 0 to 9 weak, 10 to 14 fair and 15 up good; without the test for 99 above, no
    // signal would count as good.
    return QLatin1String(rssi < 10 ? "weak" : rssi < 15 ? "fair" : "good");
}

QString ModemHealth::problem() const
{
    // An empty result does not by itself mean that the phone can send: an unchecked health has no
    // problem text, yet canSend() is false.
    if (!known())
        return {};
    // Both texts go into one arg() call, so a "%2" inside the device name is not taken for a
    // placeholder.
    if (!answered)
        return QStringLiteral("The modem on %1 does not answer: %2.")
            .arg(device.isEmpty() ? QStringLiteral("its port") : device,
                 failure.isEmpty() ? QStringLiteral("no reply") : failure);
    // The SIM comes before the registration, since a locked SIM can itself keep the phone off the
    // network and is then the cause to name.
    if (!sim.isEmpty() && !simReady()) {
        if (sim == QLatin1String("SIM PIN"))
            return QStringLiteral(
                "The SIM card in the modem needs its PIN; nothing is sent until it is entered.");
        if (sim == QLatin1String("SIM PUK"))
            return QStringLiteral("The SIM card in the modem is blocked and needs its PUK; "
                                  "nothing is sent until it is unblocked.");
        return QStringLiteral("The SIM card in the modem is not ready (%1); nothing is sent.")
            .arg(sim);
    }
    if (registration >= 0 && !registered())
        return QStringLiteral("The modem is not registered on a mobile network%1; nothing is "
                              "sent until it is.")
            .arg(registration == 0 ? QString() : QStringLiteral(" (%1)").arg(registrationText()));
    return {};
}

QString ModemHealth::summary() const
{
    if (!known())
        return QStringLiteral("not checked");
    if (!answered)
        return QStringLiteral("no answer (%1)").arg(failure);
    QString s = sim.isEmpty()                     ? QStringLiteral("SIM not known")
                : simReady()                      ? QStringLiteral("SIM ready")
                : sim == QLatin1String("SIM PIN") ? QStringLiteral("SIM needs its PIN")
                                                  : QStringLiteral("SIM: ") + sim;
    s += QStringLiteral(", ") + registrationText();
    if (!operatorName.isEmpty())
        s += QStringLiteral(" (%1)").arg(operatorName);
    s += QStringLiteral(", signal ") + signalText();
    return s;
}

QJsonObject ModemHealth::toJson() const
{
    // Values that are not known are written as null rather than as -1 or an empty string. The
    // texts, can_send and problem are derived for readers of the JSON; fromJson() ignores them and
    // works them out again from the fields.
    QJsonObject o;
    o.insert(QStringLiteral("checked"),
             checked.isValid() ? QJsonValue(checked.toString(Qt::ISODate)) : QJsonValue());
    o.insert(QStringLiteral("device"), device);
    o.insert(QStringLiteral("answered"), answered);
    o.insert(QStringLiteral("failure"), failure.isEmpty() ? QJsonValue() : QJsonValue(failure));
    o.insert(QStringLiteral("sim"), sim.isEmpty() ? QJsonValue() : QJsonValue(sim));
    o.insert(QStringLiteral("registration"),
             registration < 0 ? QJsonValue() : QJsonValue(registration));
    o.insert(QStringLiteral("registration_text"), registrationText());
    o.insert(QStringLiteral("operator"),
             operatorName.isEmpty() ? QJsonValue() : QJsonValue(operatorName));
    o.insert(QStringLiteral("signal"), rssi < 0 ? QJsonValue() : QJsonValue(rssi));
    o.insert(QStringLiteral("signal_text"), signalText());
    o.insert(QStringLiteral("interval_s"),
             intervalSecs > 0 ? QJsonValue(intervalSecs) : QJsonValue());
    o.insert(QStringLiteral("can_send"), canSend());
    const QString p = problem();
    o.insert(QStringLiteral("problem"), p.isEmpty() ? QJsonValue() : QJsonValue(p));
    return o;
}

ModemHealth ModemHealth::fromJson(const QJsonObject &o)
{
    ModemHealth h;
    h.checked = QDateTime::fromString(o.value(QStringLiteral("checked")).toString(), Qt::ISODate);
    h.device = o.value(QStringLiteral("device")).toString();
    h.answered = o.value(QStringLiteral("answered")).toBool();
    h.failure = o.value(QStringLiteral("failure")).toString();
    h.sim = o.value(QStringLiteral("sim")).toString();
    // A null or absent number falls back to -1, which restores "not known"; a default of 0 would
    // turn it into "not registered".
    h.registration = o.value(QStringLiteral("registration")).toInt(-1);
    h.operatorName = o.value(QStringLiteral("operator")).toString();
    h.rssi = o.value(QStringLiteral("signal")).toInt(-1);
    h.intervalSecs = o.value(QStringLiteral("interval_s")).toInt(0);
    return h;
}

bool ModemHealth::parseCpin(const QString &reply, QString &simState)
{
    QString rest;
    if (!infoLine(reply, QStringLiteral("+CPIN"), rest) || rest.isEmpty())
        return false;
    // Upper case makes the exact comparisons with "READY" and "SIM PIN" hold whatever case the
    // phone uses.
    simState = rest.toUpper();
    return true;
}

bool ModemHealth::parseCreg(const QString &reply, int &stat)
{
    // "+CREG: <n>,<stat>[,<lac>,<ci>]"; some phones leave out <n>.
    QString rest;
    if (!infoLine(reply, QStringLiteral("+CREG"), rest))
        return false;
    const QStringList f = rest.split(QLatin1Char(','));
    bool ok = false;
    // "0,1" gives the second field, 1, and a lone "1" gives the first. An empty rest still splits
    // into one empty field, so f[0] exists and the conversion fails.
    const int v = (f.size() >= 2 ? f[1] : f[0]).trimmed().toInt(&ok);
    if (!ok || v < 0 || v > 5)
        return false;
    stat = v;
    return true;
}

bool ModemHealth::parseCops(const QString &reply, QString &name)
{
    // "+COPS: <mode>[,<format>,"<oper>"]"
    QString rest;
    if (!infoLine(reply, QStringLiteral("+COPS"), rest))
        return false;
    static const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
    const QRegularExpressionMatch m = quoted.match(rest);
    // The phone's text, shown and logged: its control characters escaped.
    name = m.hasMatch() ? at::forLog(m.captured(1).trimmed(), 64) : QString();
    return true;
}

bool ModemHealth::parseCsq(const QString &reply, int &value)
{
    // "+CSQ: <rssi>,<ber>"
    QString rest;
    if (!infoLine(reply, QStringLiteral("+CSQ"), rest))
        return false;
    bool ok = false;
    const int v = rest.section(QLatin1Char(','), 0, 0).trimmed().toInt(&ok);
    // Accepts 0 to 31 and 99; for "20,99" the value is 20, the part before the comma.
    if (!ok || v < 0 || (v > 31 && v != 99))
        return false;
    value = v;
    return true;
}

ModemHealth checkModemHealth(ModemConnection &conn, const QDateTime &now)
{
    ModemHealth h;
    // Set before anything can fail, so that an early return still counts as known() and problem()
    // reports the failure.
    h.checked = now;
    try {
        h.device = conn.devicePath();
    } catch (const std::exception &e) {
        h.failure = describe(e);
        return h;
    }
    // Remembered so that only a port opened here is closed at the end; a port that was already
    // open stays open for its user.
    const bool wasOpen = conn.isOpen();
    if (!wasOpen && !conn.OpenPort()) {
        h.failure = conn.lastFailure().isEmpty() ? QStringLiteral("the port did not open")
                                                 : conn.lastFailure();
        return h;
    }
    QString reply;
    if (!conn.SendCommand(QStringLiteral("AT"), reply)) {
        h.failure =
            conn.lastFailure().isEmpty() ? QStringLiteral("no reply to AT") : conn.lastFailure();
    } else {
        h.answered = true;
        // The parsers' results can be ignored: on false they leave the field at its default, and
        // one refused question does not stop the next.
        if (conn.SendCommand(QStringLiteral("AT+CPIN?"), reply))
            ModemHealth::parseCpin(reply, h.sim);
        if (conn.SendCommand(QStringLiteral("AT+CREG?"), reply))
            ModemHealth::parseCreg(reply, h.registration);
        if (conn.SendCommand(QStringLiteral("AT+COPS?"), reply))
            ModemHealth::parseCops(reply, h.operatorName);
        if (conn.SendCommand(QStringLiteral("AT+CSQ"), reply))
            ModemHealth::parseCsq(reply, h.rssi);
    }
    if (!wasOpen)
        conn.ClosePort();
    return h;
}

void saveModemHealth(clsThisClass &module, const ModemHealth &health)
{
    Program &p = module.Program_();
    p.utils().SaveSetting(
        p.Name(), kSection, kHealthKey,
        QString::fromUtf8(QJsonDocument(health.toJson()).toJson(QJsonDocument::Compact)));
}

ModemHealth savedModemHealth(clsThisClass &module)
{
    Program &p = module.Program_();
    const QString text = p.utils().GetSetting(p.Name(), kSection, kHealthKey, {});
    if (text.isEmpty())
        return {};
    // Text that is not a JSON object yields an empty object, and so a health whose known() is
    // false, as when nothing was saved.
    return ModemHealth::fromJson(QJsonDocument::fromJson(text.toUtf8()).object());
}

} // namespace zarkel
