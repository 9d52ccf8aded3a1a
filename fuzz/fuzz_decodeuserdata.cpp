// DecodeUserData over arbitrary hex-ish text and character counts, and the
// septet unpacker it shares with the PDU decoder.

#include "core/error.h"
#include "modem/smsdecode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int characters = int(int16_t(uint16_t(data[0]) << 8 | data[1]));
    const QByteArray rest(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const QString text = zarkel::sms::DecodeUserData(QString::fromLatin1(rest), characters);
    if (text.size() > qMax(0, characters))
        std::abort();
    try {
        (void)zarkel::sms::gsm7ToText(
            zarkel::sms::unpackSeptets(rest, characters, size > 2 ? data[2] % 8 : 0));
    } catch (const zarkel::Error &) {
    }
    return 0;
}
