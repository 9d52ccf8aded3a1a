// Replies that answer notices (see replies.h and docs/NOTICES.md).

#include "queue/replies.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "core/program.h"
#include "core/recordset.h"
#include "core/settings.h"
#include "core/transaction.h"
#include "queue/hooks.h"
#include "queue/numbercheck.h"
#include "queue/queue.h"
#include "queue/readmessages.h"
#include "queue/smslog.h"
#include "queue/sync.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <memory>

namespace zarkel::replies {

namespace {

const QString kTable = QStringLiteral("Zarkel.NoticeReplies");
const QString kNotice = QStringLiteral("Admission"); // admission, discharge, "DISREGARD:"
const QString kFollowUp = QStringLiteral("FollowUp");
const QString kDisregard = QStringLiteral("DISREGARD:");

// Trimmed, so that a value of blanks counts as not set in the tests for empty below.
QString option(Program &p, const char *key)
{
    return p.db().loadvalue(clsThisClass::OptionsSection(), QLatin1String(key)).trimmed();
}

// A notice row as the queries below read it.
struct Notice {
    QVariant id;
    QString subType, toUserId, toNumber, text, recordId1, recordId2;
    QDateTime sentAt, createdAt;
    qlonglong serverRecId = 0; // the number of its copy on the central server (0: none)
    // A follow-up row stands for the notice it follows up (RecordID1).
    QVariant answers() const
    {
        // A follow-up with ID 120 and RecordID1 "100" gives 100; a notice with ID 100 gives its
        // own ID.
        return subType == kFollowUp ? QVariant(recordId1.toLongLong()) : id;
    }
};

// Every query whose rows go through noticeOf selects this list, so a column that noticeOf reads
// has to be added here as well.
const QString kNoticeColumns =
    QStringLiteral("ID, MessageSubTypeTPX, ToUserID, ToNumber, SMSText, RecordID1, RecordID2, "
                   "SentDATE, SentTIME, CreateDATE, CreateTIME, SMSServerRecID");

// Builds a Notice from the current row without moving or closing the record set. The date and time
// columns are joined into one moment; the code below takes an invalid sentAt to mean that the
// notice has not gone out.
Notice noticeOf(const RecordSet &rs)
{
    Notice n;
    n.id = rs.value(QStringLiteral("ID"));
    n.subType = rs.field(QStringLiteral("MessageSubTypeTPX"));
    n.toUserId = rs.field(QStringLiteral("ToUserID"));
    n.toNumber = rs.field(QStringLiteral("ToNumber"));
    n.text = rs.field(QStringLiteral("SMSText"));
    n.recordId1 = rs.field(QStringLiteral("RecordID1"));
    n.recordId2 = rs.field(QStringLiteral("RecordID2"));
    n.sentAt = smslog::momentOf(rs.value(QStringLiteral("SentDATE")),
                                rs.value(QStringLiteral("SentTIME")));
    n.createdAt = smslog::momentOf(rs.value(QStringLiteral("CreateDATE")),
                                   rs.value(QStringLiteral("CreateTIME")));
    n.serverRecId =
        qlonglong(settings::leadingNumericValue(rs.field(QStringLiteral("SMSServerRecID"))));
    return n;
}

// Rows are read by ID in batches of this many ("ID IN (?, ...)").
constexpr qsizetype kBatch = 200;

// The placeholders of an IN list of n values: "?, ?, ?".
QString marks(qsizetype n)
{
    // Only the marks go into the SQL text; the values are bound, so a caller has to add exactly n
    // parameters in the same place of its list.
    QStringList m;
    for (qsizetype i = 0; i < n; ++i)
        m << QStringLiteral("?");
    return m.join(QStringLiteral(", "));
}

// For reads that must not fail quietly: an unreadable table would otherwise look like a notice
// without replies, and a follow-up could go out on the strength of that.
void mustOpen(Program &p, RecordSet &rs, const QString &sql, const QVariantList &params)
{
    if (!p.db().opentablesql(rs, sql, params))
        throw Error(QStringLiteral("The replies to notices cannot be read (%1).")
                        .arg(p.db().lastQueryError()));
}

// Which day a notice is looked up by: the day it was created, or the day it
// was sent (a notice can wait in the queue past the window's first day).
enum class Since { Created, Sent };

// Writes one NoticeReplies row of these fields; the text columns are cut
// to their sizes here (Sender 50, DoctorID and IDNum 20 characters).
void addRecord(Program &p, const FieldValues &fields)
{
    static const QHash<QString, qsizetype> sizes{{QStringLiteral("Sender"), 50},
                                                 {QStringLiteral("DoctorID"), 20},
                                                 {QStringLiteral("IDNum"), 20}};
    RecordSet rs;
    p.db().opentable(rs, kTable);
    rs.addnew();
    for (const auto &[name, value] : fields) {
        const auto size = sizes.constFind(name);
        // Fields not named in sizes, ReplyText among them, are passed on uncut and keep their
        // type; the three named ones are stored as text.
        rs.setField(name, size == sizes.cend() ? value : QVariant(value.toString().left(*size)));
    }
    rs.update();
    rs.close();
}

// Notices (and follow-ups) of the given sub-types created (or sent) since the day of from.
QList<Notice> noticesSince(Program &p, const QDateTime &from, const QStringList &subTypes, Since by)
{
    // The column name is one of two fixed words, never input, so it can be put into the SQL text.
    const QString column =
        by == Since::Sent ? QStringLiteral("SentDATE") : QStringLiteral("CreateDATE");
    QVariantList params(subTypes.cbegin(), subTypes.cend());
    // The date column is compared with midnight, so the result reaches back to the start of that
    // day. From 2026-12-25 10:15 it includes a notice of 08:00 the same day; callers that need the
    // exact moment test it themselves.
    params << QDateTime(from.date(), QTime(0, 0));
    QList<Notice> out;
    RecordSet rs;
    mustOpen(p, rs,
             QStringLiteral("SELECT ") + kNoticeColumns +
                 QStringLiteral(" FROM Zarkel.SMSLog WHERE MessageSubTypeTPX IN (") +
                 marks(subTypes.size()) + QStringLiteral(") AND ") + column +
                 QStringLiteral(" >= ? ORDER BY ID"),
             params);
    // The order by ID is part of the contract: callers take the first and last entry as the bounds
    // of an ID range for answersBetween.
    for (; !rs.eof(); rs.moveNext())
        out << noticeOf(rs);
    rs.close();
    return out;
}

// The notice a follow-up or a notice row stands for, by ID.
std::optional<Notice> noticeById(Program &p, const QVariant &id)
{
    // Empty when the row no longer exists. The sub-type is not checked, so any SMSLog row with
    // this ID is returned.
    RecordSet rs;
    mustOpen(p, rs,
             QStringLiteral("SELECT ") + kNoticeColumns +
                 QStringLiteral(" FROM Zarkel.SMSLog WHERE ID = ?"),
             {id});
    std::optional<Notice> n;
    if (!rs.eof())
        n = noticeOf(rs);
    rs.close();
    return n;
}

// Must agree with the wording withRequest appends: "Ref", one blank and exactly four digits, in
// this case of letters. "Ref 48213" does not match.
const QRegularExpression &refPattern()
{
    static const QRegularExpression re(QStringLiteral("\\bRef (\\d{4})\\b"));
    return re;
}

} // namespace

Options options(Program &p)
{
    // Fields whose option is absent or unusable keep the default of the Options struct or get the
    // one set here. The values are read from the database at each call, so a changed option takes
    // effect at the next one.
    Options o;
    bool ok = false;
    const double hours = option(p, "ReplyWindowHours").toDouble(&ok);
    if (ok && hours > 0)
        o.windowHours = hours;
    // Only the exact value "1" turns the request on.
    o.askReply = option(p, "NoticeAskReply") == QLatin1String("1");
    QString words = option(p, "ReplyConfirmWords");
    if (words.isEmpty())
        words = QStringLiteral("1,OK,yes");
    // "1, OK,,yes" gives the three words 1, OK and yes: blanks around a word and empty entries are
    // dropped.
    for (const QString &w : words.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!w.trimmed().isEmpty())
            o.confirmWords << w.trimmed();
    const int mins = option(p, "ReplyFollowUpMins").toInt(&ok);
    // 0 stands for switched off, and a negative or unreadable number of minutes ends up there too.
    o.followUpMins = ok && mins > 0 ? mins : 0;
    o.followUpSend = option(p, "ReplyFollowUpSend");
    // "0" is made the same as an empty value, so that later code has one test for nothing to send.
    if (o.followUpSend == QLatin1String("0"))
        o.followUpSend.clear();
    return o;
}

// WHERE 1 = 0 fetches no rows, yet the statement fails when the table or one of the two columns is
// missing. Used where a database that is not upgraded should lead to an empty result and not to an
// error.
bool available(Program &p)
{
    RecordSet rs;
    const bool ok = p.db().opentablesql(
        rs, QStringLiteral("SELECT ID, NoticeID FROM Zarkel.NoticeReplies WHERE 1 = 0"));
    if (ok)
        rs.close();
    return ok;
}

// Returns an empty string when the text has no reference. A notice that quotes "Ref 1234" in its
// own text and ends with "Ref 4821" gives 4821.
QString referenceOf(const QString &noticeText)
{
    QString last;
    // The request comes after the notice's own text: the last reference.
    for (auto it = refPattern().globalMatch(noticeText); it.hasNext();)
        last = it.next().captured(1);
    return last;
}

// Appends the request to confirm, with a fresh reference by which linkReply can later tell this
// notice from others to the same phone. The text comes back unchanged when the option is off.
QString withRequest(Program &p, const QString &text, const QString &toNumber,
                    const QString &slotMarker)
{
    const Options o = options(p);
    if (!o.askReply)
        return text;
    // A reference no notice to this phone within the window carries.
    QSet<QString> taken;
    const QDateTime now = p.utils().now();
    // Numbers are compared by their phoneKey here and in linkReply; both have to use the same
    // form, or a reference could be thought free while another notice to that phone carries it.
    const QString key = numbercheck::phoneKey(toNumber);
    for (const Notice &n : noticesSince(p, now.addSecs(-qint64(o.windowHours * 3600)),
                                        {kNotice, kFollowUp}, Since::Created))
        if (numbercheck::phoneKey(n.toNumber) == key)
            taken.insert(referenceOf(n.text));
    QString ref;
    // The range is 1000 to 9999, so a reference has four digits without a leading zero. The tries
    // are bounded so that a crowded window cannot hang the call; after the fiftieth the last
    // number drawn is used even if it is taken, and linkReply then prefers the newer notice.
    for (int tries = 0; tries < 50 && (ref.isEmpty() || taken.contains(ref)); ++tries)
        ref = QString::number(QRandomGenerator::global()->bounded(1000, 10000));
    // The first confirm word is the one suggested to the reader, so the order of ReplyConfirmWords
    // matters. Both values go in with one arg call, which leaves a percent sign inside the word
    // alone.
    const QString request = QStringLiteral(" Reply %1 to confirm. Ref %2")
                                .arg(o.confirmWords.value(0, QStringLiteral("1")), ref);
    QString body = text;
    QString marker;
    // The marker has to stay at the very end of the text. "Bed 4 [2]" with the marker "[2]"
    // becomes "Bed 4 Reply 1 to confirm. Ref 4821 [2]".
    if (!slotMarker.isEmpty() && text.endsWith(slotMarker)) {
        body.chop(slotMarker.size());
        marker = QLatin1Char(' ') + slotMarker;
    }
    // One blank before the request, whatever blank the text ended with.
    while (body.endsWith(QLatin1Char(' ')))
        body.chop(1);
    return body + request + marker;
}

// The whole reply has to be one of the words once references and outer punctuation are gone; a
// word merely contained in it does not count. "OK, ref 4821." is cut to "OK" and confirms, while
// "OK but late" does not.
bool isConfirmation(const QString &reply, const QStringList &words)
{
    QString t = reply;
    // Without the reference the reply names ("OK 4821", "1 ref 4821").
    static const QRegularExpression ref(QStringLiteral("(?i)\\b(ref\\.?\\s*)?\\d{4}\\b"));
    // Has to come before the trimming of the edges: taking out the number can leave a comma or
    // blank at the end. Any free-standing four digits go, whether or not they are a known
    // reference.
    t.remove(ref);
    // Matches at both ends, and remove takes out every match, so one call trims front and back.
    // Punctuation inside the reply stays.
    static const QRegularExpression edges(QStringLiteral("^[\\s\\p{P}]+|[\\s\\p{P}]+$"));
    t.remove(edges);
    t = t.simplified();
    for (const QString &w : words)
        if (t.compare(w, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString replyBody(const QString &stored)
{
    // A text-mode row: the phone's header line, a line break, the text.
    return readmessages::viewOf({}, stored).text;
}

// Finds the notice a message answers, stores the link as a "reply" row and returns it. A reference
// named in the text decides; without one the notice sent last to that phone is taken. Returns
// nothing, and stores nothing, when no notice went to the sender within the window. Database
// errors reach the caller.
std::optional<Link> linkReply(Program &p, const QVariant &readMessageId, const QString &sender,
                              const QString &text, const QDateTime &at)
{
    const QString key = numbercheck::phoneKey(sender);
    // A key this short is not enough to tell one phone from another, so such a sender is never
    // tied to a notice.
    if (key.size() < 7)
        return std::nullopt;
    const Options o = options(p);
    const QDateTime from = at.addSecs(-qint64(o.windowHours * 3600));
    // The notices sent to this phone within the window, latest last.
    QList<Notice> sent;
    // noticesSince works by whole days, so the exact window is tested here. The minute past the
    // reply's time allows for a send time noted slightly late: for a reply at 10:15:00 a notice
    // stamped 10:15:40 still counts, one stamped 10:16:01 does not.
    for (const Notice &n : noticesSince(p, from, {kNotice, kFollowUp}, Since::Sent))
        if (n.sentAt.isValid() && n.sentAt >= from && n.sentAt <= at.addSecs(60) &&
            numbercheck::phoneKey(n.toNumber) == key)
            sent << n;
    if (sent.isEmpty())
        return std::nullopt;
    // The query's order is by ID, which need not be the order of sending. Equal send times are
    // settled by ID, so that the last entry is well defined.
    std::stable_sort(sent.begin(), sent.end(), [](const Notice &a, const Notice &b) {
        return a.sentAt < b.sentAt ||
               (a.sentAt == b.sentAt && a.id.toLongLong() < b.id.toLongLong());
    });
    // The fallback when the reply names no reference, or none that these notices carry.
    Notice chosen = sent.last();
    QString matchedBy = QStringLiteral("latest");
    static const QRegularExpression digits(QStringLiteral("\\b(\\d{4})\\b"));
    // Every group of four digits in the reply is a candidate, with or without "Ref" before it; a
    // year or a time such as 1030 does no harm unless a notice carries that number.
    QSet<QString> named;
    for (auto it = digits.globalMatch(text); it.hasNext();)
        named.insert(it.next().captured(1));
    // Runs from the newest down, so that of two notices with the same reference the later one is
    // chosen. Without any four digits in the reply the loop does not start.
    for (qsizetype i = sent.size() - 1; i >= 0 && !named.isEmpty(); --i) {
        const QString ref = referenceOf(sent.at(i).text);
        if (!ref.isEmpty() && named.contains(ref)) {
            chosen = sent.at(i);
            matchedBy = QStringLiteral("reference");
            break;
        }
    }
    // A reply to a reminder belongs to the notice behind it. The step is also needed for the
    // doctor below: RecordID1 of a follow-up holds a notice ID, and that of the original holds the
    // doctor.
    Notice notice = chosen;
    if (chosen.subType == kFollowUp)
        if (const auto original = noticeById(p, chosen.answers()))
            notice = *original;
    Link link;
    link.noticeId = notice.id;
    link.idNum = notice.recordId2;
    link.doctorId = notice.recordId1;
    link.matchedBy = matchedBy;
    // Kept apart from the match: a reply that does not confirm is still linked, and noticeStates
    // shows it as answered.
    link.confirmed = isConfirmation(text, o.confirmWords);
    FieldValues fields{
        {QStringLiteral("Kind"), QStringLiteral("reply")},
        {QStringLiteral("NoticeID"), notice.id},
        {QStringLiteral("Sender"), sender},
        {QStringLiteral("ReplyText"), text},
        {QStringLiteral("ReceivedAt"), at},
        {QStringLiteral("Confirmed"), link.confirmed ? QStringLiteral("y") : QStringLiteral("n")},
        {QStringLiteral("MatchedBy"), matchedBy},
        {QStringLiteral("DoctorID"), link.doctorId},
        {QStringLiteral("IDNum"), link.idNum}};
    // The field is left out, not written as empty, when the caller has no stored message to point
    // to.
    if (readMessageId.isValid() && !readMessageId.isNull())
        fields.append({QStringLiteral("ReadMessageID"), readMessageId});
    addRecord(p, fields);
    p.addlog(QStringLiteral("The reply from %1 answers notice %2 (admission %3, by %4%5).")
                 .arg(sender, notice.id.toString(), link.idNum, matchedBy,
                      link.confirmed ? QStringLiteral(", confirmed") : QString()));
    return link;
}

// Registers the work for the outcome of the surrounding transaction. Linking or running the hook
// earlier could act on a message whose storing is then rolled back.
void received(Program &p, const QVariant &readMessageId, const QString &name, const QString &stored,
              bool linkable)
{
    // The name is stored as "<sender> <time>", so the part before the first blank is the sender.
    const QString sender = name.section(QLatin1Char(' '), 0, 0);
    const QString text = replyBody(stored);
    // Taken now and captured, so that the time of receipt does not depend on when the transaction
    // ends.
    const QDateTime at = p.utils().now();
    // The callback holds a pointer because it can run after this function has returned; the
    // Program has to outlive it. All other values are captured as copies.
    Program *pp = &p;
    HostTransaction::onOutcome(
        p.db(), [pp, readMessageId, sender, text, at, linkable](bool committed) {
            if (!committed)
                return;
            QMap<QString, QString> env{{QStringLiteral("SENDER"), sender},
                                       {QStringLiteral("TEXT"), text},
                                       {QStringLiteral("ROW_ID"), readMessageId.toString()}};
            try {
                // A message that is not linkable, or has no sender, skips the matching but still
                // reaches the hook.
                if (!sender.isEmpty() && linkable)
                    if (const auto link = linkReply(*pp, readMessageId, sender, text, at)) {
                        // These four entries exist only when a notice was found, so a hook can
                        // tell a reply from any other message by NOTICE_ID being there.
                        env.insert(QStringLiteral("NOTICE_ID"), link->noticeId.toString());
                        env.insert(QStringLiteral("ADMISSION"), link->idNum);
                        env.insert(QStringLiteral("DOCTOR"), link->doctorId);
                        env.insert(QStringLiteral("CONFIRMED"),
                                   link->confirmed ? QStringLiteral("1") : QStringLiteral("0"));
                    }
            } catch (const std::exception &e) {
                // The logging has its own guard: if the log cannot be written either, the hook
                // below must still run.
                try {
                    pp->addlog(QStringLiteral("The reply from %1 could not be tied to a notice: %2")
                                   .arg(sender, describe(e)),
                               true);
                } catch (...) {
                }
            }
            // Stands outside the try block above, so a failed link does not keep the message from
            // the hook.
            hooks::run(hooks::Event::Received, env);
        });
}

namespace {

// The replies and follow-ups of the notices with IDs from first to last.
struct Answers {
    struct Answer {
        QString text, sender;
        QDateTime at;
        bool confirmed = false;
    };
    // Both maps have the notice's ID as key: one answer to show, and the row ID of the follow-up
    // that was queued.
    QMap<qlonglong, Answer> latest;
    QMap<qlonglong, QVariant> followUps;
};

// The replies and follow-ups a query of NoticeReplies found, in ID order.
void addAnswers(Answers &out, RecordSet &rs)
{
    // Reads to the end and closes the record set. The rows must come in ID order, since the rule
    // for which answer stands depends on it. It can be called repeatedly for one Answers, as
    // answersOf does batch by batch.
    for (; !rs.eof(); rs.moveNext()) {
        const qlonglong id = rs.value(QStringLiteral("NoticeID")).toLongLong();
        if (rs.field(QStringLiteral("Kind")) == QLatin1String("followup")) {
            out.followUps.insert(id, rs.value(QStringLiteral("FollowUpID")));
            continue;
        }
        // Replies marked n, y, n, y show the second: the first is replaced, and once a
        // confirmation is in, nothing later takes its place, not even another confirmation.
        Answers::Answer a{rs.field(QStringLiteral("ReplyText")), rs.field(QStringLiteral("Sender")),
                          rs.value(QStringLiteral("ReceivedAt")).toDateTime(),
                          rs.field(QStringLiteral("Confirmed")) == QLatin1String("y")};
        // A confirmation stands; otherwise the latest answer shows.
        if (!out.latest.contains(id) || !out.latest.value(id).confirmed)
            out.latest.insert(id, a);
    }
    rs.close();
}

// Ends in an open WHERE, so each user has to append its condition and ORDER BY ID.
const QString kAnswerColumns = QStringLiteral(
    "SELECT Kind, NoticeID, ReplyText, Sender, ReceivedAt, Confirmed, FollowUpID FROM "
    "Zarkel.NoticeReplies WHERE ");

// Suits notices that lie close together. The range can also bring in answers to notices the caller
// did not ask for; they stay unused, because callers look up by ID.
Answers answersBetween(Program &p, qlonglong first, qlonglong last)
{
    Answers out;
    RecordSet rs;
    mustOpen(p, rs, kAnswerColumns + QStringLiteral("NoticeID >= ? AND NoticeID <= ? ORDER BY ID"),
             {first, last});
    addAnswers(out, rs);
    return out;
}

// The answers of these notices only, read by ID in batches.
Answers answersOf(Program &p, const QList<qlonglong> &noticeIds)
{
    Answers out;
    // 450 IDs are read as 200, 200 and 50, which keeps the number of bound values in one statement
    // limited. All answers to one notice fall into the same batch, so their ID order holds.
    for (qsizetype at = 0; at < noticeIds.size(); at += kBatch) {
        const QList<qlonglong> batch = noticeIds.mid(at, kBatch);
        RecordSet rs;
        mustOpen(p, rs,
                 kAnswerColumns + QStringLiteral("NoticeID IN (") + marks(batch.size()) +
                     QStringLiteral(") ORDER BY ID"),
                 QVariantList(batch.cbegin(), batch.cend()));
        addAnswers(out, rs);
    }
    return out;
}

// The row's own fields of a notice's state.
NoticeState rowState(const Notice &n)
{
    // Copies RecordID1 as the doctor, which holds for notices only; statesOf clears it again for
    // follow-ups.
    NoticeState s;
    s.id = n.id;
    s.toUserId = n.toUserId;
    s.toNumber = n.toNumber;
    s.text = n.text;
    s.doctorId = n.recordId1;
    s.idNum = n.recordId2;
    s.sentAt = n.sentAt;
    s.serverRecId = n.serverRecId;
    return s;
}

// Picks one state per notice, and the order of the tests matters: an answer beats everything, then
// a missing send time, then the overdue window.
NoticeState stateOf(const Notice &n, const Answers &answers, const Options &o, const QDateTime &now)
{
    NoticeState s = rowState(n);
    // Set independently of the state, so an answered notice can also show that it was followed up.
    // Invalid when there was no follow-up.
    s.followUpId = answers.followUps.value(n.id.toLongLong());
    if (const auto it = answers.latest.constFind(n.id.toLongLong()); it != answers.latest.cend()) {
        s.state = it->confirmed ? QStringLiteral("confirmed") : QStringLiteral("answered");
        s.replyText = it->text;
        s.replySender = it->sender;
        s.replyAt = it->at;
    } else if (!n.sentAt.isValid()) {
        s.state = QStringLiteral("not sent");
    } else if (o.followUpMins > 0 && !n.text.startsWith(kDisregard) &&
               n.sentAt.secsTo(now) >= qint64(o.followUpMins) * 60 &&
               n.sentAt.secsTo(now) <= qint64(o.windowHours * 3600)) {
        // With 30 minutes and a window of 24 hours, a notice sent at 10:00 is overdue from 10:30
        // until 10:00 the next day, both included. Before and after that it is merely unanswered,
        // so old notices do not raise reminders. A "DISREGARD:" notice is never overdue.
        s.state = QStringLiteral("overdue");
    } else {
        s.state = QStringLiteral("unanswered");
    }
    return s;
}

// The patient of each admission and each doctor, one lookup per name.
void addNames(Program &p, QList<NoticeState> &states)
{
    // The maps also remember lookups that found nothing or failed, as empty names, so that a
    // missing row is not queried again for each notice. The names are extras: a failed query
    // leaves them blank and the list goes on.
    QHash<QString, QString> patients, doctors;
    for (NoticeState &s : states) {
        if (!s.idNum.isEmpty() && !patients.contains(s.idNum)) {
            RecordSet rs;
            QString name;
            if (p.db().opentablesql(
                    rs,
                    QStringLiteral("SELECT A.LastName, A.FirstName, A.MiddleName FROM "
                                   "Patient_Data.tbPatient AS B INNER JOIN Patient_Data.tbMaster "
                                   "A ON B.HospNum = A.HospNum WHERE B.IdNum = ?"),
                    {s.idNum})) {
                if (!rs.eof())
                    name = p.utils().Full_Name(rs.field(QStringLiteral("LastName")),
                                               rs.field(QStringLiteral("FirstName")),
                                               rs.field(QStringLiteral("MiddleName")));
                rs.close();
            }
            patients.insert(s.idNum, name.simplified());
        }
        if (!s.doctorId.isEmpty() && !doctors.contains(s.doctorId)) {
            RecordSet rs;
            QString name;
            if (p.db().opentablesql(rs,
                                    QStringLiteral("SELECT FirstName, LastName FROM "
                                                   "Build_File.tbCoDoctor WHERE DoctorID = ?"),
                                    {s.doctorId})) {
                if (!rs.eof())
                    name = rs.field(QStringLiteral("FirstName")) + QLatin1Char(' ') +
                           rs.field(QStringLiteral("LastName"));
                rs.close();
            }
            doctors.insert(s.doctorId, name.simplified());
        }
        // An empty ID was not looked up, and value then yields an empty name.
        s.patient = patients.value(s.idNum);
        s.doctorName = doctors.value(s.doctorId);
    }
}

} // namespace

// The states of the notices created in the last hours given, in ID order. That span only chooses
// what is listed; whether a notice is overdue is judged by the ReplyWindowHours option inside
// stateOf.
QList<NoticeState> noticeStates(Program &p, double hours, bool withNames)
{
    QList<NoticeState> out;
    if (!available(p))
        return out;
    const Options o = options(p);
    const QDateTime now = p.utils().now();
    const QDateTime from = now.addSecs(-qint64(hours * 3600));
    QList<Notice> notices;
    // Drops the notices from the start of the first day that noticesSince returns beyond the exact
    // span.
    for (const Notice &n : noticesSince(p, from, {kNotice}, Since::Created))
        if (n.createdAt >= from)
            notices << n;
    if (notices.isEmpty())
        return out;
    // Listed by ID: the replies of these notices only.
    const Answers answers = answersBetween(p, notices.constFirst().id.toLongLong(),
                                           notices.constLast().id.toLongLong());
    // One now for all notices, so that the list is judged at a single moment.
    for (const Notice &n : std::as_const(notices))
        out << stateOf(n, answers, o, now);
    if (withNames)
        addNames(p, out);
    return out;
}

// The result has entries only for IDs that are notices or follow-ups; a caller has to expect other
// IDs to be missing from it.
QHash<qlonglong, NoticeState> statesOf(Program &p, const QList<qlonglong> &ids)
{
    QHash<qlonglong, NoticeState> out;
    if (ids.isEmpty())
        return out;
    // The listed rows only, however far apart their IDs are.
    QList<qlonglong> wanted = ids;
    // unique removes only neighbours, hence the sort first. Without this step an ID given twice
    // could fall into two batches and be listed twice.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    QList<Notice> notices, followUps;
    for (qsizetype at = 0; at < wanted.size(); at += kBatch) {
        const QList<qlonglong> batch = wanted.mid(at, kBatch);
        // Parameters are bound by position: the two sub-types first, then the IDs, as in the
        // statement below.
        QVariantList params{kNotice, kFollowUp};
        for (qlonglong id : batch)
            params << id;
        RecordSet rs;
        mustOpen(p, rs,
                 QStringLiteral("SELECT ") + kNoticeColumns +
                     QStringLiteral(" FROM Zarkel.SMSLog WHERE MessageSubTypeTPX IN (?, ?) AND "
                                    "ID IN (") +
                     marks(batch.size()) + QStringLiteral(") ORDER BY ID"),
                 params);
        for (; !rs.eof(); rs.moveNext()) {
            const Notice n = noticeOf(rs);
            (n.subType == kFollowUp ? followUps : notices) << n;
        }
        rs.close();
    }
    if (notices.isEmpty() && followUps.isEmpty())
        return out;
    // Read only after some row was found, so a log page without notices costs no option lookups.
    const Options o = options(p);
    const QDateTime now = p.utils().now();
    if (!notices.isEmpty()) {
        QList<qlonglong> noticeIds;
        for (const Notice &n : std::as_const(notices))
            noticeIds << n.id.toLongLong();
        const Answers answers = answersOf(p, noticeIds);
        for (const Notice &n : std::as_const(notices))
            out.insert(n.id.toLongLong(), stateOf(n, answers, o, now));
    }
    // A follow-up shows the notice it follows up.
    for (const Notice &f : std::as_const(followUps)) {
        // A follow-up gets no answer state of its own, since linkReply records replies to it under
        // the original notice.
        NoticeState s = rowState(f);
        s.doctorId.clear(); // RecordID1 of a follow-up is its notice
        s.state = QStringLiteral("follow-up");
        // For a follow-up this field points back to the notice, the reverse of its meaning in
        // stateOf. logColumn relies on that for its "follow-up of" text.
        s.followUpId = f.answers(); // the notice it follows up
        out.insert(f.id.toLongLong(), s);
    }
    return out;
}

// Describes the Reply column and hands over a callback that fills it for the rows on show. The
// callback keeps a pointer to the Program, which has to live as long as the column is in use.
BrowseColumn logColumn(Program &p)
{
    BrowseColumn c;
    c.title = QStringLiteral("Reply");
    c.after = QStringLiteral("SMSText");
    Program *pp = &p;
    // A database without the table (not converted yet) is found out once per
    // window, not at every refresh, so the log gets its line once.
    auto missing = std::make_shared<bool>(false);
    // The flag is held by shared pointer, so that copies of the callback share it and the finding
    // survives from one call to the next.
    c.texts = [pp, missing](const QList<qlonglong> &ids) {
        QHash<qlonglong, BrowseCell> cells;
        if (*missing)
            return cells;
        try {
            if (!available(*pp)) {
                *missing = true;
                return cells;
            }
            // Rows that are neither notice nor follow-up get no entry, and so no cell.
            const QHash<qlonglong, NoticeState> states = statesOf(*pp, ids);
            for (auto it = states.cbegin(); it != states.cend(); ++it) {
                const NoticeState &s = it.value();
                BrowseCell cell;
                if (s.state == QLatin1String("follow-up")) {
                    cell.text = QStringLiteral("follow-up of %1").arg(s.followUpId.toString());
                    cell.toolTip = QStringLiteral("Follows up notice %1, which was not answered.")
                                       .arg(s.followUpId.toString());
                } else if (s.answered()) {
                    // A confirmation needs no quoting; any other answer is shown with its text,
                    // line breaks and repeated blanks reduced to single blanks. The tool tip keeps
                    // the text as it came.
                    cell.text = s.state == QLatin1String("confirmed")
                                    ? s.state
                                    : s.state + QStringLiteral(": ") + s.replyText.simplified();
                    // All four values go in with one arg call: a reply that itself contains "%2"
                    // is then shown as written and not filled in.
                    cell.toolTip = QStringLiteral("%1 by %2 at %3: %4")
                                       .arg(s.state, s.replySender,
                                            s.replyAt.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                                            s.replyText);
                } else {
                    cell.text = s.state;
                    // A follow-up read back from the central server has the ID 0, which is valid
                    // and not null, so it is shown here as well.
                    if (s.followUpId.isValid() && !s.followUpId.isNull())
                        cell.text += QStringLiteral(", followed up");
                    cell.toolTip = cell.text;
                }
                cells.insert(it.key(), cell);
            }
        } catch (const std::exception &e) {
            pp->addlog(QStringLiteral("The replies to notices cannot be shown in the log: ") +
                           describe(e),
                       true);
        }
        return cells;
    };
    return c;
}

// Counts with the same window and the same needsFollowUp test that FollowUpUnanswered starts from,
// so the two agree on which notices are due.
int overdueCount(Program &p)
{
    const Options o = options(p);
    if (o.followUpMins <= 0)
        return 0;
    int n = 0;
    for (const NoticeState &s : noticeStates(p, o.windowHours))
        n += s.needsFollowUp() ? 1 : 0;
    return n;
}

// Queues one reminder for each overdue notice and returns how many were queued. Errors are logged
// and not passed on; those queued before an error stay committed and are counted, because each
// notice has a transaction of its own.
int FollowUpUnanswered()
{
    Program &p = module().Program_();
    int queued = 0;
    try {
        const Options o = options(p);
        // Minutes without a destination only flag notices as overdue; sending needs both options.
        if (o.followUpMins <= 0 || o.followUpSend.isEmpty())
            return 0;
        // Checked before the loop, so a mistyped destination queues nothing at all. The exception
        // is caught at the end of this function and ends as a flagged log line.
        if (o.followUpSend.compare(QLatin1String("again"), Qt::CaseInsensitive) != 0 &&
            !numbercheck::isPhoneNumber(o.followUpSend.trimmed()))
            throw Error(QStringLiteral("ReplyFollowUpSend \"%1\" is neither again nor a phone "
                                       "number: overdue notices are only flagged until it is "
                                       "set to one (zarkel option set ReplyFollowUpSend again).")
                            .arg(o.followUpSend));
        // A workstation that posts to a central server leaves its posted
        // notices to the server, where they are sent and answered (their
        // replies come back with the read-back).
        const bool client =
            !module().ServerURL.trimmed().isEmpty() || !StoredServerURL(p).trimmed().isEmpty();
        for (const NoticeState &s : noticeStates(p, o.windowHours)) {
            if (!s.needsFollowUp())
                continue;
            // Notices without a central number were not posted and are still followed up from
            // here, even on a client.
            if (client && s.serverRecId != 0)
                continue;
            // Once per notice across processes: the check, the queueing and
            // the record commit together under the notice's lock.
            HostTransaction tx(p.db(), QStringLiteral("Zarkel.followup:") + s.id.toString());
            RecordSet rs;
            // The list was read before the lock was taken, so the state in s may be out of date;
            // this query sees what another process has committed since. Any row counts, also a
            // reply that did not confirm.
            mustOpen(p, rs,
                     QStringLiteral("SELECT ID FROM Zarkel.NoticeReplies WHERE NoticeID = ?"),
                     {s.id});
            const bool done = !rs.eof(); // followed up, or answered meanwhile
            rs.close();
            if (done)
                continue;
            const bool again =
                o.followUpSend.compare(QLatin1String("again"), Qt::CaseInsensitive) == 0;
            MessageRecipients to;
            // "again" repeats the notice to its own recipient; otherwise the configured number
            // gets it, under the user ID "ward".
            to.UserIDs = again ? s.toUserId : QStringLiteral("ward");
            to.Numbers = again ? s.toNumber : o.followUpSend;
            // The notice's ID is passed as the first record ID, which Notice::answers and statesOf
            // read back to get from the reminder to its notice.
            const QueuedRows rows = QueueMessageRows(
                to, SenderInfo::system(), QStringLiteral("Reminder: ") + s.text,
                QStringLiteral("System"), kFollowUp, s.id.toString(), s.idNum, QString());
            // Nothing is recorded when queueing failed, so the notice is not marked as followed up
            // and the next run can try again.
            if (!rows.ok || rows.localIds.isEmpty())
                continue;
            // This row is what the check above finds in the next run; without it the same reminder
            // would go out each time. Only the first queued row is noted if there are several.
            addRecord(p, {{QStringLiteral("Kind"), QStringLiteral("followup")},
                          {QStringLiteral("NoticeID"), s.id},
                          {QStringLiteral("FollowUpID"), rows.localIds.first()},
                          {QStringLiteral("Sender"), to.Numbers},
                          {QStringLiteral("ReceivedAt"), p.utils().now()},
                          {QStringLiteral("DoctorID"), s.doctorId},
                          {QStringLiteral("IDNum"), s.idNum}});
            tx.commit();
            // Counted and logged after the commit, so neither speaks of a reminder that was rolled
            // back.
            ++queued;
            p.addlog(QStringLiteral("Notice %1 (admission %2) is unanswered: followed up to %3.")
                         .arg(s.id.toString(), s.idNum, to.Numbers),
                     true);
        }
    } catch (const std::exception &e) {
        p.addlog(QStringLiteral("Error following up unanswered notices. ") + describe(e), true);
    }
    return queued;
}

// Copies replies and follow-ups recorded on the central server to the local notices they belong
// to, and returns the number of new rows. Everything that can be decided locally comes first, so
// the server is contacted only when some posted notice is still unconfirmed.
int ReadBackLinks()
{
    clsThisClass &m = module();
    Program &p = m.Program_();
    if (!available(p))
        return 0;
    const Options o = options(p);
    const QDateTime from = p.utils().now().addSecs(-qint64(o.windowHours * 3600));
    // The posted notices of the window that went out and are not confirmed here.
    QHash<qlonglong, QVariant> localOf; // central number -> local notice ID
    QList<Notice> posted;
    // Only notices with a central number can be found on the server, and only sent ones can have
    // been answered.
    for (const Notice &n : noticesSince(p, from, {kNotice}, Since::Sent))
        if (n.serverRecId != 0 && n.sentAt.isValid())
            posted << n;
    if (posted.isEmpty())
        return 0;
    const Answers here =
        answersBetween(p, posted.constFirst().id.toLongLong(), posted.constLast().id.toLongLong());
    for (const Notice &n : std::as_const(posted)) {
        // A notice with a plain answer is asked for again, because a confirmation may still
        // follow; a confirmed one is settled.
        const auto it = here.latest.constFind(n.id.toLongLong());
        if (it == here.latest.cend() || !it->confirmed)
            localOf.insert(n.serverRecId, n.id);
    }
    if (localOf.isEmpty())
        return 0;
    // CheckServer may bring the connection up, so the flag is read once more afterwards. An
    // unreachable server is no error here: the result is 0 and a later call can catch up.
    if (!m.SMSServerConnected)
        m.CheckServer();
    if (!m.SMSServerConnected)
        return 0;
    QSqlDatabase con = m.ConSMSServer();
    {
        // A central server without the table (its workstation not upgraded): nothing to read.
        QSqlQuery probe(con);
        // The query has a scope of its own, so it is gone before the connection is used for the
        // real reading.
        if (!probe.exec(QStringLiteral("SELECT ID FROM zarkel.NoticeReplies WHERE 1 = 0")))
            return 0;
    }
    struct ServerLink {
        QVariant notice;
        QString kind, sender, text, confirmed, matchedBy, doctorId, idNum;
        QDateTime receivedAt;
    };
    QList<ServerLink> found;
    const QList<qlonglong> numbers = localOf.keys();
    for (qsizetype at = 0; at < numbers.size(); at += kBatch) {
        const QList<qlonglong> batch = numbers.mid(at, kBatch);
        QSqlQuery q(con);
        // The two databases number their rows differently, and SMSServerRecID is what they share.
        // Local notice 57 with central number 9001 may be row 312 on the server; a reply there has
        // NoticeID 312, the join turns that into 9001, and localOf into 57.
        if (!q.prepare(QStringLiteral("SELECT s.SMSServerRecID, r.Kind, r.Sender, r.ReplyText, "
                                      "r.ReceivedAt, r.Confirmed, r.MatchedBy, r.DoctorID, "
                                      "r.IDNum FROM zarkel.NoticeReplies r JOIN "
                                      "zarkel.SMSLog s ON s.ID = r.NoticeID WHERE "
                                      "s.SMSServerRecID IN (%1) ORDER BY r.ID")
                           .arg(marks(batch.size()))))
            throw Error(QStringLiteral("The replies on the SMS server cannot be read (%1).")
                            .arg(q.lastError().text()));
        for (qlonglong n : batch)
            q.addBindValue(n);
        if (!q.exec())
            throw Error(QStringLiteral("The replies on the SMS server cannot be read (%1).")
                            .arg(q.lastError().text()));
        // The values follow the member order of ServerLink, not that of the SELECT: ReceivedAt is
        // column 4 but the last member. A change to either list has to be matched here.
        while (q.next())
            if (const QVariant notice = localOf.value(q.value(0).toLongLong()); notice.isValid())
                found << ServerLink{notice,
                                    q.value(1).toString().trimmed(),
                                    q.value(2).toString().trimmed(),
                                    q.value(3).toString(),
                                    q.value(5).toString().trimmed(),
                                    q.value(6).toString().trimmed(),
                                    q.value(7).toString().trimmed(),
                                    q.value(8).toString().trimmed(),
                                    q.value(4).toDateTime()};
    }
    if (found.isEmpty())
        return 0;
    // Written under one lock, with what is here read inside it, so that two
    // read-backs at once (the console's timer and a cron job) copy a link once.
    HostTransaction tx(p.db(), QStringLiteral("Zarkel.readback-replies"));
    // What is here already: a link read back once is not read back again.
    QSet<QString> have;
    // A link has no ID common to both databases, so its content identifies it. The time is
    // compared to the second, because fractions may differ between the stored copies, and the
    // separator keeps neighbouring fields from running together.
    auto key = [](const QVariant &notice, const QString &kind, const QString &sender,
                  const QDateTime &at, const QString &text) {
        return QStringList{notice.toString(), kind, sender,
                           at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), text}
            .join(QChar(0x1f));
    };
    {
        RecordSet rs;
        // The range spans all posted notices, so it covers every notice a found link can belong
        // to; extra rows in between do no harm.
        mustOpen(p, rs,
                 QStringLiteral("SELECT NoticeID, Kind, Sender, ReceivedAt, ReplyText FROM "
                                "Zarkel.NoticeReplies WHERE NoticeID >= ? AND NoticeID <= ?"),
                 {posted.constFirst().id, posted.constLast().id});
        for (; !rs.eof(); rs.moveNext())
            have.insert(key(rs.value(QStringLiteral("NoticeID")), rs.field(QStringLiteral("Kind")),
                            rs.field(QStringLiteral("Sender")),
                            rs.value(QStringLiteral("ReceivedAt")).toDateTime(),
                            rs.field(QStringLiteral("ReplyText"))));
        rs.close();
    }
    int copied = 0;
    for (const ServerLink &l : std::as_const(found)) {
        const QString k = key(l.notice, l.kind, l.sender, l.receivedAt, l.text);
        if (have.contains(k))
            continue;
        // Added at once, so that the same link occurring twice in the server's answer is also
        // written once.
        have.insert(k);
        // The notice is the local one. ReadMessageID is not set, since the message itself was
        // received on the server and has no row here.
        FieldValues fields{{QStringLiteral("Kind"), l.kind},
                           {QStringLiteral("NoticeID"), l.notice},
                           {QStringLiteral("Sender"), l.sender},
                           {QStringLiteral("ReplyText"), l.text},
                           {QStringLiteral("ReceivedAt"), l.receivedAt},
                           {QStringLiteral("Confirmed"), l.confirmed},
                           {QStringLiteral("MatchedBy"), l.matchedBy},
                           {QStringLiteral("DoctorID"), l.doctorId},
                           {QStringLiteral("IDNum"), l.idNum}};
        // A follow-up queued on the server: its row is there, not here (0).
        if (l.kind == QLatin1String("followup"))
            fields.append({QStringLiteral("FollowUpID"), 0});
        addRecord(p, fields);
        ++copied;
    }
    // All links of a read-back are committed together: an error before this point leaves none of
    // them, and the next call reads them again.
    tx.commit();
    if (copied > 0)
        p.addlog(QStringLiteral("%1 reply record(s) to notices read back from the SMS server.")
                     .arg(copied));
    return copied;
}

} // namespace zarkel::replies
