#pragma once

// What may enter the queue as a recipient's number, and how long a message
// may be. Every place a number comes in (the queue, the compose window, the
// doctor number import, the hospital notices) asks here, so a number that
// could change what the phone is told never reaches it.

#include <QString>

namespace zarkel::numbercheck {

// A phone takes a number of 3 to 20 digits (the longest the address of a
// message holds), with an optional leading "+".
constexpr int kMinDigits = 3;
constexpr int kMaxDigits = 20;

// One long message numbers its parts in one octet.
constexpr int kMaxParts = 255;

// True for digits only, with an optional leading "+", kMinDigits to
// kMaxDigits of them. The number is taken as it stands (trim it first).
bool isPhoneNumber(const QString &number);

// Why number is not taken (quoting it), or an empty text when it is.
QString numberProblem(const QString &number);

// The most parts the text needs, cut as dispatch cuts it in text mode and
// in PDU mode (the sending workstation may use either).
int partsNeeded(const QString &text);

// Why a text of that many parts is not taken, or an empty text.
QString lengthProblem(const QString &text);

// One phone however its number is written: its last ten digits
// ("09171112222", "+639171112222" and "639171112222" are one).
QString phoneKey(const QString &number);

} // namespace zarkel::numbercheck
