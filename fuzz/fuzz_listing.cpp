// The modem's side of the dialogue: the tokenizer over any byte stream cut
// anywhere, the final-result and unsolicited tables, and the +CMGS and
// +CMGL parsers over any text (text-mode bodies with "OK" or "ERROR" lines
// among the seeds), each PDU entry then through the decoder as the reader
// takes it.

#include "core/error.h"
#include "modem/atchannel.h"
#include "modem/smsdecode.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

using namespace zarkel::at;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte says where to cut the stream and whether a prompt is expected.
    const QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const qsizetype cut = input.isEmpty() ? 0 : data[0] % (input.size() + 1);

    Tokenizer t;
    t.setPromptExpected(data[0] & 0x80);
    QList<Token> tokens = t.feed(input.left(cut));
    tokens += t.feed(input.mid(cut));
    QByteArray raw;
    for (const Token &tok : tokens) {
        raw += tok.raw;
        if (tok.text.isEmpty() || !tok.raw.contains(tok.text))
            std::abort();
        (void)finalResult(tok.text);
        (void)isUnsolicited(tok.text, informationPrefix(tok.text));
        (void)parseCmgs(tok.text);
    }
    // The tokens' bytes are the stream as received, in order.
    if (!input.startsWith(raw))
        std::abort();

    const QString listing = QString::fromLatin1(input);
    for (const ListedMessage &m : parseCmglText(listing))
        if (m.index < 0 || !listing.contains(m.entry))
            std::abort();
    for (const ListedMessage &m : parseCmglPdu(listing)) {
        if (m.index < 0 || !listing.contains(m.entry))
            std::abort();
        // The reader decodes every entry; bad input may only give an Error.
        try {
            (void)zarkel::sms::decodePdu(m.body);
        } catch (const zarkel::Error &) {
        }
    }
    return 0;
}
