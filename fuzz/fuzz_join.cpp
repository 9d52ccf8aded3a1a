// Joining the parts of a long message by their units: any GSM codes or
// UCS-2 octets cut at any points into parts (the input chooses them) join
// to exactly the text of the whole; parts given in any order, twice, or
// missing never crash and give a marker for each missing part.

#include "modem/smsdecode.h"

#include <cstdint>
#include <cstdlib>

using namespace zarkel::sms;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const bool ucs2 = data[0] & 1;
    const int cuts = 1 + data[1] % 8;
    QByteArray units(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    if (!ucs2)
        for (char &c : units)
            c = char(c & 0x7F);
    else if (units.size() % 2)
        units.chop(1);
    const Alphabet a = ucs2 ? Alphabet::Ucs2 : Alphabet::Gsm7;

    // Cut points from the units themselves; UCS-2 cuts fall between octet pairs.
    QList<JoinPart> parts;
    qsizetype at = 0;
    for (int k = 1; k <= cuts; ++k) {
        qsizetype len = k == cuts ? units.size() - at
                                  : (units.isEmpty() ? 0 : quint8(units.at(k % units.size())));
        len = std::min(len, units.size() - at);
        if (ucs2)
            len &= ~qsizetype(1);
        parts.append({k, a, units.mid(at, len), {}, true});
        at += len;
    }
    // Given last first; an empty part joins like any other.
    QList<JoinPart> given;
    for (qsizetype i = parts.size() - 1; i >= 0; --i)
        given.append(parts.at(i));
    if (joinParts(given, cuts) != unitsToText(a, units))
        std::abort();
    // Duplicates and a missing part.
    given.append(parts.first());
    given.removeIf([&](const JoinPart &p) { return p.number == cuts && cuts > 1; });
    const QString partial = joinParts(given, cuts);
    if (cuts > 1 && !partial.endsWith(QStringLiteral("[part %1 of %1 missing]").arg(cuts)))
        std::abort();
    (void)joinParts(given, 0);
    return 0;
}
