// queue and log: writing messages into the SMSLog queue and listing it.

#include "progress.h"
#include "road.h"

#include "core/error.h"
#include "db/schema.h"
#include "queue/compose.h"
#include "queue/queue.h"
#include "queue/smslog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace zarkel::app {
namespace {

// All arguments are checked before the queue is touched, so a wrong call returns 2 with nothing
// written. The recipients are then reduced to distinct numbers, the sender is looked up, and
// QueueMessageRows writes the rows. A failure at that last step returns 1.
int queue(Context &ctx)
{
    QCommandLineParser parser;
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("Recipients' numbers, separated by \";\"."),
                                QStringLiteral("NUMBERS"));
    const QCommandLineOption userIds(
        QStringLiteral("user-ids"),
        QStringLiteral("Recipients' user ids or labels, separated by \";\" (default: the "
                       "numbers); one row per entry."),
        QStringLiteral("IDS"));
    const QCommandLineOption names(QStringLiteral("names"),
                                   QStringLiteral("Recipients' names, for the log line."),
                                   QStringLiteral("NAMES"));
    const QCommandLineOption text(QStringLiteral("text"), QStringLiteral("The message."),
                                  QStringLiteral("TEXT"));
    const QCommandLineOption type(
        QStringLiteral("type"),
        QStringLiteral("Composed, System or Auto (default: Composed with --from, else System)."),
        QStringLiteral("TYPE"));
    const QCommandLineOption from(
        QStringLiteral("from"),
        QStringLiteral("Sender: the subscriber with this user id (default: the system sender)."),
        QStringLiteral("USERID"));
    parser.addOptions({to, userIds, names, text, type, from});
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Queues a message: one SMSLog row per recipient (and its copy on "
                                  "the central server when one is connected). Prints the new "
                                  "rows' IDs."),
                   code))
        return code;
    if (!parser.isSet(to) || !parser.isSet(text)) {
        ctx.err << "zarkel queue: --to and --text are required" << Qt::endl;
        return 2;
    }
    // The order matters: the default below takes index 0 with --from and index 1 without it.
    const QStringList types = {QStringLiteral("Composed"), QStringLiteral("System"),
                               QStringLiteral("Auto")};
    QString messageType = parser.isSet(from) ? types[0] : types[1];
    // Case is ignored in the comparison, but the list's own spelling is kept, so "auto" is stored
    // as "Auto". Clearing first makes an unknown type show up as an empty string.
    if (parser.isSet(type)) {
        messageType.clear();
        for (const QString &t : types)
            if (t.compare(parser.value(type), Qt::CaseInsensitive) == 0)
                messageType = t;
        if (messageType.isEmpty()) {
            ctx.err << "zarkel queue: --type must be Composed, System or Auto, not '"
                    << parser.value(type) << "'" << Qt::endl;
            return 2;
        }
    }

    // The compose window's rules: a message needs a text and a number for
    // every recipient.
    if (parser.value(text).trimmed().isEmpty()) {
        ctx.err << "zarkel queue: --text is empty: there is no message to send" << Qt::endl;
        return 2;
    }
    MessageRecipients r;
    r.Numbers = parser.value(to);
    // Without --user-ids the numbers serve as ids too, so the two lists then have equal length.
    r.UserIDs = parser.isSet(userIds) ? parser.value(userIds) : r.Numbers;
    r.Names = parser.value(names);
    const QStringList numberList = compose::entries(r.Numbers);
    const QStringList idList = compose::entries(r.UserIDs);
    // none_of is also true for an empty list, so one test covers both no entries and entries that
    // are all blank.
    if (std::none_of(numberList.begin(), numberList.end(),
                     [](const QString &n) { return !n.trimmed().isEmpty(); })) {
        ctx.err << "zarkel queue: No numbers to send to." << Qt::endl;
        return 2;
    }
    // Ids and numbers are paired by position, so unequal counts would give some recipient the
    // wrong number or none. Names are not compared, as they serve the log line.
    if (numberList.size() != idList.size()) {
        ctx.err << "zarkel queue: --to has " << numberList.size() << " number(s) but --user-ids "
                << idList.size() << " entry(ies): give one number per recipient" << Qt::endl;
        return 2;
    }
    // One blank entry refuses the whole call, not just that recipient. The message counts from 1,
    // and if both fields are blank it names the number.
    for (qsizetype i = 0; i < idList.size(); ++i) {
        if (numberList[i].trimmed().isEmpty() || idList[i].trimmed().isEmpty()) {
            ctx.err << "zarkel queue: recipient " << (i + 1) << " of " << idList.size()
                    << " has no " << (numberList[i].trimmed().isEmpty() ? "number" : "user id")
                    << " (an empty entry between \";\"); nothing was queued" << Qt::endl;
            return 2;
        }
    }

    // Each number once, as the compose window keeps it ("0917..." and
    // "+63917..." are one number): the first entry stays.
    const MessageRecipients once = compose::buildRecipients({r.UserIDs, r.Names, r.Numbers});
    // Counted after repeats are removed; it is also the total for the progress display. Two
    // spellings of one number give 1 here against 2 in idList, so one is reported as left out.
    const qsizetype recipients = compose::entries(once.UserIDs).size();
    if (recipients < idList.size()) {
        ctx.err << "zarkel queue: " << (idList.size() - recipients)
                << " repeated number(s) left out: each number is queued once" << Qt::endl;
        // Replaced only when something was dropped; otherwise the lists go on as they were typed.
        r = once;
    }

    host::ReferenceHost &h = ctx.host();
    SenderInfo sender = SenderInfo::system();
    if (parser.isSet(from)) {
        RecordSet rs;
        // The id is bound as a parameter, so quotes in it cannot change the statement. The failed
        // open is tested first, so eof() is not asked of a set that did not open; both cases give
        // the same message.
        if (!h.opentablesql(rs, QStringLiteral("select * from Zarkel.Subscriber where UserID = ?"),
                            {parser.value(from)}) ||
            rs.eof()) {
            ctx.err << "zarkel queue: no subscriber with user id '" << parser.value(from) << "'"
                    << Qt::endl;
            return 2;
        }
        // Starts from a blank sender, so that nothing of the system sender remains beside the
        // subscriber's fields.
        sender = SenderInfo();
        sender.UserID = rs.field(QStringLiteral("UserID"));
        sender.Name = rs.field(QStringLiteral("Name"));
        sender.MobileNumber = rs.field(QStringLiteral("MobileNumber"));
        sender.DoctorIDX = rs.field(QStringLiteral("Build_File__tbcoDoctorIDX"));
        // toInt() gives 0 when the field is empty or not a number.
        sender.SubscriberIDX = rs.field(QStringLiteral("ID")).toInt();
    }

    roadModule(ctx);
    Progress progress(QStringLiteral("Queueing"), recipients);
    // Progress is driven by the log: a line that begins with "SMS Queued: " counts as one
    // recipient done. If the wording of that log line changes, this prefix has to change with it,
    // or the display stands still.
    progress.takeOverLog(ctx, [&progress](const QString &line) {
        if (line.startsWith(QLatin1String("SMS Queued: ")))
            progress.advance();
    });
    const QueuedRows rows =
        QueueMessageRows(r, sender, parser.value(text), messageType, {}, {}, {}, {});
    progress.finish();
    // The ids go to standard output one per line, with messages kept on the error stream, so a
    // script can read them directly. They are printed before the result is tested.
    for (const QVariant &id : rows.localIds)
        ctx.out << id.toString() << Qt::endl;
    if (!rows.ok) {
        ctx.err << "zarkel queue: nothing was queued (the log says why)" << Qt::endl;
        return 1;
    }
    return 0;
}

// Turns a column's value into JSON: whole numbers and floating-point numbers stay numbers, and
// other types, dates among them, become strings through RecordSet::text.
QJsonValue jsonValue(const QVariant &v)
{
    // Must come before the switch: a null that still carries an integer type would otherwise be
    // written as 0.
    if (!v.isValid() || v.isNull())
        return QJsonValue::Null;
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return QJsonValue(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return QJsonValue(v.toDouble());
    default:
        return QJsonValue(RecordSet::text(v));
    }
}

int log(Context &ctx)
{
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("One JSON object per row and line."));
    const QCommandLineOption pending(QStringLiteral("pending"),
                                     QStringLiteral("Only rows waiting to be sent."));
    const QCommandLineOption sent(QStringLiteral("sent"), QStringLiteral("Only sent rows."));
    const QCommandLineOption failed(QStringLiteral("failed"),
                                    QStringLiteral("Only rows whose last attempt failed."));
    parser.addOptions({json, pending, sent, failed});
    int code = 0;
    if (!ctx.parse(parser, QStringLiteral("Lists the SMSLog queue with all its columns."), code))
        return code;
    // Each flag counts as 0 or 1, so a sum above 1 means that two filters were combined.
    if (int(parser.isSet(pending)) + int(parser.isSet(sent)) + int(parser.isSet(failed)) > 1) {
        ctx.err << "zarkel log: give at most one of --pending, --sent, --failed" << Qt::endl;
        return 2;
    }
    // Each filter starts with " and" because it is appended to the condition on ID; left empty, it
    // lists all rows. An unsent row whose remark is neither empty nor begins with "not able to
    // send" shows up under none of the three filters.
    QString where;
    if (parser.isSet(pending))
        where = QStringLiteral(" and SentDATE is null and (SendRemarks is null or SendRemarks "
                               "= '')");
    else if (parser.isSet(sent))
        where = QStringLiteral(" and SentDATE is not null");
    else if (parser.isSet(failed))
        where = QStringLiteral(" and SentDATE is null and SendRemarks like 'not able to send%'");
    // Page by page in the order of ID (a range of the primary key each), so
    // that a queue of any size is listed in the memory of one page.
    constexpr int kPage = 1000;
    // The ID of the last row printed. Starting at -1 lets a row with ID 0 through the "ID > ?"
    // test.
    qint64 after = -1;
    RecordSet rs;
    // Captures by reference, so each call asks for the rows after the current value of after.
    // Unlike an offset, this neither skips nor repeats rows when earlier ones are deleted during
    // the listing.
    auto nextPage = [&] {
        return ctx.host().opentablesql(rs,
                                       QStringLiteral("select * from Zarkel.SMSLog where ID > ?") +
                                           where +
                                           QStringLiteral(" order by ID limit %1").arg(kPage),
                                       {after});
    };
    if (!nextPage()) {
        ctx.err << "zarkel log: cannot read Zarkel.SMSLog (is the database installed?)" << Qt::endl;
        return 1;
    }
    // The schema's names on both backends (PostgreSQL hands them back in
    // lower case); the value is read by the name the set has.
    const QStringList cols = rs.fieldNames();
    // Runs parallel to cols: names[i] is what is printed, cols[i] is what the set is asked for.
    // The two lists must keep the same length and order.
    QStringList names;
    const QList<QPair<QString, QString>> spec =
        host::parseFieldSpec(schema::fieldSpec(QStringLiteral("SMSLog")));
    // A column returned as "id" is shown as "ID". One that matches neither the two fixed names nor
    // the schema keeps the name the database gave it.
    for (const QString &c : cols) {
        QString name = c;
        for (const QString &known : QStringList{QStringLiteral("ID"), QStringLiteral("Name")})
            if (known.compare(c, Qt::CaseInsensitive) == 0)
                name = known;
        for (const auto &field : spec)
            if (field.first.compare(c, Qt::CaseInsensitive) == 0)
                name = field.first;
        names << name;
    }
    // The heading is printed once, before the first page, and also when no row follows. JSON needs
    // none, since each object carries its names.
    if (!parser.isSet(json))
        ctx.out << names.join(QLatin1Char('\t')) << Qt::endl;
    // Finds the set's own name for the ID column through its position in names. If it is not
    // found, indexOf gives -1 and value() falls back to "ID".
    const QString idColumn = cols.value(names.indexOf(QStringLiteral("ID")), QStringLiteral("ID"));
    for (;;) {
        int rows = 0;
        for (; !rs.eof(); rs.moveNext(), ++rows) {
            // Updated at each row, so that it holds the page's highest ID when the next query is
            // made. Without it the same page would be read again and again.
            after = rs.value(idColumn).toLongLong();
            if (parser.isSet(json)) {
                QJsonObject o;
                for (qsizetype i = 0; i < cols.size(); ++i)
                    o.insert(names[i], jsonValue(rs.value(cols[i])));
                // The compact form has no line breaks of its own and escapes those inside strings,
                // so a row is always one line.
                ctx.out << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact))
                        << '\n';
            } else {
                QStringList cells;
                // Tabs and line breaks in a message become blanks; left in, they would add columns
                // or split the row.
                for (const QString &c : cols)
                    cells << rs.field(c)
                                 .replace(QLatin1Char('\t'), QLatin1Char(' '))
                                 .replace(QLatin1Char('\n'), QLatin1Char(' '))
                                 .replace(QLatin1Char('\r'), QLatin1Char(' '));
                ctx.out << cells.join(QLatin1Char('\t')) << '\n';
            }
        }
        ctx.out.flush();
        // A short page is the last one. With exactly 1000 rows the first page is full, a second
        // query finds none, and the loop ends there.
        if (rows < kPage)
            break;
        // The rows already printed stay valid; the message names the last ID reached, so the
        // reader knows where the list breaks off.
        if (!nextPage()) {
            ctx.err << "zarkel log: cannot read Zarkel.SMSLog further than ID " << after
                    << Qt::endl;
            return 1;
        }
    }
    return 0;
}

} // namespace

ZARKEL_COMMAND("queue", "queue a message (one SMSLog row per recipient)", queue);
ZARKEL_COMMAND("log", "list the SMSLog queue (--json, --pending, --sent, --failed)", log);

} // namespace zarkel::app
