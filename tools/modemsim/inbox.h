#pragma once

// The simulated phone's message store and its listing in the formats of
// 3GPP TS 27.005 (3.4.2 text mode, 4.1 PDU mode).

#include "gsm.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace modemsim {

// <stat> of TS 27.005 3.1: 0 "REC UNREAD" ... 3 "STO SENT"; 4 "ALL" lists all.
QString statusText(int stat);
int statusFromText(const QString &text); // -1 when unknown

struct StoredMessage {
    int index = 0;
    int stat = 0;
    QByteArray pdu;       // SMS-DELIVER with its service-centre field, hex
    Deliver deliver;      // the same message read back (for text mode)
    bool readable = true; // false: a PDU entry that does not decode
    QString smsc;         // the service centre it came through
};

class Inbox {
public:
    static constexpr int kCapacity = 30;

    // One inbox entry as a JSON object (see docs/MODEMSIM.md). False with why
    // when the entry is malformed; nothing is added then.
    bool addJson(const QByteArray &json, const QString &smsc, const QDateTime &now, QString &why);
    // A file of JSON lines; blank lines and lines starting with # are skipped.
    bool loadFile(const QString &path, const QString &smsc, const QDateTime &now, QString &why);

    int used() const { return int(m_messages.size()); }
    // The index of the message added last (0 before any).
    int lastIndex() const { return m_lastIndex; }
    const StoredMessage *find(int index) const;
    bool remove(int index);
    // TS 27.005 3.5.4 <delflag> 1..4: removes by status; returns the count.
    int removeByFlag(int delflag);

    // The information lines of +CMGL for stat (4 = all), oldest index first;
    // listed unread messages become read, as a phone marks them.
    // Text mode writes the sender and the text in charset (AT+CSCS).
    // details: AT+CSDH=1, the header's type of address, length (and, read
    // alone, first octet, protocol, coding and service centre) as well.
    QList<QByteArray> listText(int stat, const QString &charset = QStringLiteral("IRA"),
                               bool details = false);
    QList<QByteArray> listPdu(int stat);
    // The information lines of +CMGR; empty when there is no such message.
    QList<QByteArray> readText(int index, const QString &charset = QStringLiteral("IRA"),
                               bool details = false);
    QList<QByteArray> readPdu(int index);

private:
    int nextIndex() const;
    QList<QByteArray> textEntry(const StoredMessage &m, bool cmgr, const QString &charset,
                                bool details) const;
    QList<QByteArray> pduEntry(const StoredMessage &m, bool cmgr) const;
    void markRead(int index);

    QList<StoredMessage> m_messages;
    int m_lastIndex = 0;
};

} // namespace modemsim
