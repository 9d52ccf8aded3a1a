#pragma once

// The modem link: the serial port to the GSM phone and the AT dialogue with
// it, the SMS operations and the phone's health on top. Dispatch, the reader
// and the command line use it directly; the two modem windows show it
// through a ModemConsoleState (modemconsole.h), which keeps what they show
// from the exchange this reports by signals.
//
// Waiting for a reply runs a local event loop until the reply completes, the
// port goes away or the time-out passes: other windows and timers keep
// running meanwhile and the process uses no CPU. One operation runs at a
// time; an operation started while another waits is refused.

#include "modem/atchannel.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <functional>

namespace zarkel {

class ModemConnection : public QObject {
    Q_OBJECT
public:
    explicit ModemConnection(QObject *parent = nullptr);
    ~ModemConnection() override;

    // --- configuration ---

    // Reads "ModemPort", "PortSpeed" and "ModemWaitforOk" (section
    // "ZarkelOptions") into the module's settings, each as its leading
    // numeric value, and "ModemDevice" into modemDevice(). The windows call
    // it when they load; without that the first OpenPort does.
    void loadSettings();
    // Takes the module's settings as they stand: OpenPort does not load them
    // from the options (a program without a host, such as a benchmark).
    void useModuleSettings() { m_settingsLoaded = true; }
    // The device named by "ModemDevice"; empty: derived from ModemPort.
    QString modemDevice() const { return m_modemDevice; }
    void setModemDevice(const QString &path) { m_modemDevice = path; }
    // The device the port opens: modemDevice(), else the one for ModemPort.
    // Throws Error("Invalid port number") when ModemPort is below 1.
    QString devicePath() const;
    // Port n is the n-th serial device counting from 1: /dev/ttyUSB(n-1) when
    // it exists, else /dev/ttyACM(n-1), else /dev/ttyS(n-1); when none of them
    // exists, /dev/ttyUSB(n-1) (so that the open error names it).
    static QString devicePathForPort(int n,
                                     const std::function<bool(const QString &)> &exists = {});

    // RTS/CTS handshaking (the modem window) or none (the test console).
    void setHardwareFlowControl(bool on) { m_hardwareFlow = on; }
    // Whether opening the port disables and enables the window's controls.
    void setManagesControls(bool on) { m_managesControls = on; }
    // How long a command waits for its reply (20 s).
    void setReplyTimeout(int ms) { m_replyTimeoutMs = ms; }
    int replyTimeout() const { return m_replyTimeoutMs; }
    // How long a message text waits for the network's answer (+CMGS or an
    // error) in all (60 s): a slow network answers after the reply time-out,
    // and no other command is written meanwhile.
    void setSendTimeout(int ms) { m_sendTimeoutMs = ms; }
    int sendTimeout() const { return m_sendTimeoutMs; }
    // Whether opening the port first wakes the modem (wake()). Dispatch and
    // the reader turn it on.
    void setCheckOnOpen(bool on) { m_checkOnOpen = on; }
    // How long wake() lets the answer to its ESC arrive before "AT" (200 ms).
    void setWakeDrain(int ms) { m_wakeDrainMs = ms; }
    // While held, the port stays open from one operation to the next (a
    // dispatch pass, the send window listening between passes). Holds nest:
    // releasing the last one closes the port.
    void holdPortOpen(bool hold);

    // --- state ---
    bool isOpen() const { return m_port.isOpen(); }
    // A command is waiting for its reply (another operation is refused).
    bool busy() const { return m_waiting; }
    // False, with the line "Com Out: The modem is busy with another
    // command." in the host's log, while a command waits: an operation built
    // on the connection's own refuses to start.
    bool mayStart();
    // While set (not empty), the text shows as asterisks in everything the
    // connection logs and signals (the SIM PIN while it is in flight).
    void setSecret(const QString &secret) { m_secret = secret; }

    // --- operations ---

    bool OpenPort();
    // Writes command (with the carriage return unless raw) and waits for its
    // reply; reply gets the reply without the echo and without unsolicited
    // lines. True when the command completed with success.
    bool SendCommand(const QString &command, QString &reply, bool raw = false);
    bool SendCommand(const QString &command)
    {
        QString unused;
        return SendCommand(command, unused);
    }
    // Sends message to number in the configured mode; True when the phone
    // accepted it ("+CMGS: <mr>" and "OK"). A text too long for one message
    // (when dispatch has not cut it) goes in parts, cut as dispatch cuts. In
    // text mode the text goes in the phone's GSM character set where it is
    // offered (else UCS2, else ASCII), transliterated as in PDU mode.
    // Signals messageStarted, then starts the exchange over with "Sending..".
    bool SendSMS(QString &number, QString &message);
    // The phone's message listing, or "" when the port cannot be opened or a
    // command fails.
    QString ReadMessages();
    // The listing the reader stores from: in PDU form in both modes (a
    // PDU line cannot be mistaken for a result code, and it carries the
    // concatenation header), in text form only when the phone refuses PDU
    // mode. The port is left as ReadMessages leaves it in the mode UsePDU says.
    struct Listing {
        QString text;
        bool pdu = true;
        bool ok = false; // the listing command completed
    };
    Listing ListMessages();
    // Deletes message index (its leading digits; none: 0) from the phone.
    // Returns 1 when the phone accepted the deletion, else 0 (the reader
    // ignores it).
    qint16 DeleteSMS(const QString &index);
    // Opens the port, sends "AT" once and closes the port; True on "OK".
    // False when the port does not open, whatever ModemWaitforOK says.
    bool TestSMS();
    // Writes ESC (ending a message prompt that a sender which died left
    // open: the phone would take every later command for message text), lets
    // its answer pass, then "AT". False when the modem does not answer; then
    // modemSilent() is true until the port is opened again.
    bool wake();
    // The last wake() (on opening, or after a command got no reply at all)
    // found the modem silent.
    bool modemSilent() const { return m_silent; }
    void ClosePort();
    void EnableButtons() { Q_EMIT controlsEnabled(true); }
    // Closes the port unless it is held open, and enables the controls.
    void ClosePortAndEnable();
    // Writes text as it is (Latin-1), waiting for nothing; false, with a
    // line in the host's log, when it cannot be written or a command waits.
    bool writeRaw(const QString &text);

    // --- outcome of the last command ---
    enum class Outcome { None, Ok, Failed, TimedOut, PortLost, NotSent };
    Outcome lastOutcome() const { return m_lastOutcome; }
    at::FinalResult lastFinal() const { return m_lastFinal; }
    // n of the last "+CMS ERROR: n" (-1 when the last command did not end so).
    int lastCmsError() const;
    // The message reference of the last accepted message (-1 when none).
    int lastMessageReference() const { return m_lastMr; }

    // How the last SendSMS ended, as far as the phone is concerned:
    // Accepted: the phone answered "+CMGS"; Refused: it answered with an error
    // before or after the text; NotKnown: the text went out after the prompt
    // but no final result came (a time-out, the port lost): the phone may have
    // sent it; NotTried: the phone never got the text (port not opened, busy,
    // silent, no prompt, or its write timed out: the rest is dropped and the
    // prompt left with ESC); Withheld: the commit guard said no at the prompt and
    // the prompt was left with ESC.
    enum class SendEnd { Accepted, Refused, NotKnown, NotTried, Withheld };
    SendEnd lastSendEnd() const { return m_sendEnd; }
    // Asked at each "> " prompt, just before the text (or PDU) is written:
    // false leaves the prompt with ESC, and the message ends Withheld. A
    // sender uses it to make sure its claim on the message still holds at the
    // one step that cannot be taken back. Empty: always write.
    void setCommitGuard(std::function<bool()> guard) { m_commitGuard = std::move(guard); }
    // A short description of why the last command failed ("" after success).
    QString lastFailure() const { return m_lastFailure; }

    // Unsolicited result codes received and set aside, oldest first (the
    // last 100).
    QStringList unsolicited() const { return m_unsolicited; }

    // Whether texts the GSM alphabet cannot carry go in UCS-2 (option
    // "UseUCS2": 0 is off; empty or another number on; a value that is not
    // a number on, with a flagged log line). Read at each use, or once per
    // pass while kept (keepOptions).
    static bool ucs2Allowed();
    // Whether messages ask for a status report (option "RequestStatusReport":
    // 1 on; empty or 0 off; a value that is not a number off, with a flagged
    // log line): TP-SRR in PDU mode, the first octet of AT+CSMP in text
    // mode. Read at each use, or once per pass while kept (keepOptions).
    static bool statusReportsRequested();
    // While on, the two options above are read once (now) and kept: a pass of
    // many messages reads them once, not for each one.
    static void keepOptions(bool on);
    // The message references (+CMGS) of the parts of the last message sent,
    // in order (empty after a failure before the first part went).
    QList<int> lastMessageReferences() const { return m_sentReferences; }
    // Asks the phone to announce each message it stores ("+CMTI:
    // <mem>,<index>"): AT+CNMI <mode> 2 (else 1), <mt> 1, keeping the route
    // of status reports. Asked once each time the port opens (the reader's
    // listings ask too); a phone that refuses it is not asked again (noted
    // once in the log) until the connection is lost.
    void announceArrivals();
    // The phone said it announces arrivals since the port opened.
    bool arrivalsAnnounced() const { return m_arrivalsAnnounced; }
    // The status reports (+CDS) and messages (+CMT) the phone handed over
    // since the last call, oldest first, with their PDU or text; taken out
    // of unsolicited(). Kept however many come, up to 10,000 (then the
    // oldest go, with a flagged log line).
    QList<at::Unsolicited> takeDeliveries();
    bool hasDeliveries() const { return !m_deliveries.isEmpty(); }
    // Puts back what the reader could not take (an error ended it), first.
    void giveBackDeliveries(const QList<at::Unsolicited> &untaken)
    {
        m_deliveries = untaken + m_deliveries;
    }

    // Texts with control characters that would end or abort a text-mode
    // message (Ctrl-Z, ESC, ...) removed; line breaks stay in the message.
    static QString cleanMessageText(const QString &text);
    static QString cleanNumber(const QString &number);

Q_SIGNALS:
    // The exchange as it goes, for a view (the secret masked): a piece of it
    // (a command written, a failed reply), and a fresh start with heading.
    void exchangeLogged(const QString &text);
    void exchangeStarted(const QString &heading);
    // What the phone sent during the command in hand, its last 64 KB.
    void receivedChanged(const QString &bytes);
    // SendSMS starts on a message.
    void messageStarted(const QString &number, const QString &message);
    void controlsEnabled(bool enabled);
    void portOpenChanged(bool open);
    void unsolicitedReceived(const QString &line);
    void busyChanged(bool busy);
    // Internal: the command in progress has its outcome.
    void exchangeFinished(QPrivateSignal);

private:
    class OperationGuard;

    // A text-mode message part in the character set it goes in ("" = the
    // phone's own, not set); replaced: the characters sent as "?".
    struct TextForm {
        QString charset;
        QString body;
        QString replaced;
    };
    static TextForm textForm(const QString &part, const QStringList &offered);
    static QString ucs2Hex(const QString &text);
    // Bytes received in the GSM character set (one char per byte) as text.
    static QString fromGsmBytes(const QString &received);
    // The character sets the phone offers (AT+CSCS=?), asked once per device.
    QStringList offeredCharsets();
    bool sendMessage(const QString &number, const QString &message);
    bool sendPduMessage(const QString &number, const QString &message);
    // Asks the phone (once per device) to keep status reports (AT+CNMI
    // <ds> 2), else to send them as +CDS (<ds> 1).
    void routeStatusReports();
    bool sendTextMessage(const QString &number, const QString &message);
    bool sendTextParts(const QStringList &parts, const QString &number, const QStringList &offered,
                       bool ucs2);
    // The flagged line for a text with characters GSM lacks while UCS-2 is off.
    void warnGsmLacks(const QString &number, const QString &text, bool ucs2Allowed);
    void logExchange(const QString &text); // signalled as exchangeLogged
    void logPlain(const QString &text);
    void logFlagged(const QString &text);
    QString masked(QString text) const;

    // Writes bytes and waits for them to go; false with error when the port
    // is not open or the line does not take them within the reply time-out
    // (then what has not gone is dropped: it never goes).
    bool writeAll(const QByteArray &bytes, QString &error);
    // Writes ESC, which leaves a message prompt, when the port is open.
    void leavePrompt();
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void takeUnsolicited(const at::Unsolicited &u);
    // Lines about what the phone sent: escaped, a repeated one said once
    // with its count.
    void logPhone(const QString &text);
    void flushPhoneLog();
    void finish(Outcome outcome, const QString &failure = {});
    void waitForExchange(int ms);
    // Lets what the phone sends pass until it has been quiet for quietMs
    // (at most capMs in all).
    void drainQuiet(int quietMs, int capMs);
    bool checkSilent();
    void lineControlFailed(const QStringList &what);

    QSerialPort m_port;
    QString m_modemDevice;
    bool m_hardwareFlow = true;
    bool m_managesControls = true;
    int m_replyTimeoutMs = 20000;
    int m_sendTimeoutMs = 60000;
    int m_wakeDrainMs = 200;
    bool m_checkOnOpen = false;
    int m_holds = 0; // holdPortOpen(true) not yet released
    bool m_silent = false;

    QByteArray m_received; // what the phone sent during the command in hand
    QString m_secret;      // shown as asterisks while it is in flight (the SIM PIN)

    static constexpr qsizetype kReceiveBufferBytes = 64 * 1024;
    static constexpr qsizetype kMaxUnsolicited = 100;
    static constexpr qsizetype kMaxDeliveries = 10000;
    at::Channel m_chat;
    Outcome m_cmdOutcome = Outcome::None; // of the command in hand, when the port decided it
    QString m_cmdFailure;
    bool m_quietRefusal = false; // a refusal of this command is no fault (wake)
    at::RepeatFilter m_phoneLog;
    QList<at::Unsolicited> m_deliveries;
    qint64 m_deliveriesDropped = 0;
    bool m_waiting = false;
    bool m_portLost = false;
    bool m_warnedNoWait = false;
    bool m_settingsLoaded = false;
    bool m_lineControlWarned = false;
    bool m_charsetsKnown = false;
    QString m_charsetsDevice;
    QStringList m_charsets;
    bool m_reportsRouted = false;
    int m_reportsDs = 0; // AT+CNMI <ds> the phone took (0: none asked)
    bool m_arrivalsAnnounced = false;
    bool m_arrivalsRefused = false;
    QList<int> m_sentReferences;

    Outcome m_lastOutcome = Outcome::None;
    SendEnd m_sendEnd = SendEnd::NotTried;
    std::function<bool()> m_commitGuard;
    // Writes a part's body after its prompt when the guard lets it; sets the
    // send's end from the outcome.
    bool commitBody(const QString &number, const QString &body, QString &reply);
    // Asks for the prompt of AT+CMGS; on failure, the send ends Refused or NotTried.
    bool promptFor(const QString &command);
    at::FinalResult m_lastFinal;
    QString m_lastFailure;
    int m_lastMr = -1;
    QStringList m_unsolicited;
};

} // namespace zarkel
