#pragma once

// The chat layer of the AT dialogue: the received bytes cut into lines (each
// bounded), the registry of unsolicited result codes (some of which announce
// a line of data that follows them), and one command at a time with its
// echo, information lines and final result. Unsolicited results are routed
// whether or not a command is open; a code that announces a data line takes
// the next line with it wherever it comes. Pure code: no port, no event
// loop, no log (what it would say goes to its events).

#include "modem/atreply.h"

#include <QByteArray>
#include <QList>
#include <functional>
#include <optional>

namespace zarkel::at {

// The longest line taken from the phone. The longest real reply line is a
// PDU of 176 octets (352 hex digits) or a text-mode message in UCS-2 hex
// (640 digits); a few kilobytes leave room for any phone's information text.
constexpr qsizetype kMaxLineBytes = 4096;
// The longest reply of one command (a listing of a full message store is a
// few hundred kilobytes).
constexpr qsizetype kMaxReplyBytes = 4 * 1024 * 1024;

struct Token {
    enum class Kind { Line, Prompt, Overlong };
    Kind kind = Kind::Line;
    QByteArray text; // the line without its terminator, or "> "; empty for Overlong
    QByteArray raw;  // the bytes as received since the previous token, this one's included
};

// Cuts the byte stream into tokens. A line ends at CR or LF; empty lines give
// no token (their bytes lead the next token's raw). The prompt is recognised
// only while one is expected, so that a line that begins with "> " stays a line.
// A line that grows past the limit gives one Overlong token at once; the rest
// of it, up to its line end, is dropped unkept.
class Tokenizer {
public:
    explicit Tokenizer(qsizetype maxLine = kMaxLineBytes) : m_max(maxLine) {}
    void setPromptExpected(bool expected) { m_promptExpected = expected; }
    QList<Token> feed(const QByteArray &bytes);
    // Forgets everything half received, an over-long line being dropped
    // among it (the port was reopened).
    void reset();
    // Forgets the line not yet ended; an over-long line being dropped is
    // still dropped up to its line end.
    void dropPartial();
    // Bytes of the line not yet ended.
    QByteArray pendingLine() const { return m_line; }
    // Bytes dropped as parts of over-long lines, in all.
    qint64 droppedBytes() const { return m_dropped; }

private:
    QByteArray m_raw;
    QByteArray m_line;
    qsizetype m_max;
    bool m_promptExpected = false;
    bool m_discarding = false;
    qint64 m_dropped = 0;
};

// The registry of unsolicited result codes (TS 27.005 3.4.1, 3.4.2, TS
// 27.007, and what common modems send on their own).
enum class UrcKind {
    Arrival,      // +CMTI: a message stored on the phone
    StoredReport, // +CDSI: a status report stored on the phone
    StatusReport, // +CDS: a status report handed over (PDU line, or fields in text mode)
    Delivery,     // +CMT: a message handed over, not stored (its PDU or text follows)
    Broadcast,    // +CBM: a cell broadcast handed over (its PDU or text follows)
    Other         // registration, ring, indicators, start-up ...
};

struct UrcDef {
    const char *prefix;
    UrcKind kind;
    // Whether a data line follows: Always (+CMT, +CBM), or in PDU form only
    // (+CDS: <length>; in text mode its fields carry the report).
    enum class Data { None, Always, PduForm } data;
};

// The registry entry of an unsolicited line; null when it is none.
// expectedPrefix is the information prefix of the command in progress
// ("+CPMS:" for AT+CPMS=...): a line that carries it answers the command even
// if it could be unsolicited.
const UrcDef *unsolicitedDef(const QByteArray &line, const QByteArray &expectedPrefix = {});
bool isUnsolicited(const QByteArray &line, const QByteArray &expectedPrefix = {});
// Whether this unsolicited line announces a data line (its PDU or text).
bool unsolicitedHasDataLine(const QByteArray &line);
// Whether the header is in PDU form: "+CDS: 25", "+CMT: ,25", "+CMT: "alpha",25".
bool pduFormHeader(const QByteArray &line);

struct Unsolicited {
    UrcKind kind = UrcKind::Other;
    QByteArray line;  // the result code line
    QByteArray data;  // the line that followed it, when it announces one
    bool pdu = false; // data is a PDU in hex (else text, or nothing)
};

class Channel {
public:
    enum class Expect { Final, Prompt, Submit };
    enum class Outcome { None, Ok, Failed };

    struct Events {
        std::function<void(const Unsolicited &)> unsolicited;
        // A line longer than the limit was dropped (bytes: the limit; the
        // rest of that line goes unseen).
        std::function<void()> overlong;
        // A data line was announced but what came was no PDU: the code is
        // routed without it, and the line taken as it is.
        std::function<void(const QByteArray &line)> announcedWithoutData;
        // The open command has its outcome.
        std::function<void()> finished;
    };
    void setEvents(Events events) { m_events = std::move(events); }

    // A command was written (written: its bytes, for the echo); what ends it.
    void begin(const QByteArray &written, Expect expect);
    // The command is given up (time-out, port lost): lines that come later
    // are a late reply, not its answer.
    void giveUp() { m_x.active = false; }
    // The port was (re)opened: nothing half-received belongs to anybody.
    void reset();
    void feed(const QByteArray &bytes);

    bool open() const { return m_x.active && m_x.outcome == Outcome::None; }
    Outcome outcome() const { return m_x.outcome; }
    const QByteArray &reply() const { return m_x.reply; }
    FinalResult final() const { return m_x.final; }
    QString failure() const { return m_x.failure; }
    std::optional<int> messageReference() const { return m_x.mr; }
    qint64 droppedBytes() const { return m_tokenizer.droppedBytes(); }

private:
    struct Exchange {
        bool active = false;
        Expect expect = Expect::Final;
        QList<QByteArray> echo; // lines of the echo still expected
        QByteArray prefix;      // information prefix of the command
        bool sawResponse = false;
        bool dataLineNext = false; // a +CMGL:/+CMGR: header was the last line
        std::optional<int> mr;
        QByteArray reply;
        Outcome outcome = Outcome::None;
        FinalResult final;
        QString failure;
    };
    void take(const Token &t);
    void takeLine(const Token &t);
    void route(Unsolicited u);
    void finish(Outcome outcome, const QString &failure = {});

    Tokenizer m_tokenizer;
    Exchange m_x;
    std::optional<Unsolicited> m_pending; // a code whose data line is next
    Events m_events;
};

// Text from the phone made safe for the log: control characters other than
// line breaks and tabs (a terminal's escapes among them) written as \xHH,
// and cut to at most maxChars characters with a note of what was left out.
QString forLog(const QString &text, qsizetype maxChars = 16384);

// Collapses a line logged over and over: the first is logged, the repeats
// are counted and said in one line when another line comes (or flush()).
class RepeatFilter {
public:
    // The lines to log now for line (none while it repeats).
    QStringList take(const QString &line);
    QStringList flush();

private:
    QString m_last;
    qint64 m_repeats = 0;
};

} // namespace zarkel::at
