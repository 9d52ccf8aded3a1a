// Encoder round trip: any text (UTF-16 from the input) is cut as dispatch
// cuts it, every part encodes to a PDU within its message, and the parts
// decode to exactly what the phone should show: gsmShownText of the text in
// 7-bit, the composed text itself in UCS-2.

#include "core/error.h"
#include "modem/pdu.h"
#include "modem/smsdecode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool allowUcs2 = data[0] & 1;
    QString text;
    for (size_t i = 1; i + 1 < size; i += 2)
        text.append(QChar(char16_t(data[i] | data[i + 1] << 8)));
    bool escape = false;
    if (!text.isEmpty())
        (void)zarkel::PDU::MapChar(text, escape);
    const zarkel::MessageParts cut = zarkel::cutMessage(text, 1, allowUcs2);
    if (cut.parts.size() > 255)
        return 0;
    zarkel::PDU pdu;
    pdu.UseUCS2 = allowUcs2;
    pdu.MsgUCS2 = cut.ucs2;
    pdu.TotalMsgs = cut.concatenated ? qint16(cut.parts.size()) : 0;
    pdu.msgRef = 3;
    pdu.msgRef2 = 4;
    QString received;
    for (qsizetype i = 0; i < cut.parts.size(); ++i) {
        pdu.MsgNum = qint16(i + 1);
        qint16 length = 0;
        const QString hex =
            pdu.EncodePDU(cut.parts[i], QStringLiteral("+639171234567"), QString(), length);
        if (length * 2 + 2 != hex.size())
            std::abort();
        const zarkel::sms::DecodedPdu decoded = zarkel::sms::decodePdu(hex);
        if ((decoded.alphabet == zarkel::sms::Alphabet::Ucs2) != cut.ucs2)
            std::abort();
        if (!cut.ucs2 && decoded.userDataLength !=
                             zarkel::gsmSeptetCount(cut.parts[i]) + (pdu.TotalMsgs ? 8 : 0))
            std::abort();
        received += decoded.text;
    }
    const QString composed = zarkel::composedText(text);
    QString expected = cut.ucs2 ? composed : zarkel::gsmShownText(composed);
    if (cut.ucs2) {
        // A lone surrogate goes as U+FFFD.
        for (qsizetype i = 0; i < expected.size(); ++i) {
            if (expected[i].isHighSurrogate() && i + 1 < expected.size() &&
                expected[i + 1].isLowSurrogate())
                ++i;
            else if (expected[i].isSurrogate())
                expected[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    if (received != expected)
        std::abort();
    return 0;
}
