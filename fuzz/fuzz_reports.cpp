// Status reports as the phone hands them over: the input as a text-mode
// +CDS line and as the PDU after a "+CDS: <length>" through the chat layer.
// A report that parses has a reference and a status within an octet, and
// what the decoder makes of a PDU is only ever an Error; the outcome of any
// status is one of three.

#include "core/error.h"
#include "modem/atchannel.h"
#include "modem/smsdecode.h"

#include <cstdint>
#include <cstdlib>

using namespace zarkel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // In hex, a longer input would make a line the chat layer drops as
    // over-long, as it drops one from a phone.
    if (size == 0 || size > size_t(at::kMaxLineBytes / 2))
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto r = at::parseCdsText("+CDS: " + input)) {
        if (r->messageReference < 0 || r->messageReference > 255 || r->status < 0 ||
            r->status > 255)
            std::abort();
        (void)sms::deliveryOutcome(quint8(r->status));
    }
    at::Channel c;
    QList<at::Unsolicited> got;
    at::Channel::Events e;
    e.unsolicited = [&](const at::Unsolicited &u) { got.append(u); };
    c.setEvents(e);
    c.feed("\r\n+CDS: 25\r\n" + input.toHex() + "\r\n");
    if (got.size() != 1 || got[0].kind != at::UrcKind::StatusReport)
        std::abort();
    if (got[0].data != input.toHex())
        std::abort();
    try {
        const sms::DecodedPdu d = sms::decodePdu(QString::fromLatin1(got[0].data));
        (void)sms::deliveryOutcome(d.status);
        (void)sms::formatPdu(d);
    } catch (const Error &) {
    }
    return 0;
}
