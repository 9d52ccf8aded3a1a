#pragma once

// The incoming message reader: the phone's messages into ReadMessages.

#include "modem/smsdecode.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace zarkel {

// Lists the phone's messages, stores each in ReadMessages and deletes it
// from the phone once it is stored. The listing is read in PDU form in both
// modes and every entry goes through the field decoder; an entry that does
// not decode is stored as its raw hex with a flagged log line. Parts of a
// long message are kept in ReadMessageParts until the last one is in, then
// stored as one row; a set still incomplete after "LongReplyWaitHours"
// (24 by default) is stored with a marker for each missing part. Messages
// from the service number 2870 are deleted unstored. Traps no errors: an
// error ends the reading and reaches the caller; the entry in hand stays on
// the phone. A call made while a reading runs returns at once.
void ReadPhoneMessages();

namespace reader {

// What the last ReadPhoneMessages came to: listed (the phone answered the
// listing), why not, and how many entries it stored, kept as parts or
// could not read.
struct Reading {
    bool listed = false;
    QString why; // when not listed: the modem's silence or the command that failed
    int entries = 0;
    int unreadable = 0;
};
Reading LastReading();

// The entry's header as the phone's text mode lists it (what a text-mode
// row stores before the text): index, status, sender, alpha, time stamp.
//   3,"REC READ","+639171112222",,"24/01/31,10:15:00+32"
QString TextModeHeader(int index, const QString &stat, const sms::DecodedPdu &pdu);

// The text a decoded message stores: the text of 7-bit and UCS-2 messages;
// 8-bit data as Latin-1 text when every octet is a printable character,
// else "8-bit data: " and its hex.
QString MessageText(const sms::DecodedPdu &pdu);

// True for the service number whose messages are deleted unstored ("2870").
bool IsServiceSender(const QString &number);

// Hours a long message waits for its missing parts (option
// "LongReplyWaitHours": empty 24; a value that is not a number 24 with a
// flagged log line).
double LongReplyWaitHours();

} // namespace reader
} // namespace zarkel
