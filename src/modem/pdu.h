#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zarkel {

// SMS-SUBMIT encoder (3GPP TS 23.040 9.2.2.2, GSM 7-bit default alphabet of
// TS 23.038). The module keeps one instance: dispatch sets the concatenation
// values before each part, the modem connection encodes with EncodePDU.
class PDU {
public:
    // Concatenation values of the part being encoded (TotalMsgs <= 0: no header).
    qint16 TotalMsgs = 0;
    qint16 MsgNum = 0;
    qint16 msgRef = 0;
    qint16 msgRef2 = 0;
    // A text with a character that neither the alphabet nor the
    // transliteration carries goes in UCS-2 (data coding scheme 8): at most
    // 70 units, 67 next to the header. Off: such characters go as "?".
    bool UseUCS2 = true;
    // Every part of this message goes in UCS-2 (set with TotalMsgs by whoever
    // cut it, so that a part without such characters keeps the coding and
    // the header of the others). The parts of a UCS-2 message carry the
    // concatenation element with an 8-bit reference ((msgRef * 16 + msgRef2)
    // mod 256), which leaves room for 67 units.
    bool MsgUCS2 = false;
    // Ask the network for a status report on the message (TP-SRR).
    bool StatusReport = false;

    // The reference the parts' concatenation element carries: 8-bit
    // ((msgRef * 16 + msgRef2) mod 256) in a UCS-2 part, else 16-bit
    // (msgRef * 256 + msgRef2). Throws Error when msgRef or msgRef2 does not
    // fit an octet.
    int reference(bool ucs2) const;

    // The whole PDU in upper-case hex, starting with the (empty) service-centre
    // field; intActualPDULength gets the octet count that follows "AT+CMGS=".
    // strSMSCAddress and blnIncludeSMSC are accepted and not used.
    QString EncodePDU(const QString &strUserData, const QString &strDestinationAddress,
                      const QString &strSMSCAddress, qint16 &intActualPDULength,
                      bool blnIncludeSMSC = true) const;

    // GSM code of the first character of c; blnEscapeChar tells whether it is
    // sent after the escape code 27. Characters outside the alphabet are
    // transliterated (accented letters to their base letter, typographic
    // quotes and dashes to ASCII) or become "?"; the table is in pdu.cpp.
    // Throws Error on an empty c.
    static quint8 MapChar(const QString &c, bool &blnEscapeChar);
    // Value in binary digits: the shortest form when digits < 0, else the
    // last digits digits of the 32-digit form.
    static QString Bin(qint32 Value, qint32 digits = -1);
    // A text of "0" and "1" digits, most significant first, as a 32-bit
    // pattern. Throws Error on any other character.
    static qint32 BinToDec(const QString &Value);
    // 2 to the power exponent for 0 to 31 (31 gives the top bit only).
    // Throws Error for any other exponent.
    static qint32 Power2(qint32 exponent);
};

// The text in Unicode composed form (NFC), as it is cut and encoded: a letter
// followed by a combining accent becomes the one accented letter.
QString composedText(const QString &text);
// The text as UCS-2 units, as a message carries them: a lone surrogate
// becomes U+FFFD.
QString ucs2Units(const QString &text);

// Limits of one message in the 7-bit alphabet, in septets.
constexpr int kSeptetsWhole = 160;    // a message sent whole
constexpr int kSeptetsPduPart = 152;  // a PDU part next to the concatenation header
constexpr int kSeptetsTextPart = 158; // a text-mode part (the phone adds no header)
// The same in UCS-2, in UTF-16 units.
constexpr int kUcs2Whole = 70; // a message sent whole (and a text-mode part)
constexpr int kUcs2Part = 67;  // a PDU part next to the concatenation header

// True when the text has a character that neither the GSM alphabet nor the
// transliteration carries (it would go as "?"; control characters and
// broken surrogates do not count: they go as "?" in any case); lacking gets those
// characters, each once, separated by blanks.
bool gsmLacks(const QString &text, QString *lacking = nullptr);

// How a message is cut into parts for the phone: the one routine that
// dispatch, the modem window's send and `zarkel pdu encode` use.
struct MessageParts {
    QStringList parts;         // the composed text of each part, in order; never empty
    bool concatenated = false; // PDU mode with more than one part: each carries the header
    bool ucs2 = false;         // cut for UCS-2 (the text has characters GSM lacks)
};

// Cuts text for the mode usePdu (1 PDU, 0 text mode). The text is composed
// first. A text of up to 160 septets goes whole; a longer one is cut into
// parts of at most 152 septets (PDU mode, with the concatenation header) or
// 158 septets (text mode). With allowUcs2 a text that gsmLacks goes in UCS-2:
// whole up to 70 UTF-16 units, else parts of 67 (PDU mode) or 70 (text
// mode). No cut falls inside a character: a surrogate pair, a letter and its
// combining marks, or an escaped character stay in one part. Any other
// usePdu sends the text whole.
MessageParts cutMessage(const QString &text, qint16 usePdu, bool allowUcs2 = true);

// The GSM default-alphabet codes that EncodePDU packs for text, in order: an
// escape character gives two codes (27 and its extension code). The text is
// taken in Unicode composed form; characters outside the alphabet are
// transliterated as described with MapChar.
QByteArray gsmCodes(const QString &text);

// Number of septets text takes in the 7-bit alphabet (escape characters count
// two), the figure that must stay within 160 for one message part (152 next
// to the concatenation header).
int gsmSeptetCount(const QString &text);

// The text as the phone will show it once it has been through the map.
// A combining mark that has no composed form with its letter is left out.
QString gsmShownText(const QString &text);

} // namespace zarkel
