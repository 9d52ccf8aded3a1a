/*
 * Decides whether a recipient's number and a text's length are acceptable, and reduces a number to
 * a key for comparing phones. The two problem functions wrap the plain tests and return an empty
 * string for acceptance, otherwise a sentence without a final stop that queueing extends before
 * throwing it. No state is kept, so calls may come in any order.
 */
#include "queue/numbercheck.h"

#include "modem/pdu.h"

#include <algorithm>

namespace zarkel::numbercheck {

bool isPhoneNumber(const QString &number)
{
    const QStringView digits =
        number.startsWith(QLatin1Char('+')) ? QStringView(number).mid(1) : QStringView(number);
    if (digits.size() < kMinDigits || digits.size() > kMaxDigits)
        return false;
    // Compared with '0' to '9' because QChar::isDigit() would also accept digits of other scripts.
    return std::all_of(digits.begin(), digits.end(),
                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

QString numberProblem(const QString &number)
{
    if (isPhoneNumber(number))
        return {};
    // Shown on one line, whatever the number holds.
    QString shown = number.left(60);
    for (QChar &c : shown)
        if (c.category() == QChar::Other_Control)
            c = QChar(0xFFFD);
    if (number.size() > 60)
        shown += QStringLiteral("...");
    return QStringLiteral("The number \"%1\" is not a phone number: a phone takes %2 to %3 digits, "
                          "with an optional leading \"+\", and nothing else")
        .arg(shown)
        .arg(kMinDigits)
        .arg(kMaxDigits);
}

// At 67 characters a part, 160 characters need at most 3 parts, far below kMaxParts, so one cut
// settles it.
int partsNeeded(const QString &text)
{
    // A part holds at least 67 characters (UCS-2 with the concatenation
    // header), so a short text needs no cutting to tell.
    if (text.size() <= 160)
        return int(cutMessage(text, 1, true).parts.size());
    return int(
        std::max(cutMessage(text, 0, true).parts.size(), cutMessage(text, 1, true).parts.size()));
}

QString lengthProblem(const QString &text)
{
    const int parts = partsNeeded(text);
    if (parts <= kMaxParts)
        return {};
    return QStringLiteral("The message is too long: it needs %1 parts, and one long message can "
                          "have at most %2")
        .arg(parts)
        .arg(kMaxParts);
}

QString phoneKey(const QString &number)
{
    QString digits;
    for (const QChar c : number)
        if (c.isDigit())
            digits += c;
    // With fewer than ten digits all are kept; without any, the key is empty.
    return digits.right(10);
}

} // namespace zarkel::numbercheck
