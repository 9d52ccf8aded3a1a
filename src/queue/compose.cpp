#include "queue/compose.h"

#include "core/recordset.h"
#include "queue/dispatch.h"

#include <QSet>

namespace zarkel::compose {

namespace {

const QString kSep = QStringLiteral(";");

// A row key for an integer ID column: bound as a number when it reads as one,
// so both database kinds compare it with the column's own type.
QVariant idKey(const QString &key)
{
    bool ok = false;
    const qlonglong n = key.trimmed().toLongLong(&ok);
    return ok ? QVariant(n) : QVariant(key);
}

QString doctorSelect()
{
    return QStringLiteral("Select FirstName || ' ' || LastName as UserID,"
                          "FirstName || ' ' || LastName as Name,"
                          "CellPhone as MobileNumber from Build_File.tbCoDoctor ");
}

// Two entries are the same recipient when their numbers are the same
// number in the international form the phone is given ("09171234567" and
// "+639171234567"). Empty when there is no number to compare.
QString recipientKey(const QString &number)
{
    QString n = number.trimmed();
    n.remove(QLatin1Char(' '));
    return n.isEmpty() ? QString() : dispatch::NormaliseNumber(n);
}

bool hasRecipient(const RecipientBoxes &boxes, const QString &number)
{
    const QString key = recipientKey(number);
    if (key.isEmpty())
        return false;
    const QStringList numbers = entries(boxes.Numbers);
    for (const QString &n : numbers)
        if (recipientKey(n) == key)
            return true;
    return false;
}

} // namespace

QStringList entries(const QString &list)
{
    if (list.isEmpty())
        return {};
    QStringList parts = list.split(kSep);
    if (parts.last().isEmpty())
        parts.removeLast();
    return parts;
}

bool addRecipient(Program &program, RecipientBoxes &boxes, const RecordSet &row)
{
    const QString userId = row.field(QStringLiteral("UserID"));
    const QString name = row.field(QStringLiteral("Name"));
    const QString number = row.field(QStringLiteral("MobileNumber"));
    if (userId.isEmpty() || number.isEmpty()) {
        program.addlog(QStringLiteral(" No UserID or Number ") + number + QStringLiteral(" ") +
                       userId);
        return false;
    }
    // Picked twice ("doc", then "All Doctors"; a subscriber who is also a
    // doctor): the recipient is in the boxes already.
    if (hasRecipient(boxes, number))
        return false;
    HostUtils &u = program.utils();
    // A row without a name shows its user id.
    u.addtoformula(boxes.Names, name.trimmed().isEmpty() ? userId : name, kSep);
    u.addtoformula(boxes.Numbers, number, kSep);
    u.addtoformula(boxes.UserIDs, userId, kSep);
    return true;
}

int addRecipients(Program &program, RecipientBoxes &boxes, RecordSet &rs, bool allRows)
{
    int added = 0;
    while (!rs.eof()) {
        if (addRecipient(program, boxes, rs))
            ++added;
        if (!allRows)
            break;
        rs.moveNext();
    }
    return added;
}

MessageRecipients buildRecipients(const RecipientBoxes &boxes)
{
    MessageRecipients r;
    const QStringList ids = entries(boxes.UserIDs);
    const QStringList numbers = entries(boxes.Numbers);
    const QStringList names = entries(boxes.Names);
    // Each number once, at its first place, however it came in (picked
    // twice, typed again, edited in the box).
    QSet<QString> seen;
    bool dropped = false;
    auto firstTime = [&](const QString &number) {
        const QString key = recipientKey(number);
        if (key.isEmpty())
            return true;
        if (seen.contains(key)) {
            dropped = true;
            return false;
        }
        seen.insert(key);
        return true;
    };
    QStringList outIds, outNumbers, outNames;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (i < numbers.size() && !firstTime(numbers.at(i)))
            continue;
        outIds << ids.at(i);
        if (i < numbers.size())
            outNumbers << numbers.at(i);
        if (i < names.size())
            outNames << names.at(i);
    }
    for (qsizetype i = ids.size(); i < numbers.size(); ++i) {
        const QString typed = numbers.at(i).trimmed();
        if (typed.isEmpty() || !firstTime(typed))
            continue;
        outIds << typed;
        outNumbers << typed;
    }
    if (numbers.size() <= ids.size() && !dropped) {
        // Picked recipients only, none twice: the boxes as they stand.
        r.UserIDs = boxes.UserIDs;
        r.Numbers = boxes.Numbers;
        r.Names = boxes.Names;
        return r;
    }
    r.UserIDs = outIds.join(kSep);
    r.Numbers = outNumbers.join(kSep);
    r.Names = dropped ? outNames.join(kSep) : boxes.Names;
    return r;
}

QString appendTemplate(Program &program, const QString &message, const QString &templateText)
{
    QString text = message;
    program.utils().addtoformula(text, templateText, QStringLiteral(". "));
    return text;
}

FittedText fitText(const QString &text, const QString &lastAccepted)
{
    if (text.length() <= MaxMessageLength)
        return {text, 0, -1};
    // The new text is the old one with a part replaced: what is the same at
    // both ends was there before; the middle is what the change put in.
    const qsizetype most = qMin(text.length(), lastAccepted.length());
    qsizetype prefix = 0;
    while (prefix < most && text[prefix] == lastAccepted[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < most - prefix &&
           text[text.length() - 1 - suffix] == lastAccepted[lastAccepted.length() - 1 - suffix])
        ++suffix;
    const QString inserted = text.mid(prefix, text.length() - prefix - suffix);
    qsizetype room = qMax<qsizetype>(0, MaxMessageLength - prefix - suffix);
    room = qMin(room, inserted.length());
    if (room > 0 && room < inserted.length() && inserted[room - 1].isHighSurrogate())
        --room;
    FittedText f;
    f.text = text.left(prefix) + inserted.left(room) + text.right(suffix);
    if (f.text.length() > MaxMessageLength) // an old text over the limit: cut its end
        f.text.truncate(MaxMessageLength);
    f.leftOut = int(text.length() - f.text.length());
    f.cursor = int(qMin(prefix + room, f.text.length()));
    return f;
}

std::optional<PickQuery> pickQuery(const QString &controlName, const QString &key)
{
    PickQuery q;
    if (controlName == QLatin1String("lblSubscriber")) {
        q.sql =
            QStringLiteral("Select Name,MobileNumber,UserID from Zarkel.Subscriber where ID = ? ");
        q.params = {idKey(key)};
    } else if (controlName == QLatin1String("lblSubscriberGroup")) {
        q.sql = QStringLiteral("Select Name,MobileNumber,UserID from Zarkel.Subscriber "
                               "where SubscriberGroupIDX = ? order by ID");
        q.params = {key};
        q.allRows = true;
    } else if (controlName == QLatin1String("lblMessageTemplate")) {
        q.kind = PickQuery::Template;
        q.sql = QStringLiteral("Select MsgTemplate from Zarkel.MsgTemplate where ID = ? ");
        q.params = {idKey(key)};
    } else if (controlName == QLatin1String("lblDoctorID")) {
        q.sql = doctorSelect() + QStringLiteral("where DoctorID = ? ");
        q.params = {key};
    } else if (controlName == QLatin1String("AddAllDoctors")) {
        q.sql = doctorSelect() + QStringLiteral("where cellphone <> '' and cellphone is not null ");
        q.allRows = true;
    } else {
        return std::nullopt;
    }
    return q;
}

} // namespace zarkel::compose
