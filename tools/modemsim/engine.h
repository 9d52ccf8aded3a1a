#pragma once

// The simulated modem's AT command interpreter (ITU-T V.250 command lines,
// SMS commands of 3GPP TS 27.005, a few of TS 27.007). It knows nothing of
// the pseudo-terminal: bytes come in through feed(), everything it answers
// goes out through the Output it is given, with the delay to wait first.

#include "inbox.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

namespace modemsim {

// Settings that shape how the modem answers, including the faults tests ask
// for. Each is also a command line option (--name value) and a control
// command (set name value).
struct Behaviour {
    int replyDelayMs = 0;    // reply-delay: before each reply and prompt
    int baud = 0;            // baud: output paced at baud/10 bytes a second, 0 = at once
    double sendDelaySec = 0; // send-delay: extra wait before a message's +CMGS
    QString silence = QStringLiteral("none"); // silence: none, all, prompt, send
    int failEvery = 0;                        // fail-every: every n-th message send fails ...
    QString failWith =
        QStringLiteral("ERROR"); // fail-with: ... with ERROR or "+CMS ERROR: n" (give n)
    QString urc = QStringLiteral("+CMTI: \"ME\",1"); // urc: the unsolicited line injected ...
    int urcEvery = 0;                                // urc-every: ... into every n-th reply
    int garbageEvery = 0;                            // garbage-every: noise before every n-th reply
    int garbageLength = 8;                           // garbage-length: bytes of noise
    QString dropAt = QStringLiteral("none"); // drop-at: none, prompt, send, or a command count
    QString pin;                             // pin: SIM PIN the modem asks for ("" = none)
    int pinSet = 0; // counts the times pin was set: each setting locks the SIM again
    int rssi = 20;  // rssi: signal quality for +CSQ
    QString registration = QStringLiteral("home");     // registration: home, roaming, searching,
                                                       // denied, none (+CREG, +COPS, sends)
    QString operatorName = QStringLiteral("SIMNET");   // operator: the network's name for +COPS
    QString smsc = QStringLiteral("+639170000130");    // smsc: service centre of the inbox PDUs
    QString charsets = QStringLiteral("IRA,GSM,UCS2"); // charsets: what AT+CSCS=? offers
    bool pduMode = true;       // pdu-mode: off, the phone knows text mode only (AT+CMGF=0 refused)
    bool cnmi = true;          // cnmi: off, AT+CNMI=... refused (no indications, no +CDS)
    int reportStatus = 0;      // report-status: TP-ST of the status reports asked for (0 delivered)
    bool storedReports = true; // stored-reports: off, AT+CNMI <ds> 2 refused (reports as +CDS)
    bool directDelivery = false; // direct-delivery: on, new messages go as +CMT, not stored
    bool escInLine = false;      // esc-in-line: on, an ESC outside a text stays in the line
    bool garbageAny = false;     // garbage-any: on, noise of any byte value, CR and LF among them
    bool cdsIdle = false;        // cds-idle: on, a +CDS goes out alone after the reply

    // Sets one setting by name; false with why on an unknown name or value.
    bool set(const QString &name, const QString &value, QString &why);
    static QStringList names();
};

class Engine {
public:
    struct Output {
        std::function<void(const QByteArray &data, int delayMs)> write; // in order
        std::function<void()> drop;                         // hang up after what is queued
        std::function<void(const QByteArray &json)> outbox; // one accepted message
        std::function<void(const QString &line)> log;
    };

    Engine(Behaviour &behaviour, Inbox &inbox, Output output);

    void feed(const QByteArray &bytes);
    // Writes an unsolicited line now, or queues it into the middle of the next reply.
    void unsolicited(const QByteArray &line, bool midNextReply);
    // A message was stored at index (the control command "inbox"): announced
    // as +CMTI when AT+CNMI asked for it (<mode> 1 or 2, <mt> 1).
    void arrived(int index);
    void garbage(int length);
    // Hostile output: a line of length bytes (then CR LF when ended),
    // length random bytes of any value, count copies of an unsolicited line.
    void longLine(qint64 length, bool ended);
    void randomBytes(qint64 length);
    void flood(int count, const QByteArray &line);

private:
    struct Result {
        QList<QByteArray> lines;
        QByteArray final = "OK"; // final result code; empty: none (prompt or silence)
    };

    void commandByte(char c);
    void bodyByte(char c);
    void runLine(const QByteArray &line);
    bool runOne(const QByteArray &name, const QByteArray &kind, const QByteArray &args, Result &r);
    bool runBasic(const QByteArray &line, qsizetype &pos, Result &r);
    void submit();
    void reply(QList<QByteArray> lines, const QByteArray &final, int extraDelayMs = 0);
    void prompt();
    QByteArray cmsError(int code) const { return "+CMS ERROR: " + QByteArray::number(code); }
    QByteArray cmeError(int code) const;
    int registrationStat() const; // +CREG <stat>: 0 none, 1 home, 2 searching, 3 denied, 5 roaming
    bool registered() const
    {
        const int stat = registrationStat();
        return stat == 1 || stat == 5;
    }
    // The identification and network queries of TS 27.007; false when name is none of them.
    bool runQuery(const QByteArray &name, const QByteArray &kind, const QList<QByteArray> &a,
                  Result &r, bool &ok);
    QByteArray randomGarbage(int length) const;
    bool mute() const { return m_b.silence == QLatin1String("all"); }

    Behaviour &m_b;
    Inbox &m_inbox;
    Output m_out;

    // Modem state.
    bool m_echo = true;
    int m_cmgf = 0;
    int m_cmee = 1;
    int m_pinEnteredAt = -1; // Behaviour::pinSet when the PIN was entered
    bool m_csdh = false;     // AT+CSDH=1: text-mode listings show the header details
    bool pinLocked() const { return !m_b.pin.isEmpty() && m_pinEnteredAt != m_b.pinSet; }
    int m_mr = 0;
    int m_creg = 0;                         // +CREG=<n>: 0 no unsolicited lines, 1 or 2 with them
    int m_cgreg = 0;                        // +CGREG=<n>, the same for packet service
    int m_copsFormat = 0;                   // +COPS=3,<format>: 0 long, 1 short, 2 numeric
    QString m_cscs = QStringLiteral("IRA"); // TE character set (AT+CSCS)
    int m_csmpDcs = 0;                      // data coding scheme of text mode (AT+CSMP)
    int m_csmpFo = 17;                      // first octet of text mode (AT+CSMP)
    QByteArray m_cnmi = "0,0,0,0,0";        // +CNMI: as last set
    QByteArray m_csms = "0";                // +CSMS: the message service
    QByteArray m_cpms[3] = {"SM", "SM", "SM"}; // +CPMS: the memories as last chosen

    // Line and message-text input.
    enum class Mode { Command, PduBody, TextBody } m_mode = Mode::Command;
    QByteArray m_line;
    QByteArray m_body;
    int m_pduLength = 0;
    QByteArray m_textNumber; // as written, in the TE character set

    int m_replies = 0;
    int m_sends = 0;
    int m_commands = 0;
    QList<QByteArray> m_pendingUrcs;

    QStringList offeredCharsets() const;
    void statusReport(int mr, const QString &recipient);
};

} // namespace modemsim
