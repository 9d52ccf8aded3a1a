#pragma once

// Decoding of SMS-DELIVER and SMS-SUBMIT TPDUs as the phone lists them in PDU
// mode (3GPP TS 23.040 9.2, alphabets of TS 23.038). Plain data and functions;
// every malformed input ends in a zarkel::Error that names the field.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace zarkel::sms {

// TP first octet (TS 23.040 9.2.3).
namespace fo {
constexpr quint8 MtiMask = 0x03;          // TP-MTI
constexpr quint8 MtiDeliver = 0x00;       // SMS-DELIVER (service centre to phone)
constexpr quint8 MtiSubmit = 0x01;        // SMS-SUBMIT (phone to service centre)
constexpr quint8 MtiStatusReport = 0x02;  // SMS-STATUS-REPORT
constexpr quint8 NoMoreMessages = 0x04;   // TP-MMS (DELIVER): set = no more messages waiting
constexpr quint8 RejectDuplicates = 0x04; // TP-RD (SUBMIT)
constexpr quint8 LoopPrevention = 0x08;   // TP-LP (DELIVER)
constexpr quint8 VpfMask = 0x18;          // TP-VPF (SUBMIT)
constexpr quint8 VpfNone = 0x00;
constexpr quint8 VpfEnhanced = 0x08;
constexpr quint8 VpfRelative = 0x10;
constexpr quint8 VpfAbsolute = 0x18;
constexpr quint8 StatusReport = 0x20;   // TP-SRI (DELIVER) / TP-SRR (SUBMIT)
constexpr quint8 UserDataHeader = 0x40; // TP-UDHI
constexpr quint8 ReplyPath = 0x80;      // TP-RP
} // namespace fo

// Type-of-address octet (TS 23.040 9.1.2.5).
namespace toa {
constexpr quint8 TonMask = 0x70;
constexpr quint8 TonInternational = 0x10;
constexpr quint8 TonAlphanumeric = 0x50;
constexpr quint8 International = 0x91; // 145: international, ISDN plan
constexpr quint8 Unknown = 0x81;       // 129: unknown, ISDN plan
constexpr quint8 Alphanumeric = 0xD0;  // alphanumeric, 7-bit packed
} // namespace toa

// Information element identifiers of the user data header (TS 23.040 9.2.3.24).
namespace iei {
constexpr quint8 Concat8 = 0x00;  // concatenated message, 8-bit reference
constexpr quint8 Concat16 = 0x08; // concatenated message, 16-bit reference
} // namespace iei

enum class MessageType { Deliver, Submit, StatusReport };

enum class Alphabet { Gsm7, EightBit, Ucs2 };

struct Address {
    int length = 0;  // the length field: digits, or semi-octets when alphanumeric
    quint8 type = 0; // type of address octet
    QString number;  // digits with "+" in front for an international number; the text
                     // of an alphanumeric address
    bool alphanumeric() const { return (type & toa::TonMask) == toa::TonAlphanumeric; }
};

// TP-SCTS or an absolute validity period: local time of the service centre
// and its offset from UTC in quarters of an hour.
struct Timestamp {
    int year = 0; // four digits
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int zoneQuarters = 0;
    QString toString() const; // "2024-03-05 14:30:00 +08:00"
};

struct ValidityPeriod {
    enum class Format { None, Relative, Enhanced, Absolute };
    Format format = Format::None;
    quint8 relative = 0;      // TP-VP octet of the relative format
    QByteArray enhanced;      // the 7 octets of the enhanced format
    Timestamp absolute;       // the absolute format
    QString toString() const; // "none", "relative 167 (1 day)", ...
};

struct InformationElement {
    quint8 id = 0;
    QByteArray data;
};

struct Concatenation {
    int reference = 0; // 0-255 or 0-65535
    bool sixteenBit = false;
    int total = 0;    // number of parts
    int sequence = 0; // 1-based number of this part
};

struct DecodedPdu {
    Address smsc; // empty number when the field was absent or empty
    bool hasSmscField = false;
    quint8 firstOctet = 0;
    MessageType type = MessageType::Deliver;
    quint8 messageReference = 0; // TP-MR (SUBMIT)
    Address address;             // TP-OA (DELIVER) or TP-DA (SUBMIT)
    quint8 protocolId = 0;       // TP-PID
    quint8 dataCoding = 0;       // TP-DCS
    Alphabet alphabet = Alphabet::Gsm7;
    bool compressed = false;                    // TP-DCS says compressed; text is then left empty
    int messageClass = -1;                      // 0-3, -1 when the DCS gives none
    std::optional<Timestamp> serviceCentreTime; // TP-SCTS (DELIVER)
    ValidityPeriod validity;                    // TP-VP (SUBMIT)
    int userDataLength = 0;                     // TP-UDL: septets (7-bit) or octets
    QByteArray userData;                        // TP-UD as sent, header included
    QList<InformationElement> header;
    std::optional<Concatenation> concatenation;
    QByteArray payload; // the user data after the header (packed septets when 7-bit)
    // The user data after the header as units that parts join by: the
    // septet codes (one a byte) in 7-bit, the octets otherwise. A character
    // that the sending phone split across parts (an escape and its code, a
    // surrogate pair) comes out whole from the joined units.
    QByteArray units;
    QString text; // the message text; 8-bit data as upper-case hex

    // SMS-STATUS-REPORT (TS 23.040 9.2.2.3): messageReference is the TP-MR
    // of the message reported on, address its recipient (TP-RA),
    // serviceCentreTime when the centre took it, dischargeTime when it was
    // delivered or given up (TP-DT), status the TP-ST.
    std::optional<Timestamp> dischargeTime;
    quint8 status = 0;

    bool hasUserDataHeader() const { return firstOctet & fo::UserDataHeader; }
};

// Decodes a TPDU in hex (either case; blanks and line breaks around it are
// ignored). withSmsc: the hex begins with the service-centre field, as
// AT+CMGL and AT+CMGR list it in PDU mode. Throws Error naming the field that
// is missing or malformed.
DecodedPdu decodePdu(const QString &hex, bool withSmsc = true);

// What a TP-ST says (TS 23.040 9.2.3.15): delivered (0x00-0x1F), still
// being tried (0x20-0x3F), failed (0x40 and above).
enum class DeliveryOutcome { Delivered, Pending, Failed };
DeliveryOutcome deliveryOutcome(quint8 status);
// The same over octets already read from hex.
DecodedPdu decodePduOctets(const QByteArray &octets, bool withSmsc = true);

// Hex to octets; throws Error("bad hex at ...") on anything else.
QByteArray fromHex(const QString &hex);

// The characters of septets codes (GSM default alphabet with the extension
// table; an escape before a code the extension table lacks gives the default
// character, a lone escape a blank).
QString gsm7ToText(const QByteArray &codes);

// Unpacks count septets from packed octets, starting after fillBits bits.
// Throws Error when the octets are too few.
QByteArray unpackSeptets(const QByteArray &packed, int count, int fillBits = 0);

// The packed 7-bit user data of a received message, in hex, holding
// characters characters, as text. Upper-case hex digits only: any other
// character counts as four zero bits. When the hex holds fewer septets than
// characters, only the septets it holds are decoded.
// Example: DecodeUserData("E834", 2) == "hi".
QString DecodeUserData(const QString &hex, int characters);

// The text of units as DecodedPdu::units holds them: GSM 7-bit codes,
// UCS-2 octets (an odd last octet is left out) or 8-bit data (its hex).
QString unitsToText(Alphabet alphabet, const QByteArray &units);

// One part of a long message as the reader keeps it: its number, its units
// and their alphabet, or (hasUnits false: kept by a workstation that did not
// keep them) its text alone.
struct JoinPart {
    int number = 0;
    Alphabet alphabet = Alphabet::Gsm7;
    QByteArray units;
    QString text;
    bool hasUnits = true;
};

// The text of a long message of total parts from the parts that came (any
// order, duplicates: the first of a number counts): neighbouring parts of one
// alphabet are joined by their units and then decoded, so a character split
// across parts arrives whole; a part without units gives its text; a missing
// part gives "[part k of n missing]"; 8-bit data gives "8-bit data: " and
// its hex.
QString joinParts(const QList<JoinPart> &parts, int total);

// The decoded fields, one "name: value" line each, for people to read.
QString formatPdu(const DecodedPdu &pdu);

} // namespace zarkel::sms
