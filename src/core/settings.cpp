/*
 * Converts setting texts into the numbers and times the program works with. Most of the functions
 * answer unusable text with a fallback value or the text itself, while wholeNumber throws, so the
 * choice of function decides what a bad setting does.
 */
#include "core/settings.h"

#include "core/error.h"

#include <QRegularExpression>
#include <QTime>
#include <cmath>

namespace zarkel::settings {

double leadingNumericValue(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const double v = m.captured(1).toDouble(&ok);
    // "1e999" matches the pattern but is too large for a double, so it gives 0.
    return ok ? v : 0;
}

QString leadingNumericText(const QString &text)
{
    return QString::number(leadingNumericValue(text), 'g', 15);
}

bool isNumber(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*[+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?\\s*$"));
    return re.match(text).hasMatch();
}

qint16 modemWaitForOk(const QString &text, bool *fellBack)
{
    if (fellBack)
        *fellBack = false;
    if (isNumber(text)) {
        const double r = std::nearbyint(text.trimmed().toDouble());
        if (r >= -32768 && r <= 32767)
            return qint16(r);
    }
    if (fellBack)
        *fellBack = true;
    return 1;
}

qint16 wholeNumber(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || text.trimmed().isEmpty() || !std::isfinite(v))
        throw Error(QStringLiteral("Type mismatch"));
    const double r = std::nearbyint(v); // default rounding: half to even
    // Checked after rounding: 32767.4 becomes 32767 and passes, 32767.5 becomes 32768 and
    // overflows.
    if (r < -32768 || r > 32767)
        throw Error(QStringLiteral("Overflow"));
    return qint16(r);
}

qint16 msgMaxLenFor(qint16 usePdu)
{
    return usePdu == 1 ? 159 : 110;
}

QString normaliseTimeOfDay(const QString &text)
{
    const QString t = text.trimmed();
    static const char *const formats[] = {"h:mm:ss AP", "h:mm AP", "h AP",    "h:mm:ssAP",
                                          "h:mmAP",     "hAP",     "H:mm:ss", "H:mm"};
    for (const char *f : formats) {
        // Upper case lets "8 pm" match "h AP" and come back as "8:00:00 PM".
        const QTime time = QTime::fromString(t.toUpper(), QLatin1String(f));
        if (time.isValid())
            return time.toString(QStringLiteral("h:mm:ss AP"));
    }
    return text;
}

double fixedPoint4(double value)
{
    // 1.23456 goes through 12345.6 and 12346 to 1.2346.
    return std::round(value * 10000.0) / 10000.0;
}

} // namespace zarkel::settings
