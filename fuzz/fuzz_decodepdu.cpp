// decodePdu over arbitrary input: as raw octets (with and without the
// service-centre field) and as hex text. Only zarkel::Error may come out.

#include "core/error.h"
#include "modem/smsdecode.h"

#include <cstddef>
#include <cstdint>

namespace {

void decode(const QByteArray &octets, bool withSmsc)
{
    try {
        const zarkel::sms::DecodedPdu pdu = zarkel::sms::decodePduOctets(octets, withSmsc);
        (void)zarkel::sms::formatPdu(pdu);
    } catch (const zarkel::Error &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray octets(reinterpret_cast<const char *>(data), qsizetype(size));
    decode(octets, true);
    decode(octets, false);
    try {
        const zarkel::sms::DecodedPdu pdu = zarkel::sms::decodePdu(QString::fromLatin1(octets));
        (void)zarkel::sms::formatPdu(pdu);
    } catch (const zarkel::Error &) {
    }
    return 0;
}
