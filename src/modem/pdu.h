#pragma once

#include <QByteArray>
#include <QString>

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
QString gsmShownText(const QString &text);

} // namespace zarkel
