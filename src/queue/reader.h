#pragma once

// The incoming message reader: the phone's messages into ReadMessages.

#include <QString>

namespace zarkel {

// Lists the phone's messages, stores each in ReadMessages and deletes it
// from the phone. Traps no errors: an error ends the reading and reaches the
// caller; the entry in hand stays on the phone. A call made while a reading
// runs returns at once.
void ReadPhoneMessages();

namespace reader {

// The user data of a PDU-mode entry: its length in characters (the two hex
// digits 18 positions after "0000") and the hex text from 20 positions after
// it; without "0000" the entry's 20th character on.
struct UserDataField {
    int length = 0;
    QString hex;
};
UserDataField LocateUserData(const QString &entry);

// The numeric value of the text's leading digits (0 when there are none).
long long LeadingNumber(const QString &text);

} // namespace reader
} // namespace zarkel
