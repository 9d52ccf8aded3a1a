#pragma once

// A stored incoming message (a ReadMessages row) as a clerk reads it: who
// sent it, when, and the text first. The row keeps what the reader stored:
// Name "<sender> <time>" (the sender alone for a message the phone handed
// over in text mode), and the message as the phone gave it (in text mode
// the listing's or the +CMT's header line, a line break, then the text).

#include <QString>

namespace zarkel::readmessages {

struct View {
    QString from;
    QString received;
    QString text;
    QString header; // the phone's listing header ("" when the row has none)
};

View viewOf(const QString &name, const QString &message);

} // namespace zarkel::readmessages
