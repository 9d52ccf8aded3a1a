// The chat layer over any byte stream: commands opened and given up at
// points the input chooses, unsolicited codes (+CDS/+CMT pairs among the
// seeds) interleaved with replies, over-long lines. What must hold: every
// routed code is in the registry and a data line follows only a code that
// announces one; a reply never holds an unsolicited code that announces
// data; no line kept is longer than the limit; the command's outcome comes
// once.

#include "modem/atchannel.h"

#include <cstdint>
#include <cstdlib>

using namespace zarkel::at;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    Channel c;
    int finished = 0;
    Channel::Events e;
    e.unsolicited = [](const Unsolicited &u) {
        const UrcDef *d = unsolicitedDef(u.line);
        if (!d || d->kind != u.kind)
            std::abort();
        if (!u.data.isEmpty() && !unsolicitedHasDataLine(u.line))
            std::abort();
        if (u.line.size() > kMaxLineBytes || u.data.size() > kMaxLineBytes)
            std::abort();
    };
    e.finished = [&] { ++finished; };
    c.setEvents(e);
    // Control octets (0xF0-0xF3) open a command of each kind or give it up;
    // everything else is what the phone sends. Long runs stand for long lines.
    QByteArray chunk;
    const auto flush = [&] {
        c.feed(chunk);
        chunk.clear();
    };
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        if (b >= 0xF0 && b <= 0xF3) {
            flush();
            if (c.open() && b != 0xF3)
                continue;
            finished = 0;
            if (b == 0xF0)
                c.begin("AT+CMGL=4", Channel::Expect::Final);
            else if (b == 0xF1)
                c.begin("AT+CMGS=25", Channel::Expect::Prompt);
            else if (b == 0xF2)
                c.begin("0011000C91\x1a", Channel::Expect::Submit);
            else
                c.giveUp();
        } else if (b == 0xF4 && i + 1 < size) {
            chunk += QByteArray(int(data[++i]) * 64, 'x');
        } else {
            chunk += char(b);
        }
        if (finished > 1)
            std::abort();
    }
    flush();
    if (finished > 1)
        std::abort();
    if (c.outcome() != Channel::Outcome::None) {
        // Lines of the reply, the data line after a listing header aside.
        bool data = false;
        for (const QByteArray &line : QByteArray(c.reply()).replace('\r', '\n').split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.isEmpty())
                continue;
            if (!data && (l.startsWith("+CDS:") || l.startsWith("+CMT:") || l.startsWith("+CBM:")))
                std::abort();
            data = !data && (l.startsWith("+CMGL:") || l.startsWith("+CMGR:"));
        }
    }
    if (c.reply().size() > kMaxReplyBytes + kMaxLineBytes + 2)
        std::abort();
    return 0;
}
