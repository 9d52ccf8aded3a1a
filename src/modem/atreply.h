#pragma once

// The grammar of the phone's replies: final result codes (ITU-T V.250 5.7,
// 3GPP TS 27.005 3.2.5, TS 27.007 9.2) and one parser per reply the module
// reads. Pure code: no port, no event loop. The tokenizer and the registry
// of unsolicited codes are the chat layer's (atchannel.h).

#include "modem/smsdecode.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace zarkel::at {

// Final result codes end a command; everything else is information text or
// an unsolicited result code.
struct FinalResult {
    enum class Kind {
        None,
        Ok,
        Connect,
        Error,
        CmsError,
        CmeError,
        NoCarrier,
        Busy,
        NoAnswer,
        NoDialtone
    };
    Kind kind = Kind::None;
    int code = -1; // n of "+CMS ERROR: n" / "+CME ERROR: n" (-1 when it is a text)

    bool isFinal() const { return kind != Kind::None; }
    bool isSuccess() const { return kind == Kind::Ok || kind == Kind::Connect; }
};

// Grammar (V.250, TS 27.005 3.2.5, TS 27.007 9.2):
//   OK | CONNECT [<text>] | ERROR | NO CARRIER | BUSY | NO ANSWER | NO DIALTONE
//   +CMS ERROR: <err> | +CME ERROR: <err>     (<err> a number or a text)
FinalResult finalResult(const QByteArray &line);

// "+CMGL:" for "AT+CMGL=4", "+CPMS:" for "at+cpms=..."; empty for basic commands.
QByteArray informationPrefix(const QByteArray &command);

// +CMGS: <mr>[,<scts>|<ackpdu>]                       (TS 27.005 3.5.1, 4.3)
std::optional<int> parseCmgs(const QByteArray &line);

// The character sets of a reply to AT+CSCS=? (TS 27.007 5.5), upper case:
//   +CSCS: ("IRA","GSM","UCS2")
// Empty when the reply has no such line.
QStringList parseCscsTest(const QByteArray &reply);

// The parameters of a reply to AT+CSMP? (TS 27.005 3.3.2) as written, quotes
// kept, so they can be given back: +CSMP: <fo>,<vp>,<pid>,<dcs>. Empty when
// the reply has no such line.
QStringList parseCsmp(const QByteArray &reply);

// A status report in text mode (TS 27.005 3.4.1, +CNMI <ds> 1, AT+CMGF=1):
//   +CDS: <fo>,<mr>,[<ra>],[<tora>],<scts>,<dt>,<st>
// <scts> and <dt> as "yy/MM/dd,hh:mm:ss+zz". Nothing when the line does not
// follow the grammar.
struct TextStatusReport {
    int firstOctet = 0;
    int messageReference = 0;
    QString recipient;
    QString serviceCentreTime; // as written, without quotes
    QString dischargeTime;
    int status = 0;
};
std::optional<TextStatusReport> parseCdsText(const QByteArray &line);

// A time as text mode writes it, "yy/MM/dd,hh:mm:ss+zz" (the zone in quarters
// of an hour, optional; the year in this century). Nothing when it is not one.
std::optional<sms::Timestamp> textTimestamp(const QString &text);

// One message of a +CMGL listing.
struct ListedMessage {
    int index = 0;
    QString stat;      // "REC UNREAD" ..., or the number 0..4 in PDU mode
    QString address;   // text mode: <oa>/<da>
    QString alpha;     // <alpha>, often empty
    QString timestamp; // text mode: <scts> as the phone wrote it
    int length = -1;   // PDU mode: <length>, octets after the service-centre field
    QString body;      // text mode: the message text; PDU mode: the PDU in hex
    QString entry;     // the listing text of this message from after "+CMGL: " to before the next
};

// Text mode (TS 27.005 3.4.2):
//   +CMGL: <index>,<stat>,<oa/da>,[<alpha>],[<scts>][,<tooa/toda>,<length>]<CR><LF><data>
//   [<CR><LF>+CMGL: ...]
// <data> runs to the next "+CMGL: " line or the final result code; its own
// line breaks stay. Lines before the first header and the final code are not
// part of any message. A header that does not follow the grammar gives an
// entry with index 0.
QList<ListedMessage> parseCmglText(const QString &listing);

// PDU mode (TS 27.005 4.1):
//   +CMGL: <index>,<stat>,[<alpha>],<length><CR><LF><pdu>
//   (also without the empty <alpha>: +CMGL: <index>,<stat>,<length>)
//   [<CR><LF>+CMGL: ...]
QList<ListedMessage> parseCmglPdu(const QString &listing);

} // namespace zarkel::at
