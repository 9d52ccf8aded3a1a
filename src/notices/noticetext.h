#pragma once

// The fixed text forms of the hospital notices: amounts, the bill day, the
// day marker of the Auto-SMS schedule, the plain text of a number, dates read
// from the host's tables, and the mobile-number test of bill notices.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <optional>

namespace zarkel::notices {

// An amount in the form "###,###,##0.00": comma thousands separators, at
// least one digit before the point, two decimals. The value is rounded to the
// cent from its exact binary value, an exact half going to the even cent; a
// result of zero is written "0.00" whatever its sign.
QString amountText(double value);

// The number an amount text reads as ("12,345.50" is 12345.5; "" is 0).
double amountValue(const QString &text);

// The amounts text of a bill notice from the billing catalog's three
// results (none: that procedure had no row): "Current Bill 12,345.50; MedFee
// 1,000.00; Payments 1,500.00", payments without their sign; empty when the
// hospital bill is missing or reads as zero.
QString billSummaryText(const std::optional<double> &bill, const std::optional<double> &fees,
                        const std::optional<double> &payments);

// The key of the once-a-day rule of bill notices: "M/d/yy" (3/7/26).
QString billDay(const QDate &day);

// The day marker of the Auto-SMS hour mode: "MM/dd/yyyy" (03/07/2026).
QString dayMarker(const QDate &day);

// The plain text of a number: no grouping, no exponent below 1e15, no
// trailing zeros (200, 3000.5, -12.25).
QString plainNumber(double value);

// Rounds to a whole number, halves to the even neighbour, as a 32-bit total.
// Throws Error("Overflow") outside the 32-bit range.
qint32 roundHalfEven32(double value);

// The text with leading and trailing blanks (spaces) removed.
QString trimBlanks(const QString &text);

// True for an optionally signed decimal number with blanks around it allowed
// ("  +639171234567 ", "9171234567", "1.5"); false for "", "12-34", "1e5".
bool isNumericText(const QString &text);

// The three tests a patient's number passes before a bill notice goes to it:
// numeric, no "-", and beginning with "+63", "09" or "9".
bool isBillNumber(const QString &number);

// A date or date-time value as the host's tables return it (a QDateTime, a
// QDate, or the stored text "yyyy-MM-dd HH:mm:ss"); invalid when it does not
// read as one.
QDateTime dateTimeValue(const QVariant &value);

} // namespace zarkel::notices
