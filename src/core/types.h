#pragma once

#include <QString>

namespace zarkel {

// The sender of a queued message: a subscriber, or the system sender.
struct SenderInfo {
    QString UserID;
    QString Name;
    QString MobileNumber;
    QString DoctorIDX; // the subscriber's linked doctor
    QString Spare;     // kept empty
    qint32 SubscriberIDX = 0;

    static SenderInfo system()
    {
        SenderInfo s;
        s.UserID = QStringLiteral("System");
        s.Name = QStringLiteral("System");
        return s;
    }
    bool operator==(const SenderInfo &) const = default;
};

// Recipients of one queue call: lists separated by ";", in step.
struct MessageRecipients {
    QString UserIDs;
    QString Names;
    QString Numbers;
};

} // namespace zarkel
