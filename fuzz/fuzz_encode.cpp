// Encoder round trip: any text (UTF-16 from the input) that fits one message
// encodes to a PDU that decodes to exactly what gsmShownText promises.

#include "core/error.h"
#include "modem/pdu.h"
#include "modem/smsdecode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text.append(QChar(char16_t(data[i] | data[i + 1] << 8)));
    bool escape = false;
    if (!text.isEmpty())
        (void)zarkel::PDU::MapChar(text, escape);
    const int septets = zarkel::gsmSeptetCount(text);
    if (septets > 152)
        return 0;
    zarkel::PDU pdu;
    pdu.TotalMsgs = size % 2 ? 2 : 0;
    pdu.MsgNum = 1;
    pdu.msgRef = 3;
    pdu.msgRef2 = 4;
    qint16 length = 0;
    const QString hex = pdu.EncodePDU(text, QStringLiteral("+639171234567"), QString(), length);
    if (length * 2 + 2 != hex.size())
        std::abort();
    const zarkel::sms::DecodedPdu decoded = zarkel::sms::decodePdu(hex);
    if (decoded.text != zarkel::gsmShownText(text))
        std::abort();
    if (decoded.userDataLength != septets + (pdu.TotalMsgs ? 8 : 0))
        std::abort();
    return 0;
}
