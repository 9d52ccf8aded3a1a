/*
 * Keeps up to thirty simulated SMS messages in one list and formats them as the lines a modem
 * prints for message listings and reads. Entries come in as JSON, singly or from a file, and are
 * checked in full before the list changes, so a refused entry leaves no trace. Each entry carries
 * both a PDU and its decoded fields: PDU mode prints the first, text mode the second. Indexes are
 * unique and the list stays sorted by them, which the listings rely on for their order. Listing or
 * reading formats the lines first and marks messages read afterwards, so the caller still sees the
 * old status.
 */
#include "inbox.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>

namespace modemsim {

QString statusText(int stat)
{
    switch (stat) {
    case 0:
        return QStringLiteral("REC UNREAD");
    case 1:
        return QStringLiteral("REC READ");
    case 2:
        return QStringLiteral("STO UNSENT");
    case 3:
        return QStringLiteral("STO SENT");
    case 4:
        return QStringLiteral("ALL");
    default:
        return {};
    }
}

// Tries each known status name, ignoring case, so "rec read" gives 1. "ALL" gives 4, which is a
// filter for listings and not a state a message can have; addJson refuses it for that reason.
// Empty text matches none and gives -1.
int statusFromText(const QString &text)
{
    for (int s = 0; s <= 4; ++s)
        if (text.compare(statusText(s), Qt::CaseInsensitive) == 0)
            return s;
    return -1;
}

bool Inbox::addJson(const QByteArray &json, const QString &smsc, const QDateTime &now, QString &why)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (!doc.isObject()) {
        why = error.error != QJsonParseError::NoError ? error.errorString()
                                                      : QStringLiteral("not a JSON object");
        return false;
    }
    const QJsonObject o = doc.object();
    // Checked before an index is chosen: with fewer than kCapacity unique indexes in 1..kCapacity,
    // nextIndex is sure to find a free one.
    if (m_messages.size() >= kCapacity) {
        why = QStringLiteral("the message store is full (%1 messages)").arg(kCapacity);
        return false;
    }
    StoredMessage m;
    // An index that is not a whole number becomes -1 here and fails the range check below, rather
    // than falling back to a free slot.
    m.index = o.contains(QLatin1String("index")) ? o.value(QLatin1String("index")).toInt(-1)
                                                 : nextIndex();
    if (m.index < 1 || m.index > kCapacity || find(m.index)) {
        why = QStringLiteral("index %1 is taken or outside 1..%2").arg(m.index).arg(kCapacity);
        return false;
    }
    const QJsonValue status = o.value(QLatin1String("status"));
    // A missing status means unread. A number is taken as it is, with a fraction such as 1.5
    // turning into -1; other values go through their text, so a boolean or null becomes "" and
    // then -1.
    m.stat = status.isUndefined() ? 0
             : status.isDouble()  ? status.toInt(-1)
                                  : statusFromText(status.toString());
    if (m.stat < 0 || m.stat > 3) {
        why = QStringLiteral("status must be REC UNREAD, REC READ, STO UNSENT, STO SENT or 0..3");
        return false;
    }
    if (o.contains(QLatin1String("pdu"))) {
        m.pdu = o.value(QLatin1String("pdu")).toString().toLatin1().toUpper();
        // A PDU without a usable service-centre field is refused, but one that has it and fails to
        // decode further is kept with readable false. PDU mode can then still hand the raw hex to
        // the module, while text mode shows empty fields.
        if (tpduLength(m.pdu) < 0) {
            why = QStringLiteral("pdu is not hex with a service-centre field");
            return false;
        }
        QString unused;
        const std::optional<Deliver> d = readDeliver(m.pdu, unused);
        m.readable = d.has_value();
        if (d)
            m.deliver = *d;
    } else {
        if (!o.value(QLatin1String("text")).isString()) {
            why = QStringLiteral("an entry needs \"text\" or \"pdu\"");
            return false;
        }
        // From here the decoded fields come straight from the JSON and the PDU is built from them,
        // the reverse of the "pdu" branch.
        Deliver &d = m.deliver;
        d.text = o.value(QLatin1String("text")).toString();
        d.sender = o.value(QLatin1String("from")).toString(QStringLiteral("+639171234567"));
        d.ucs2 = o.value(QLatin1String("ucs2")).toBool(false);
        d.time = now;
        if (o.contains(QLatin1String("time"))) {
            d.time = QDateTime::fromString(o.value(QLatin1String("time")).toString(), Qt::ISODate);
            if (!d.time.isValid()) {
                why = QStringLiteral("time must be ISO 8601, e.g. 2024-01-31T10:15:00+08:00");
                return false;
            }
        }
        // Without "ref" the default of -1 stays, which marks a message with no concatenation
        // header; "part" and "total" alone are ignored.
        if (o.contains(QLatin1String("ref"))) {
            d.concat.ref = o.value(QLatin1String("ref")).toInt(-1);
            d.concat.part = o.value(QLatin1String("part")).toInt(0);
            d.concat.total = o.value(QLatin1String("total")).toInt(0);
            d.concat.ref16 = o.value(QLatin1String("ref16")).toBool(false);
            // The reference must fit the header's width: 300 is refused unless ref16 is set, when
            // up to 65535 is allowed. Parts count from 1, so part 3 of 2 and part 0 of 2 both
            // fail.
            if (d.concat.ref < 0 || d.concat.ref > (d.concat.ref16 ? 65535 : 255) ||
                d.concat.total < 1 || d.concat.total > 255 || d.concat.part < 1 ||
                d.concat.part > d.concat.total) {
                why = QStringLiteral("ref, part and total do not make a concatenated part");
                return false;
            }
        }
        int length = 0;
        m.pdu = writeDeliver(d, smsc, length);
    }
    m.smsc = smsc;
    m_messages.append(m);
    m_lastIndex = m.index;
    // Appending puts the new message at the end whatever its index, so adding 2 to a store holding
    // 1 and 5 needs the sort to give 1, 2, 5. Sorting moves elements, so a pointer obtained from
    // find must not be kept across an add.
    std::sort(m_messages.begin(), m_messages.end(),
              [](const StoredMessage &a, const StoredMessage &b) { return a.index < b.index; });
    return true;
}

// Stops at the first bad entry, but messages added from earlier lines stay in the store. Skipped
// lines count too: a comment, a blank line and then a bad entry are reported as path:3.
bool Inbox::loadFile(const QString &path, const QString &smsc, const QDateTime &now, QString &why)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("%1: %2").arg(path, f.errorString());
        return false;
    }
    int lineNo = 0;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        ++lineNo;
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (!addJson(line, smsc, now, why)) {
            why = QStringLiteral("%1:%2: %3").arg(path).arg(lineNo).arg(why);
            return false;
        }
    }
    return true;
}

// The pointer leads into the list itself, so it holds only until the list is next changed.
const StoredMessage *Inbox::find(int index) const
{
    for (const StoredMessage &m : m_messages)
        if (m.index == index)
            return &m;
    return nullptr;
}

bool Inbox::remove(int index)
{
    return m_messages.removeIf([index](const StoredMessage &m) { return m.index == index; }) > 0;
}

// The flags build on one another: 2 removes statuses 1 and 3 and leaves 0 and 2, while 3 leaves
// only the unread messages. Unread ones go with 4 alone.
int Inbox::removeByFlag(int delflag)
{
    // 1: read; 2: read and sent; 3: read, sent and unsent; 4: all.
    return int(m_messages.removeIf([delflag](const StoredMessage &m) {
        return delflag >= 4 || m.stat == 1 || (delflag >= 2 && m.stat == 3) ||
               (delflag >= 3 && m.stat == 2);
    }));
}

// Gives the lowest free index, so gaps are filled first: with 1, 2 and 4 in use the result is 3.
int Inbox::nextIndex() const
{
    for (int i = 1; i <= kCapacity; ++i)
        if (!find(i))
            return i;
    return -1;
}

// Only 0 changes to 1; stored sent and unsent messages keep their status when listed or read.
void Inbox::markRead(int index)
{
    for (StoredMessage &m : m_messages)
        if (m.index == index && m.stat == 0)
            m.stat = 1;
}

// Text mode (TS 27.005 3.4.2), with AT+CSDH=1 the details in brackets:
//   +CMGL: <index>,<stat>,<oa>,[<alpha>],[<scts>][,<tooa>,<length>]<CR><LF><data>
//   +CMGR: <stat>,<oa>,[<alpha>],[<scts>][,<tooa>,<fo>,<pid>,<dcs>,<sca>,<tosca>,
//          <length>]<CR><LF><data>
QList<QByteArray> Inbox::textEntry(const StoredMessage &m, bool cmgr, const QString &charset,
                                   bool details) const
{
    const Deliver &d = m.deliver;
    QByteArray header =
        (cmgr ? QStringLiteral("+CMGR: ") : QStringLiteral("+CMGL: %1,").arg(m.index)).toLatin1();
    // The two commas in a row are the empty name field. An unreadable PDU gives an empty sender
    // and an empty time stamp here.
    header += "\"" + statusText(m.stat).toLatin1() + "\",\"" + toCharset(d.sender, charset) +
              "\",,\"" + (m.readable ? textModeTimestamp(d.time) : QString()).toLatin1() + "\"";
    if (details) {
        // 145: international number, 129: national or unknown (an
        // alphanumeric sender is 208, as phones show it).
        const bool digits =
            !d.sender.isEmpty() && QStringView(d.sender)
                                       .mid(d.sender.startsWith(QLatin1Char('+')) ? 1 : 0)
                                       .toString()
                                       .contains(QRegularExpression(QStringLiteral("^[0-9]+$")));
        // "+639171234567" gives 145, "0917" gives 129, and "INFO", a lone "+" or an empty sender
        // gives 208.
        const int tooa = !digits ? 208 : d.sender.startsWith(QLatin1Char('+')) ? 145 : 129;
        const QByteArray length = QByteArray::number(d.text.size());
        if (cmgr) {
            const QByteArray sca = m.smsc.toLatin1();
            header += "," + QByteArray::number(tooa) + ",4,0," + (d.ucs2 ? "8" : "0") + ",\"" +
                      sca + "\"," + (sca.startsWith('+') ? "145" : "129") + "," + length;
        } else {
            header += "," + QByteArray::number(tooa) + "," + length;
        }
    }
    QList<QByteArray> lines{header};
    QString text = d.text;
    // CR LF must be replaced before a lone CR, or each CR LF would turn into two line breaks. The
    // text "a\r\nb" then gives two data lines after the header, and an empty text gives one empty
    // line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString &l : text.split(QLatin1Char('\n')))
        lines.append(toCharset(l, charset));
    return lines;
}

// PDU mode (TS 27.005 4.1):
//   +CMGL: <index>,<stat>,[<alpha>],<length><CR><LF><pdu>
//   +CMGR: <stat>,[<alpha>],<length><CR><LF><pdu>
QList<QByteArray> Inbox::pduEntry(const StoredMessage &m, bool cmgr) const
{
    QString header = cmgr ? QStringLiteral("+CMGR: ") : QStringLiteral("+CMGL: %1,").arg(m.index);
    // The length leaves out the service-centre field, though the PDU line that follows contains
    // it, so it is less than half the number of hex digits.
    header += QStringLiteral("%1,,%2").arg(m.stat).arg(tpduLength(m.pdu));
    return {header.toLatin1(), m.pdu};
}

QList<QByteArray> Inbox::listText(int stat, const QString &charset, bool details)
{
    QList<QByteArray> lines;
    QList<int> listed;
    for (const StoredMessage &m : m_messages)
        if (stat == 4 || m.stat == stat) {
            lines += textEntry(m, false, charset, details);
            listed.append(m.index);
        }
    // Marking waits until all lines are built: an unread message shows as REC UNREAD in this
    // listing and REC READ in the next.
    for (int i : listed)
        markRead(i);
    return lines;
}

QList<QByteArray> Inbox::listPdu(int stat)
{
    QList<QByteArray> lines;
    QList<int> listed;
    for (const StoredMessage &m : m_messages)
        if (stat == 4 || m.stat == stat) {
            lines += pduEntry(m, false);
            listed.append(m.index);
        }
    for (int i : listed)
        markRead(i);
    return lines;
}

QList<QByteArray> Inbox::readText(int index, const QString &charset, bool details)
{
    const StoredMessage *m = find(index);
    if (!m)
        return {};
    // The lines are copied out before markRead, so the first read of a message reports it as
    // unread and the second as read.
    QList<QByteArray> lines = textEntry(*m, true, charset, details);
    markRead(index);
    return lines;
}

QList<QByteArray> Inbox::readPdu(int index)
{
    const StoredMessage *m = find(index);
    if (!m)
        return {};
    QList<QByteArray> lines = pduEntry(*m, true);
    markRead(index);
    return lines;
}

} // namespace modemsim
