/*
 * Turns numbers and dates into the fixed strings of the hospital notices and reads such strings
 * and table values back. Most functions stand alone; billSummaryText joins two of them, formatting
 * with amountText and then judging the formatted text through amountValue. Text that cannot be
 * read gives a neutral result, 0 or an invalid date, while roundHalfEven32 throws when its result
 * does not fit.
 */
#include "notices/noticetext.h"

#include "core/error.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zarkel::notices {

QString amountText(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    // printf rounds the exact binary value; an exact tie goes to the even
    // digit under the default rounding mode.
    char buf[400];
    // The largest double has 309 digits before the point, so with sign, point, decimals and the
    // closing zero it still fits the buffer.
    std::snprintf(buf, sizeof buf, "%.2f", value);
    QString s = QString::fromLatin1(buf);
    bool negative = s.startsWith(QLatin1Char('-'));
    if (negative)
        s.remove(0, 1);
    // Tested after rounding, because -0.001 is below zero yet prints as "-0.00".
    if (s == QLatin1String("0.00"))
        negative = false;
    const qsizetype point = s.indexOf(QLatin1Char('.'));
    QString whole = s.left(point);
    const QString cents = s.mid(point);
    // Working from the right keeps the remaining positions valid: "1234567" gets a comma at 4,
    // then at 1. Stopping at 0 keeps "123" from starting with a comma.
    for (qsizetype i = whole.size() - 3; i > 0; i -= 3)
        whole.insert(i, QLatin1Char(','));
    return (negative ? QStringLiteral("-") : QString()) + whole + cents;
}

double amountValue(const QString &text)
{
    QString t = text.trimmed();
    t.remove(QLatin1Char(','));
    if (t.isEmpty())
        return 0;
    bool ok = false;
    const double v = t.toDouble(&ok);
    // Unreadable text and a true zero give the same result, so a caller cannot tell them apart.
    return ok ? v : 0;
}

QString billSummaryText(const std::optional<double> &bill, const std::optional<double> &fees,
                        const std::optional<double> &payments)
{
    const QString billText = bill ? amountText(*bill) : QString();
    // The formatted text decides, so a bill of 0.004, written "0.00", counts as no bill.
    if (amountValue(billText) == 0)
        return {};
    // A missing value leaves its label with nothing behind it: "MedFee ; Payments ".
    const QString feesText = fees ? amountText(*fees) : QString();
    const QString paymentsText = payments ? amountText(std::fabs(*payments)) : QString();
    return QStringLiteral("Current ") + QStringLiteral("Bill") + QLatin1Char(' ') + billText +
           QStringLiteral("; ") + QStringLiteral("MedFee") + QLatin1Char(' ') + feesText +
           QStringLiteral("; ") + QStringLiteral("Payments") + QLatin1Char(' ') + paymentsText;
}

QString billDay(const QDate &day)
{
    return day.toString(QStringLiteral("M/d/yy"));
}

QString dayMarker(const QDate &day)
{
    return day.toString(QStringLiteral("MM/dd/yyyy"));
}

QString plainNumber(double value)
{
    // Negative zero also compares equal to 0 and so loses its sign.
    if (value == 0)
        return QStringLiteral("0");
    // Fifteen significant digits hide binary residue: 0.1 + 0.2 gives "0.3".
    return QString::number(value, 'g', 15);
}

qint32 roundHalfEven32(double value)
{
    const double r = std::nearbyint(value);
    // The range must be checked before the cast, which is undefined for a value that does not fit.
    // 2147483647.4 rounds into range, 2147483647.5 rounds up and throws.
    if (!std::isfinite(r) || r < double(std::numeric_limits<qint32>::min()) ||
        r > double(std::numeric_limits<qint32>::max()))
        throw Error(QStringLiteral("Overflow"));
    return qint32(r);
}

QString trimBlanks(const QString &text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text.at(from) == QLatin1Char(' '))
        ++from;
    // For a text of blanks alone, from has already reached to, so this loop stops at once and the
    // result is empty.
    while (to > from && text.at(to - 1) == QLatin1Char(' '))
        --to;
    return text.mid(from, to - from);
}

bool isNumericText(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^\\s*[+-]?(?:\\d+\\.?\\d*|\\.\\d+)\\s*$"));
    return re.match(text).hasMatch();
}

bool isBillNumber(const QString &number)
{
    // The beginnings are compared with the text as given: a leading blank passes the numeric test
    // but fails here.
    return isNumericText(number) && !number.contains(QLatin1Char('-')) &&
           (number.startsWith(QLatin1String("+63")) || number.startsWith(QLatin1String("09")) ||
            number.startsWith(QLatin1Char('9')));
}

QDateTime dateTimeValue(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.metaType().id()) {
    case QMetaType::QDateTime:
        return value.toDateTime();
    case QMetaType::QDate:
        return QDateTime(value.toDate(), QTime(0, 0));
    default:
        break;
    }
    const QString t = value.toString().trimmed();
    static const char *const formats[] = {"yyyy-MM-dd HH:mm:ss",     "yyyy-MM-ddTHH:mm:ss",
                                          "yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-ddTHH:mm:ss.zzz",
                                          "yyyy-MM-dd HH:mm",        "yyyy-MM-dd"};
    // A format must fit the whole text, so "2026-03-07" falls through to the last one and reads as
    // midnight.
    for (const char *f : formats) {
        const QDateTime dt = QLocale::c().toDateTime(t, QLatin1String(f));
        if (dt.isValid())
            return dt;
    }
    return {};
}

} // namespace zarkel::notices
