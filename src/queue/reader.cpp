/*
 * Takes the messages a phone lists, and those it handed over by itself, and stores them as rows of
 * ReadMessages. ReadPhoneMessages drives a reading: it fetches the listing, probes the database
 * layout, stores overdue multipart sets, works through the handed-over deliveries and then the
 * listed entries, deleting each readable entry from the phone once it has been dealt with. Parts
 * of long messages wait in ReadMessageParts until their set is complete. Hashed keys of what was
 * stored let a later reading recognise an entry it meets again. Row, key and part changes that
 * belong together share one HostTransaction, and the outcome of the reading is left in g_last.
 */
#include "queue/reader.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "core/transaction.h"
#include "modem/atchannel.h"
#include "modem/atreply.h"
#include "queue/modemlink.h"
#include "queue/readerreports.h"
#include "queue/replies.h"

#include <QCryptographicHash>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>

namespace zarkel {

namespace {
reader::Reading g_last; // of the last reading
} // namespace

namespace reader {

// Builds the header a text-mode listing would show, from a decoded PDU. Index 3, stat "1", sender
// 12345 and a time two hours ahead of UTC give 3,"REC READ","12345",,"24/05/07,09:03:00+08". The
// empty field between the two commas is written as it stands, so the time is the fifth field.
QString TextModeHeader(int index, const QString &stat, const sms::DecodedPdu &pdu)
{
    static const char *const kStat[] = {"REC UNREAD", "REC READ", "STO UNSENT", "STO SENT"};
    bool numeric = false;
    // A PDU listing gives the status as a digit, a text listing as words. Digits 0 to 3 are looked
    // up in kStat; anything else, another number included, passes through trimmed.
    const int n = stat.toInt(&numeric);
    const QString status =
        numeric && n >= 0 && n <= 3 ? QString::fromLatin1(kStat[n]) : stat.trimmed();
    QString time;
    if (pdu.serviceCentreTime) {
        const sms::Timestamp &t = *pdu.serviceCentreTime;
        // The zone is counted in quarters of an hour, so 8 is two hours. The sign is written
        // separately and the absolute value padded, which turns -4 into "-04".
        const int q = t.zoneQuarters;
        time = QStringLiteral("%1/%2/%3,%4:%5:%6%7%8")
                   .arg(t.year % 100, 2, 10, QLatin1Char('0'))
                   .arg(t.month, 2, 10, QLatin1Char('0'))
                   .arg(t.day, 2, 10, QLatin1Char('0'))
                   .arg(t.hour, 2, 10, QLatin1Char('0'))
                   .arg(t.minute, 2, 10, QLatin1Char('0'))
                   .arg(t.second, 2, 10, QLatin1Char('0'))
                   .arg(q < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                   .arg(std::abs(q), 2, 10, QLatin1Char('0'));
    }
    // The three strings go in with one arg call, so a percent sign followed by a digit inside one
    // of them is not taken for a placeholder.
    return QStringLiteral("%1,\"%2\",\"%3\",,\"%4\"")
        .arg(index)
        .arg(status, pdu.address.number, time);
}

QString MessageText(const sms::DecodedPdu &pdu)
{
    if (pdu.alphabet != sms::Alphabet::EightBit)
        return pdu.text;
    // Data, not text: no code page says what its octets mean.
    return QStringLiteral("8-bit data: ") + pdu.text;
}

// An exact comparison: the same digits with a prefix do not match. Callers store nothing for such
// a sender, yet a listed entry from it is still deleted from the phone.
bool IsServiceSender(const QString &number)
{
    return number == QLatin1String("2870");
}

// Returns a copy, so the caller's result does not change when the next reading starts and resets
// g_last.
Reading LastReading()
{
    return g_last;
}

// How long an incomplete set may wait, read from the options at each call. A blank option gives 24
// without a word, while a negative or non-numeric one gives 24 and a log line. Fractions count, so
// "1.5" is 90 minutes, and 0 makes a set overdue by the next reading.
double LongReplyWaitHours()
{
    Program &p = module().Program_();
    const QString text =
        p.db().loadvalue(clsThisClass::OptionsSection(), QStringLiteral("LongReplyWaitHours"));
    if (text.trimmed().isEmpty())
        return 24;
    bool ok = false;
    const double hours = text.trimmed().toDouble(&ok);
    if (!ok || hours < 0) {
        p.addlog(QStringLiteral("LongReplyWaitHours: \"%1\" is not a number of hours; long "
                                "messages wait 24 hours for their parts.")
                     .arg(text),
                 true);
        return 24;
    }
    return hours;
}

} // namespace reader

namespace {

// Set while a reading runs, so that a call made from within it returns at once. It is a plain
// flag, not a lock between threads.
bool g_reading = false;

// Counted in QString characters (UTF-16 units), as the size() and left() calls in Store::add count
// them.
constexpr int kMessageColumn = 500; // ReadMessages.Message
constexpr int kNameColumn = 50;
const QString kPartsTable = QStringLiteral("Zarkel.ReadMessageParts");

// For statements the reader cannot go on without, deletes as well as selects. A failure becomes an
// exception and ends the reading, so the entry being handled is not deleted from the phone.
void mustQuery(Program &p, RecordSet &rs, const QString &sql, const QVariantList &params = {})
{
    if (!p.db().opentablesql(rs, sql, params))
        throw Error(QStringLiteral("The reader cannot use the table of message parts (%1); is "
                                   "the database upgraded (zarkel convert)?")
                        .arg(kPartsTable));
}

// What the database offers (version 13: the whole text beside Message, the
// parts' user data, the keys of what was stored); probed once per reading.
struct Layout {
    bool whole = false;
    bool keys = false;
    bool partData = false;
    bool replies = false; // version 14: the table of replies to notices
};

// Tells whether the tables and columns named in the statement exist. The callers add "where 1 =
// 0", so no rows are fetched, and a failure is an answer here, not an error as in mustQuery.
bool probe(Program &p, const QString &sql)
{
    RecordSet rs;
    const bool ok = p.db().opentablesql(rs, sql);
    if (ok)
        rs.close();
    return ok;
}

Layout probeLayout(Program &p)
{
    Layout l;
    l.whole = probe(p, QStringLiteral("select WholeMessage from Zarkel.ReadMessages where 1 = 0"));
    l.keys = probe(p, QStringLiteral("select EntryKey from Zarkel.ReadMessageKeys where 1 = 0"));
    l.partData = probe(p, QStringLiteral("select PartKey, PartData, PartCoding from "
                                         "Zarkel.ReadMessageParts where 1 = 0"));
    l.replies = replies::available(p);
    clsThisClass &m = module();
    // Logged once for as long as the module keeps its flag, not at every reading. The replies
    // table is not part of the condition, so its absence alone logs nothing here.
    if ((!l.whole || !l.keys || !l.partData) && !m.ReaderOldTablesLogged) {
        m.ReaderOldTablesLogged = true;
        p.addlog(QStringLiteral("The database is of an earlier version (run zarkel convert): long "
                                "messages are stored cut to 500 characters, and a message listed "
                                "again after a crash may be stored twice."),
                 true);
    }
    return l;
}

// The key an entry is known by: sender, service-centre time stamp,
// concatenation reference, count and sequence, and the PDU itself.
QString entryKey(const sms::DecodedPdu &d, const QString &pduHex)
{
    // The "pdu|" prefix keeps these keys apart from those of textEntryKey, which start with
    // "text|". Part 2 of 3 with 8-bit reference 17 adds "|8/17/3/2". Changing this layout would
    // make the keys already stored match nothing, and entries listed again would be stored twice.
    QString k = QStringLiteral("pdu|") + d.address.number + QLatin1Char('|');
    if (d.serviceCentreTime)
        k += d.serviceCentreTime->toString();
    if (const auto &c = d.concatenation)
        k += QStringLiteral("|%1/%2/%3/%4")
                 .arg(c->sixteenBit ? 16 : 8)
                 .arg(c->reference)
                 .arg(c->total)
                 .arg(c->sequence);
    // Trimmed and in upper case, so that the same PDU written with other letter case or stray
    // blanks gives the same key.
    k += QLatin1Char('|') + pduHex.trimmed().toUpper();
    return QString::fromLatin1(
        QCryptographicHash::hash(k.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// The key for entries without a decoded PDU. Text-mode entries pass their own sender and time; an
// undecodable PDU passes the word "raw" and no time, so there the body alone tells entries apart.
QString textEntryKey(const QString &sender, const QString &time, const QString &body)
{
    const QString k =
        QStringLiteral("text|") + sender + QLatin1Char('|') + time + QLatin1Char('|') + body;
    return QString::fromLatin1(
        QCryptographicHash::hash(k.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// Without the key table the answer is false, so entries are then stored with no check for repeats.
bool keySeen(Program &p, const Layout &l, const QString &key)
{
    if (!l.keys || key.isEmpty())
        return false;
    RecordSet rs;
    mustQuery(p, rs, QStringLiteral("select ID from Zarkel.ReadMessageKeys where EntryKey = ?"),
              {key});
    const bool seen = !rs.eof();
    rs.close();
    return seen;
}

// Must run in the same transaction as the row it stands for. A key committed without its row would
// make the next reading skip a message that was never stored.
void keepKey(Program &p, const Layout &l, const QString &key)
{
    if (!l.keys || key.isEmpty())
        return;
    RecordSet rs;
    p.db().opentable(rs, QStringLiteral("Zarkel.ReadMessageKeys"));
    rs.addnew();
    rs.setField(QStringLiteral("EntryKey"), key);
    rs.setField(QStringLiteral("SeenAt"), p.utils().now());
    rs.update();
    rs.close();
}

// Keys are kept for a month: long after any phone could list an entry again.
void forgetOldKeys(Program &p, const Layout &l)
{
    if (!l.keys)
        return;
    RecordSet rs;
    mustQuery(p, rs, QStringLiteral("delete from Zarkel.ReadMessageKeys where SeenAt < ?"),
              {p.utils().now().addDays(-31)});
    rs.close();
}

// The ReadMessages table, opened on the first row stored.
class Store {
public:
    // Keeps references to both arguments, so the Program and the Layout must outlive the Store.
    // ReadPhoneMessages declares its layout first for that reason.
    Store(Program &p, const Layout &l) : m_p(p), m_l(l) {}
    ~Store()
    {
        if (m_open)
            m_rs.close();
    }
    // Adds one row and logs its text. The index serves only the log line about cutting; callers
    // pass 0 when the message has no place in a phone listing.
    void add(const QString &name, const QString &message, int index)
    {
        if (!m_open) {
            m_p.db().opentable(m_rs, QStringLiteral("Zarkel.ReadMessages"));
            m_open = true;
        }
        if (message.size() > kMessageColumn && !m_l.whole)
            // Stored cut, so that one long entry cannot block every later reading.
            m_p.addlog(QStringLiteral("Message longer than %1 characters, stored cut to fit: %2")
                           .arg(kMessageColumn)
                           .arg(index),
                       true);
        m_rs.addnew();
        // Message holds what fits, as workstations of earlier versions show
        // it; WholeMessage the whole text.
        m_rs.setField(QStringLiteral("Message"), message.left(kMessageColumn));
        if (m_l.whole)
            m_rs.setField(QStringLiteral("WholeMessage"), message);
        if (!name.isEmpty())
            m_rs.setField(QStringLiteral("Name"), name.left(kNameColumn));
        // Must come before lastInsertId below, which gives the ID of the row just written for
        // replies::received.
        m_rs.update();
        m_p.addlog(at::forLog(message), true);
        // Tied to the notice it answers once stored (see replies.h).
        replies::received(m_p, m_rs.lastInsertId(), name, message, m_l.replies);
    }

private:
    Program &m_p;
    const Layout &m_l;
    RecordSet m_rs;
    bool m_open = false;
};

// One set of parts: one sender, one reference, one count.
struct SetKey {
    QString sender;
    // Part of the identity of a set: reference 17 in the 8-bit form and 17 in the 16-bit form
    // belong to different messages.
    int refBits = 8;
    int reference = 0;
    int total = 0;
    // Orders SetKey for the QMap in storeOverdue. All four fields take part, since a field left
    // out would merge sets that differ only in it.
    bool operator<(const SetKey &o) const
    {
        return std::tie(sender, refBits, reference, total) <
               std::tie(o.sender, o.refBits, o.reference, o.total);
    }
    // The order must match the placeholders of kSetWhere; callers append further values after
    // these four.
    QVariantList params() const { return {sender, refBits, reference, total}; }
};

struct KeptPart {
    QVariant id;
    int number = 0;
    QString text;
    QString name;
    QString header;
    QDateTime arrived;
    QByteArray units;
    int coding = -1; // -1: kept by a workstation of an earlier version (text only)
};

// A long message as it is stored once whole (or overdue).
struct Whole {
    QString name;
    QString header;
    QString text;
    QVariantList ids;
};

// These numbers are stored in PartCoding and read back by alphabetOf. The two must change
// together, and rows already kept rely on the present values.
int codingOf(sms::Alphabet a)
{
    return a == sms::Alphabet::Gsm7 ? 0 : a == sms::Alphabet::EightBit ? 1 : 2;
}

sms::Alphabet alphabetOf(int coding)
{
    return coding == 0   ? sms::Alphabet::Gsm7
           : coding == 1 ? sms::Alphabet::EightBit
                         : sms::Alphabet::Ucs2;
}

// Joins the parts and lists their row IDs for dropParts, repeated part numbers included, so that
// no row of the set stays behind. It also serves incomplete sets, for which the total tells
// joinParts how many parts there should have been.
Whole wholeOf(const QList<KeptPart> &parts, int total)
{
    Whole w;
    QList<sms::JoinPart> join;
    // Starts above the highest valid number, so the first part seen wins. With parts 2 and 3 of 3
    // it goes from 4 to 2, and name and header come from part 2. The strict comparison keeps the
    // first row when a number repeats.
    int lowest = total + 1;
    for (const KeptPart &k : parts) {
        w.ids.append(k.id);
        // A part kept as text only has no units. It is passed with Gsm7 as a filler, and the last
        // field tells joinParts that the units are not there.
        join.append({k.number, k.coding >= 0 ? alphabetOf(k.coding) : sms::Alphabet::Gsm7, k.units,
                     k.text, k.coding >= 0});
        if (k.number < lowest) {
            lowest = k.number;
            w.name = k.name;
            w.header = k.header;
        }
    }
    w.text = sms::joinParts(join, total);
    return w;
}

const QString kSetWhere =
    QStringLiteral("Sender = ? and RefBits = ? and Reference = ? and PartsTotal = ?");

QList<KeptPart> partsOf(Program &p, const Layout &l, const SetKey &key)
{
    RecordSet rs;
    mustQuery(p, rs,
              QStringLiteral("select * from Zarkel.ReadMessageParts where ") + kSetWhere +
                  QStringLiteral(" order by PartNo, ID"),
              key.params());
    QList<KeptPart> out;
    for (; !rs.eof(); rs.moveNext()) {
        KeptPart k{rs.value(QStringLiteral("ID")),
                   rs.value(QStringLiteral("PartNo")).toInt(),
                   rs.field(QStringLiteral("PartText")),
                   rs.field(QStringLiteral("Name")),
                   rs.field(QStringLiteral("Header")),
                   rs.value(QStringLiteral("ArrivedAt")).toDateTime(),
                   {},
                   -1};
        // PartCoding is null in rows written without part data even when the column exists now.
        // Such rows keep coding -1, and their PartText is used.
        if (l.partData) {
            const QVariant coding = rs.value(QStringLiteral("PartCoding"));
            const QString data = rs.field(QStringLiteral("PartData"));
            if (!coding.isNull()) {
                k.units = QByteArray::fromHex(data.toLatin1());
                k.coding = coding.toInt();
            }
        }
        out.append(k);
    }
    rs.close();
    return out;
}

// Counts part numbers, not rows: rows 1, 1 and 2 of a three-part set give 2, so a repeated part
// cannot pass for a missing one.
int distinctNumbers(const QList<KeptPart> &parts)
{
    QList<int> seen;
    for (const KeptPart &k : parts)
        if (!seen.contains(k.number))
            seen.append(k.number);
    return int(seen.size());
}

struct NewPart {
    int number = 0;
    QString text;
    QString name;
    QString header;
    QString key;
    QByteArray units;
    int coding = -1;
};

// Keeps one part (once: a part listed again, or one of a set already
// joined, adds nothing); the whole message when this part completes its set.
std::optional<Whole> keepPart(Program &p, const Layout &l, const SetKey &key, const NewPart &n)
{
    const QString which = QStringLiteral("Part %1 of %2 from %3 (reference %4)")
                              .arg(n.number)
                              .arg(key.total)
                              .arg(key.sender)
                              .arg(key.reference);
    // Comes first because the rows of a joined set are gone by then. Only the key still tells that
    // the part was used, and without this check it would open a new set that never completes.
    if (keySeen(p, l, n.key)) {
        p.addlog(which + QStringLiteral(" was read before: it adds nothing."));
        return std::nullopt;
    }
    RecordSet found;
    QVariantList params = key.params();
    params << n.number;
    mustQuery(p, found,
              QStringLiteral("select ID from Zarkel.ReadMessageParts where ") + kSetWhere +
                  QStringLiteral(" and PartNo = ?"),
              params);
    const bool known = !found.eof();
    found.close();
    // The part kept first stays. The completeness check below still runs, so a set that is already
    // full gets joined even when this part adds no row.
    if (known) {
        p.addlog(which + QStringLiteral(" is kept already."));
    } else {
        RecordSet rs;
        p.db().opentable(rs, kPartsTable);
        rs.addnew();
        rs.setField(QStringLiteral("Name"), n.name.left(kNameColumn));
        rs.setField(QStringLiteral("Sender"), key.sender);
        rs.setField(QStringLiteral("RefBits"), key.refBits);
        rs.setField(QStringLiteral("Reference"), key.reference);
        rs.setField(QStringLiteral("PartsTotal"), key.total);
        rs.setField(QStringLiteral("PartNo"), n.number);
        rs.setField(QStringLiteral("PartText"), n.text);
        rs.setField(QStringLiteral("Header"), n.header);
        rs.setField(QStringLiteral("ArrivedAt"), p.utils().now());
        if (l.partData) {
            rs.setField(QStringLiteral("PartKey"), n.key);
            rs.setField(QStringLiteral("PartData"), QString::fromLatin1(n.units.toHex()));
            rs.setField(QStringLiteral("PartCoding"), n.coding);
        }
        rs.update();
        rs.close();
        keepKey(p, l, n.key);
        p.addlog(QStringLiteral("Kept part %1 of %2 from %3 (reference %4).")
                     .arg(n.number)
                     .arg(key.total)
                     .arg(key.sender)
                     .arg(key.reference));
    }
    // Read again from the table, so that the row just added is counted. As the numbers lie between
    // 1 and the total, as many distinct ones as the total means none is missing.
    const QList<KeptPart> parts = partsOf(p, l, key);
    if (distinctNumbers(parts) < key.total)
        return std::nullopt;
    return wholeOf(parts, key.total);
}

void dropParts(Program &p, const QVariantList &ids)
{
    for (const QVariant &id : ids) {
        RecordSet rs;
        mustQuery(p, rs, QStringLiteral("delete from Zarkel.ReadMessageParts where ID = ?"), {id});
        rs.close();
    }
}

// The single header of a joined message is that of its lowest part; the headers of the other parts
// are not stored in ReadMessages.
QString rowText(const Whole &w, bool textRows)
{
    return textRows ? w.header + QStringLiteral("\r\n") + w.text : w.text;
}

// Sets that waited longer than the option allows are stored as they are.
void storeOverdue(Program &p, const Layout &l, Store &store, bool textRows)
{
    const double hours = reader::LongReplyWaitHours();
    // With 24 hours the limit is 86400 seconds before now. Going through seconds keeps fractions
    // of an hour.
    const QDateTime limit = p.utils().now().addSecs(-qint64(hours * 3600));
    RecordSet rs;
    mustQuery(p, rs, QStringLiteral("select * from Zarkel.ReadMessageParts order by ID"));
    QMap<SetKey, QDateTime> first;
    for (; !rs.eof(); rs.moveNext()) {
        const SetKey key{rs.field(QStringLiteral("Sender")),
                         rs.value(QStringLiteral("RefBits")).toInt(),
                         rs.value(QStringLiteral("Reference")).toInt(),
                         rs.value(QStringLiteral("PartsTotal")).toInt()};
        const QDateTime arrived = rs.value(QStringLiteral("ArrivedAt")).toDateTime();
        // Waiting is counted from the first part to arrive, so later parts do not prolong it.
        if (!first.contains(key) || arrived < first.value(key))
            first.insert(key, arrived);
    }
    rs.close();
    for (auto it = first.cbegin(); it != first.cend(); ++it) {
        // A set with no valid arrival time counts as overdue; otherwise it could wait for ever.
        // One that arrived exactly at the limit is stored too.
        if (it.value().isValid() && it.value() > limit)
            continue;
        // Each set has its own transaction, so an error in one leaves the sets stored before it
        // committed. The name is built as in readPduEntry, from the sender; keep the two alike.
        HostTransaction tx(p.db(), QStringLiteral("Zarkel.ReadMessageParts:") + it.key().sender);
        // Read again inside the transaction, because the scan above ran outside it and the rows
        // may be gone by now.
        const QList<KeptPart> parts = partsOf(p, l, it.key());
        if (parts.isEmpty())
            continue;
        const Whole w = wholeOf(parts, it.key().total);
        p.addlog(QStringLiteral("A long message from %1 (reference %2) waited %3 hours for its "
                                "parts: stored with %4 of %5 parts.")
                     .arg(it.key().sender)
                     .arg(it.key().reference)
                     .arg(hours)
                     .arg(distinctNumbers(parts))
                     .arg(it.key().total),
                 true);
        store.add(w.name, rowText(w, textRows), 0);
        dropParts(p, w.ids);
        tx.commit();
    }
}

// One message stored once: skipped when its key was stored before (listed
// again after a crash between storing and deleting), else stored with its
// key in one transaction.
void storeOnce(Program &p, const Layout &l, Store &store, const QString &key, const QString &name,
               const QString &message, int index)
{
    HostTransaction tx(p.db(), QStringLiteral("Zarkel.ReadMessageKeys:") + key);
    if (keySeen(p, l, key)) {
        p.addlog(QStringLiteral("Message %1 was stored before (listed again): not stored twice.")
                     .arg(index));
        return;
    }
    // Row and key are committed together, before the caller deletes the entry from the phone. A
    // crash after the commit leaves the entry on the phone, and the next reading finds its key.
    store.add(name, message, index);
    keepKey(p, l, key);
    tx.commit();
}

// One entry of a PDU listing (or a message handed over): stored (or kept as
// a part); the caller then deletes it from the phone.
void readPduEntry(Program &p, const Layout &l, Store &store, const at::ListedMessage &e,
                  bool textRows)
{
    sms::DecodedPdu d;
    QString why;
    try {
        d = sms::decodePdu(e.body);
        if (d.compressed)
            why = QStringLiteral("compressed text is not supported");
    } catch (const std::exception &ex) {
        why = describe(ex);
    }
    // What cannot be decoded is stored raw instead of being refused, because the entry is deleted
    // afterwards and this row is then its only copy. If the body is blank, the whole entry is
    // used.
    if (!why.isEmpty()) {
        p.addlog(at::forLog(QStringLiteral("Message %1 cannot be decoded (%2): stored as received.")
                                .arg(e.index)
                                .arg(why)),
                 true);
        const QString raw = e.body.trimmed().isEmpty() ? e.entry.trimmed() : e.body.trimmed();
        storeOnce(p, l, store, textEntryKey(QStringLiteral("raw"), {}, raw), {}, raw, e.index);
        return;
    }
    // A status report goes to the reports and makes no row in ReadMessages. It is tested before
    // the sender and the parts, which matter only for messages.
    if (d.type == sms::MessageType::StatusReport) {
        reports::record(d);
        return;
    }
    if (reader::IsServiceSender(d.address.number))
        return;
    QString name = d.address.number;
    if (d.serviceCentreTime)
        name += QLatin1Char(' ') + d.serviceCentreTime->toString();
    const QString header = reader::TextModeHeader(e.index, e.stat, d);
    const QString text = reader::MessageText(d);
    const QString key = entryKey(d, e.body);
    const std::optional<sms::Concatenation> &c = d.concatenation;
    // Only a plausible part joins a set. One numbered 3 of 2, or 1 of 1, is stored as a message of
    // its own, since a set could never be completed with it.
    if (c && c->total > 1 && c->sequence >= 1 && c->sequence <= c->total) {
        const SetKey set{d.address.number, c->sixteenBit ? 16 : 8, c->reference, c->total};
        // The part kept, and a whole message stored with its parts removed,
        // together or not at all.
        HostTransaction tx(p.db(), QStringLiteral("Zarkel.ReadMessageParts:") + set.sender);
        const NewPart part{c->sequence, text, name, header, key, d.units, codingOf(d.alphabet)};
        // Holds a value only when this part completed its set; the index passed on is then that of
        // the last part to arrive.
        if (const std::optional<Whole> w = keepPart(p, l, set, part)) {
            store.add(w->name, rowText(*w, textRows), e.index);
            dropParts(p, w->ids);
        }
        // Needed also when the set is still incomplete, for then it commits the kept part and its
        // key.
        tx.commit();
        return;
    }
    storeOnce(p, l, store, key, name, textRows ? header + QStringLiteral("\r\n") + text : text,
              e.index);
}

// One status report or message the phone handed over (+CDS, +CMT).
void takeDelivery(Program &p, const Layout &l, Store &store, const at::Unsolicited &u,
                  bool textRows)
{
    const QString line = QString::fromLatin1(u.line);
    if (u.kind == at::UrcKind::StatusReport) {
        // A PDU that fails to decode with an Error, or is no status report, falls through to the
        // log line below. Other exceptions leave the method, and the caller gives the delivery
        // back.
        if (u.pdu) {
            try {
                const sms::DecodedPdu d = sms::decodePdu(QString::fromLatin1(u.data));
                if (d.type == sms::MessageType::StatusReport) {
                    reports::record(d);
                    return;
                }
            } catch (const Error &) {
            }
        } else if (const auto r = at::parseCdsText(u.line)) {
            // The text form is put into the same structure a PDU decodes to, so that
            // reports::record handles both alike.
            sms::DecodedPdu d;
            d.type = sms::MessageType::StatusReport;
            d.messageReference = quint8(r->messageReference);
            d.address.number = r->recipient;
            d.serviceCentreTime = at::textTimestamp(r->serviceCentreTime);
            d.dischargeTime = at::textTimestamp(r->dischargeTime);
            d.status = quint8(r->status);
            reports::record(d);
            return;
        }
        p.addlog(at::forLog(QStringLiteral("A +CDS that is no status report was left: ") + line +
                            QLatin1Char(' ') + QString::fromLatin1(u.data)),
                 true);
        return;
    }
    if (u.kind != at::UrcKind::Delivery)
        return;
    p.addlog(at::forLog(line + QStringLiteral("\r\n") + QString::fromLatin1(u.data)), true);
    if (u.pdu) {
        at::ListedMessage e;
        // Status 0 becomes "REC UNREAD" in the header that TextModeHeader builds for text rows.
        e.stat = QStringLiteral("0");
        e.body = QString::fromLatin1(u.data);
        e.entry = line + QStringLiteral("\r\n") + e.body;
        readPduEntry(p, l, store, e, textRows);
        return;
    }
    // Text mode: +CMT: <oa>,[<alpha>],<scts>[,...] and the text.
    const QString header = line.mid(5).trimmed();
    // The "+CMT:" in front is five characters, cut off above. From "12345",,"24/05/07,09:03:00+08"
    // the part before the first comma gives the sender 12345, without quotes.
    const QString sender = header.section(QLatin1Char(','), 0, 0).remove(QLatin1Char('"'));
    if (reader::IsServiceSender(sender))
        return;
    const QString body = QString::fromLatin1(u.data);
    // The key includes the whole header with its time stamp, so the same words sent again later
    // are stored as a new message.
    storeOnce(p, l, store, textEntryKey(sender, header, body), sender,
              header + QStringLiteral("\r\n") + body, 0);
}

} // namespace

void ReadPhoneMessages()
{
    if (g_reading)
        return;
    g_reading = true;
    // Clears the flag on every way out, exceptions and early returns included. Otherwise one
    // failed reading would block all later ones.
    struct Reset {
        ~Reset() { g_reading = false; }
    } reset;

    clsThisClass &m = module();
    Program &p = m.Program_();
    g_last = reader::Reading();
    p.addlog(QStringLiteral("Reading messages..."), true);
    const ModemConnection::Listing listing = modemLink().ListMessages();
    g_last.listed = listing.ok;
    // A failed listing does not end the reading: overdue sets and handed-over deliveries are still
    // processed. The reason prefers a silent modem, then the connection's last failure, then a
    // general sentence.
    if (!listing.ok) {
        const ModemConnection &c = modemLink();
        g_last.why = c.modemSilent() ? QStringLiteral("the modem does not answer")
                     : c.lastFailure().isEmpty()
                         ? QStringLiteral("the phone did not list its messages")
                         : c.lastFailure();
    }
    p.addlog(at::forLog(listing.text, 65536));
    // Rows in text mode hold the entry as text mode lists it, header first.
    const bool textRows = m.UsePDU == 0;
    const Layout layout = probeLayout(p);
    Store store(p, layout);
    forgetOldKeys(p, layout);
    storeOverdue(p, layout, store, textRows);
    // Status reports and messages the phone handed over while the port was
    // open; what an error leaves untaken goes back for the next reading.
    QList<at::Unsolicited> handed = modemLink().takeDeliveries();
    // Deliveries before position i are done. If the third of five fails, the third to fifth are
    // given back and the exception goes on to the caller.
    for (qsizetype i = 0; i < handed.size(); ++i) {
        try {
            takeDelivery(p, layout, store, handed.at(i), textRows);
        } catch (...) {
            modemLink().giveBackDeliveries(handed.mid(i));
            throw;
        }
    }
    if (listing.text.isEmpty())
        return;
    const QList<at::ListedMessage> entries =
        listing.pdu ? at::parseCmglPdu(listing.text) : at::parseCmglText(listing.text);
    for (const at::ListedMessage &e : entries) {
        p.addlog(at::forLog(e.entry), true);
        if (e.index <= 0) {
            // Not deleted: with no index there is nothing to delete by.
            ++g_last.unreadable;
            p.addlog(at::forLog(QStringLiteral("An entry of the listing has no index that can be "
                                               "read; left on the phone: +CMGL: ") +
                                e.entry),
                     true);
            continue;
        }
        // Counts entries with a usable index before they are handled, so one whose handling throws
        // is included.
        ++g_last.entries;
        if (listing.pdu) {
            readPduEntry(p, layout, store, e, textRows);
        } else if (!reader::IsServiceSender(e.address)) {
            // The phone lists only in text mode: the entry as it came.
            storeOnce(p, layout, store, textEntryKey(e.address, e.timestamp, e.body),
                      e.address + QLatin1Char(' ') + e.timestamp, e.entry.trimmed(), e.index);
        }
        // Reached only when the entry was handled without an exception; deleting earlier could
        // lose a message that was never stored. Parts kept for later and entries skipped as stored
        // before are deleted as well.
        p.addlog(QStringLiteral("deleting.."));
        modemLink().DeleteSMS(QString::number(e.index));
    }
}

} // namespace zarkel
