#pragma once

// The phone's health as it tells it: SIM state (AT+CPIN?), network
// registration (AT+CREG?), operator (AT+COPS?) and signal (AT+CSQ). Asked
// through the module's ModemConnection, whose one-operation-at-a-time guard
// keeps the questions from mixing with a send.

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace zarkel {

class ModemConnection;
class clsThisClass;

struct ModemHealth {
    QDateTime checked;     // when the phone was asked (host clock); null: never
    QString device;        // the port asked
    bool answered = false; // the port opened and the phone answered
    QString failure;       // why not, when it did not
    QString sim;           // +CPIN: "READY", "SIM PIN", "SIM PUK", ...; "" not known
    int registration = -1; // +CREG <stat>: 0 none, 1 home, 2 searching, 3 denied, 5 roaming
    QString operatorName;  // +COPS operator, "" when none or not known
    int rssi = -1;         // +CSQ 0..31, 99 not detectable; -1 not known
    int intervalSecs = 0;  // how often the send window asks; 0: not known

    bool known() const { return checked.isValid(); }
    bool simReady() const { return sim == QLatin1String("READY"); }
    bool registered() const { return registration == 1 || registration == 5; }
    bool weakSignal() const { return rssi >= 0 && (rssi < 10 || rssi == 99); }
    // The phone can take a message: it answers, its SIM is ready and it is
    // on a network. A SIM state or registration the phone did not report
    // (an older phone) does not count against it.
    bool canSend() const;

    QString registrationText() const; // "home network", "roaming", "searching", ...
    QString signalText() const;       // "20 of 31 (good)", "3 of 31 (weak)", "not known"
    QString signalWord() const;       // "good", "fair", "weak", "none", "not known"
    // Plain words for what keeps the phone from sending, "" when nothing does.
    QString problem() const;
    // One line: "SIM ready, home network (SIMNET), signal 20 of 31 (good)".
    QString summary() const;

    QJsonObject toJson() const;
    static ModemHealth fromJson(const QJsonObject &o);

    // The information line of each reply ("+CPIN: SIM PIN" ...); false when
    // the reply does not hold one.
    static bool parseCpin(const QString &reply, QString &sim);
    static bool parseCreg(const QString &reply, int &stat);
    static bool parseCops(const QString &reply, QString &operatorName);
    static bool parseCsq(const QString &reply, int &rssi);
};

// Asks the phone on conn. The port is opened when it is closed (and closed
// again afterwards); an open port is used as it is. Questions the phone
// refuses leave their fields not known. Does nothing and returns a health
// with failure set while another modem operation runs.
ModemHealth checkModemHealth(ModemConnection &conn, const QDateTime &now);

// The send window's record of the last check (the per-user store, section
// "Zarkel", key "ModemHealth"), read by `zarkel status` of the same account.
void saveModemHealth(clsThisClass &module, const ModemHealth &health);
ModemHealth savedModemHealth(clsThisClass &module);

} // namespace zarkel
