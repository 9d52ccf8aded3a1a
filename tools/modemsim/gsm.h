#pragma once

// The simulator's own SMS code: the GSM 7-bit default alphabet (3GPP TS
// 23.038 6.2.1), a strict reader of SMS-SUBMIT PDUs (TS 23.040 9.2.2.2) that
// checks every field the way a network would, a writer and a reader of
// SMS-DELIVER PDUs (TS 23.040 9.2.2.1) for the inbox. It is kept apart from
// the module's codec on purpose: the simulator judges what the module sends,
// so it must not share the module's mistakes.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace modemsim {

// Concatenation information element (TS 23.040 9.2.3.24.1 and .8).
struct Concat {
    int ref = -1; // -1: the message has no concatenation header
    int part = 0;
    int total = 0;
    bool ref16 = false;
};

// What the simulator keeps of an SMS-SUBMIT it accepted.
struct Submit {
    QString number; // destination, "+" in front of an international number
    QString text;
    Concat concat;
    int messageReference = 0;
    QString dcs;               // "gsm7", "8bit" or "ucs2"
    bool statusReport = false; // TP-SRR: a status report is asked for
};

// Reads an SMS-SUBMIT PDU given in hex with its service-centre field, as
// written after AT+CMGS=<length>. Checks the hex, that <length> counts the
// octets after the service-centre field, and that every field and the user
// data length agree. On a fault returns nothing and sets why.
std::optional<Submit> readSubmit(const QByteArray &hex, int declaredLength, QString &why);

// A received message as the inbox holds it.
struct Deliver {
    QString sender; // digits with "+" for international, or an alphanumeric name
    QString text;
    QDateTime time; // service-centre time stamp, with its offset from UTC
    Concat concat;
    bool ucs2 = false;
};

// Writes an SMS-DELIVER PDU (hex, upper case) with the service-centre field
// for smsc ("" gives the empty field "00"). tpduLength gets the octet count
// after the service-centre field, as +CMGL shows it. The text is sent in the
// 7-bit default alphabet unless it holds a character outside it or ucs2 is set.
QByteArray writeDeliver(const Deliver &message, const QString &smsc, int &tpduLength);

// Writes an SMS-STATUS-REPORT PDU (TS 23.040 9.2.2.3) in hex with the
// service-centre field: the report on message reference mr to recipient,
// taken at scts, delivered or given up at discharge, with TP-ST status.
QByteArray writeStatusReport(int mr, const QString &recipient, const QDateTime &scts,
                             const QDateTime &discharge, int status, const QString &smsc,
                             int &tpduLength);

// Reads an SMS-DELIVER PDU in hex with its service-centre field.
std::optional<Deliver> readDeliver(const QByteArray &hex, QString &why);

// Octets after the service-centre field of a PDU in hex (-1 when malformed).
int tpduLength(const QByteArray &hex);

// The TE character sets of AT+CSCS (TS 27.007 5.5) that the simulator
// speaks: "GSM" (one byte per default-alphabet septet, 27 before an
// extension character), "UCS2" (four hex digits per UTF-16 unit), "IRA"
// (7-bit ASCII) and "8859-1".
QStringList knownCharsets();
// Text to bytes in charset; a character the set lacks becomes "?".
QByteArray toCharset(const QString &text, const QString &charset);
// Bytes in charset to text; nothing when they are not in it (bad UCS2 hex, a
// byte above 127 in GSM or IRA).
std::optional<QString> fromCharset(const QByteArray &bytes, const QString &charset);
// The text as the network carries it in the 7-bit alphabet ("?" for a
// character outside it), and its septet count.
QString gsmCarried(const QString &text, int &septets);

// "yy/MM/dd,hh:mm:ss±zz" (zz in quarter hours), the time stamp of text mode.
QString textModeTimestamp(const QDateTime &time);

} // namespace modemsim
