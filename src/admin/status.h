#pragma once

// The state of this workstation at a glance, for `zarkel status` and for
// monitoring: the SMSLog queue, the last send, the central server and the
// modem, and what of it needs someone's attention.

#include "modem/modemhealth.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace zarkel {

class clsThisClass;

struct StatusOptions {
    // Ask the modem now (opens the port: not while a send window uses it).
    // Without it the health the send window last saw is shown.
    bool checkModem = false;
    int modemTimeoutMs = 5000;
    // Pending messages that waited this long or longer need attention (the
    // send window is not sending).
    int maxPendingAgeMins = 15;
    // Pending messages younger than this are not yet said to have no sender.
    int noSenderGraceSecs = 60;
};

struct StatusReport {
    QDateTime now;

    // The queue: rows waiting, rows whose last attempt failed among those
    // created today, the age of the oldest waiting row.
    qint64 pending = 0;
    qint64 failedToday = 0;
    // Rows whose outcome is not known (the phone took a part and never
    // answered), of any day: a person decides whether they went. Of those,
    // the rows `zarkel dispatch --resend-not-known` still takes (created
    // today or yesterday); only these need attention.
    qint64 notKnown = 0;
    qint64 notKnownResendable = 0;
    std::optional<qint64> oldestPendingSecs;

    // The row dispatch handled last (highest ID with an outcome) and the
    // last row sent.
    struct Row {
        qint64 id = 0;
        QString to;
        QString outcome;  // "sent", "failed", "failed again", "not supported", or the remark
        QDateTime sentAt; // null unless sent
    };
    std::optional<Row> lastAttempt;
    std::optional<Row> lastSent;

    // The senders that claimed rows of this queue (workstation and modem,
    // "host:/dev/ttyUSB0"): how many rows each sent, how many it holds now,
    // when it last sent. Not known on a database without the claim columns.
    struct Sender {
        QString identity;
        qint64 sentToday = 0;
        qint64 holding = 0;     // claimed, lease not run out
        qint64 pastLease = 0;   // claimed, lease run out: the sender stopped during a send
        QDateTime holdingUntil; // the latest lease end of the rows it holds
        QDateTime lastSent;
        bool thisWorkstation = false; // the modem of this workstation's options
    };
    std::optional<QList<Sender>> senders;

    // The delivery reports of the rows sent today: how many the network
    // reported delivered, failed or still pending, and how many have no
    // report (none asked for, or none come yet). Not known on a database
    // without the delivery column.
    struct Deliveries {
        qint64 delivered = 0;
        qint64 failed = 0;
        qint64 pending = 0;
        qint64 noReport = 0;
    };
    std::optional<Deliveries> deliveries;

    // The central server: not configured (no address), reachable or not.
    QString serverAddress;
    std::optional<bool> serverReachable;
    QString serverError;
    QString serverSslMode = QStringLiteral("verify-full"); // the TLS mode in force
    bool serverVerified = true;                            // false: ServerSslMode lowers the check

    // This workstation's modem; where the health comes from: "asked now",
    // "send window", or "" when not known. The send window's record is
    // stale once older than two of its intervals: then it says only when the
    // modem was last seen.
    ModemHealth modem;
    QString modemSource;
    bool modemStale = false;
    // Whether this workstation sends (a modem device is set, or its modem
    // has claimed rows), its device as the system has it ("" when fine,
    // else what is wrong with it), and whether its sender runs now (a pass
    // holds the modem lock, or the send window's record is fresh).
    bool sendsHere = false;
    QString devicePath;
    QString deviceProblem;
    std::optional<bool> senderRunning;

    // What needs attention, one plain sentence each; empty: all is well.
    QStringList attention;

    QJsonObject toJson() const;
    QString text() const; // for a terminal, one line a topic
};

// Gathers the report through the module's host, reading only (nothing is
// written, the modem's port is opened only with checkModem). Reading the
// queue may throw zarkel::Error (an unreadable database); the server and
// the modem are reported, never thrown. Costs the same on a queue of a
// million rows as on an empty one: every query is an index range bounded by
// today's rows or the rows in flight.
StatusReport gatherStatus(clsThisClass &module, const StatusOptions &options);

} // namespace zarkel
