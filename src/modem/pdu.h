#pragma once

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
    // sent after the escape code 27. Throws Error on an empty c.
    static quint8 MapChar(const QString &c, bool &blnEscapeChar);
    static QString Bin(qint32 Value, qint32 digits = -1);
    static qint32 BinToDec(const QString &Value);
    static qint32 Power2(qint32 exponent);
};

} // namespace zarkel
