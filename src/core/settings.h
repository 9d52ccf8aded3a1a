#pragma once

#include <QString>

namespace zarkel::settings {

// The number formed by the longest numeric prefix of text (after leading
// blanks): "3abc" is 3, ".5" is 0.5, "" and "abc" are 0. Never fails.
double leadingNumericValue(const QString &text);

// The leading numeric value of text written back as text ("9600 baud" is
// "9600", "abc" is "0"), as the modem settings are kept.
QString leadingNumericText(const QString &text);

// True when text, blanks around it aside, is a number ("9600", ".5", "-1"),
// not merely begins with one.
bool isNumber(const QString &text);

// The ModemWaitforOK setting from its stored text: 0 switches the checking
// of the phone's replies off, anything else keeps it on. A whole number from
// -32768 to 32767 (a fraction rounds half to even) is taken as it is; a text
// that is not one ("abc", "3x", empty, 99999) gives the safe 1, replies
// checked, and sets *fellBack.
qint16 modemWaitForOk(const QString &text, bool *fellBack = nullptr);

// A whole number as the module's 16-bit settings hold it: surrounding blanks
// allowed, a fraction rounds half to even. Throws Error("Type mismatch") on
// an empty or non-numeric text and Error("Overflow") outside 16 bits.
qint16 wholeNumber(const QString &text);

// Longest single message part for a mode: 159 in PDU mode (1), else 110.
qint16 msgMaxLenFor(qint16 usePdu);

// A stored daily time: when it reads as a time of day (20:00, 8:00 AM, 8 PM)
// it becomes the time-of-day text "h:mm:ss AP"; anything else stays unchanged.
QString normaliseTimeOfDay(const QString &text);

// A fixed-point value with four fraction digits, as the interval settings hold it.
double fixedPoint4(double value);

} // namespace zarkel::settings
