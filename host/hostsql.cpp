/*
 * Translates table names, identifiers, values and field specifications into what SQLite or
 * PostgreSQL takes, working on text alone. scan() splits a query into plain and quoted segments
 * for both rewriteQuery and singleTableOf, so the two agree on where a literal begins and ends.
 * parseSpec relies on sqlType to tell valid types from unknown ones, and parseFieldSpec is its
 * strict form without "double". Bad specifications throw Error, whereas a query that singleTableOf
 * does not recognise just gives an empty text.
 */
#include "host/hostsql.h"

#include "core/error.h"
#include "host/referencehost.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

namespace zarkel::host {

namespace sql {

bool isIdentifier(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(name).hasMatch();
}

QString quoteIdent(const QString &name, bool postgres)
{
    if (!postgres) {
        // Brackets: an SQLite name in double quotes that matches no column
        // would silently become a string literal.
        QString n = name;
        // A bracketed name has no escape for its closing bracket, so the character is dropped;
        // left in, it would end the name early.
        n.remove(QLatin1Char(']'));
        return QLatin1Char('[') + n + QLatin1Char(']');
    }
    QString n = name.toLower();
    n.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + n + QLatin1Char('"');
}

namespace {

// For text outside quotes only: run over a literal such as 'a..b' it would change data.
QString rewritePlain(const QString &text)
{
    static const QRegularExpression forms(
        QStringLiteral("\\b([A-Za-z_][A-Za-z0-9_]*)\\.(?:dbo)?\\.(?=[A-Za-z_\\[\"])"),
        QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(forms, QStringLiteral("\\1."));
    return out;
}

// Calls plain(segment) for text outside literals and quoted identifiers and
// quoted(segment) for the literals and quoted names themselves ('...', "..."
// and [...]).
template <typename Plain, typename Quoted>
void scan(const QString &query, Plain plain, Quoted quoted)
{
    qsizetype start = 0;
    qsizetype i = 0;
    const qsizetype n = query.size();
    while (i < n) {
        const QChar c = query[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            plain(query.mid(start, i - start));
            qsizetype j = i + 1;
            while (j < n) {
                if (query[j] == close) {
                    // A doubled quote is an escaped one and does not end the segment: 'it''s'
                    // comes out whole. Brackets have no such doubling and end at the first ].
                    if (close != QLatin1Char(']') && j + 1 < n && query[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // An unclosed quote runs to the end of the query, so its text is passed on as quoted
            // and never rewritten.
            const qsizetype end = j < n ? j + 1 : n;
            quoted(query.mid(i, end - i));
            i = start = end;
            continue;
        }
        ++i;
    }
    plain(query.mid(start));
}

} // namespace

QString rewriteQuery(const QString &query, bool postgres)
{
    QString out;
    out.reserve(query.size() + 16);
    scan(
        query, [&](const QString &s) { out += rewritePlain(s); },
        [&](const QString &s) {
            // Only a complete [name] is converted. Literals and double-quoted names pass
            // unchanged, as do bracketed names on SQLite.
            if (postgres && s.startsWith(QLatin1Char('[')) && s.endsWith(QLatin1Char(']')))
                out += quoteIdent(s.mid(1, s.size() - 2), true);
            else
                out += s;
        });
    return out;
}

QVariant bindValue(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return value;
    switch (value.metaType().id()) {
    case QMetaType::QDateTime:
        // Fractions of a second are dropped here. All dates share this one layout, in which text
        // order is also time order.
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("yyyy-MM-dd 00:00:00"));
    case QMetaType::QTime:
        return value.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0; // SQLite's form; an integer column on PostgreSQL
    default:
        return value;
    }
}

QString singleTableOf(const QString &query)
{
    QString flat;
    // Blanking literals keeps their words out of the tests below: "select * from Cat..Tab t where
    // Name = 'union'" is still a single-table query and gives "Cat..Tab", with the name as
    // written.
    scan(
        query, [&](const QString &s) { flat += s; },
        [&](const QString &s) {
            // quoted names stay (they may be columns), literals are blanked
            flat += s.startsWith(QLatin1Char('\'')) ? QStringLiteral("''") : s;
        });
    static const QRegularExpression spoilers(
        QStringLiteral("\\b(join|union|intersect|except|group\\s+by|having|distinct)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression selects(QStringLiteral("\\bselect\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    // Exactly one select is allowed, which rules out sub-selects; the listed words mark results
    // whose rows no longer stand for single rows of one table.
    if (spoilers.match(flat).hasMatch() || flat.count(selects) != 1)
        return {};
    static const QRegularExpression shape(
        QStringLiteral("^\\s*select\\s.*?\\sfrom\\s+([A-Za-z_][A-Za-z0-9_]*(?:\\.(?:dbo\\.|\\.)?"
                       "[A-Za-z_][A-Za-z0-9_]*)?)(?:\\s+(?:as\\s+)?([A-Za-z_][A-Za-z0-9_]*))?"
                       "(?:\\s+(?:where|order\\s+by)\\b.*)?\\s*;?\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // A second table after a comma does not fit the pattern, because only an alias, a where, an
    // order by or the end may follow the first.
    const auto m = shape.match(flat);
    if (!m.hasMatch())
        return {};
    static const QStringList keywords = {QStringLiteral("where"), QStringLiteral("order"),
                                         QStringLiteral("limit"), QStringLiteral("offset"),
                                         QStringLiteral("cross"), QStringLiteral("natural")};
    // The alias group accepts any word, so one of these caught there means a clause rather than an
    // alias. In "from T where a = 1" the group first tries "where", fails on the rest and backs
    // off, so it ends up empty and the query passes.
    if (keywords.contains(m.captured(2).toLower()))
        return {};
    return m.captured(1);
}

QList<QPair<QString, QString>> parseSpec(const QString &fieldSpec, bool allowHostTypes)
{
    QList<QPair<QString, QString>> fields;
    if (fieldSpec.trimmed().isEmpty())
        return fields;
    const QString spec = fieldSpec.trimmed();
    if (!spec.startsWith(QLatin1Char(',')))
        throw Error(QStringLiteral("Malformed field specification: it must begin with a comma "
                                   "before the first field (\"%1\")")
                        .arg(fieldSpec.left(40)));
    static const QRegularExpression entry(
        QStringLiteral("^\\s*(\\[([^\\[\\]]+)\\]|[A-Za-z_][A-Za-z0-9_]*)\\s+(\\S+)\\s*$"));
    // Empty parts are kept, so a trailing or doubled comma fails the entry pattern and is
    // reported. ", ID long, Body string(160)" gives (ID, long) and (Body, string(160)).
    const QStringList parts = spec.mid(1).split(QLatin1Char(','));
    for (const QString &part : parts) {
        const auto m = entry.match(part);
        if (!m.hasMatch())
            throw Error(QStringLiteral("Malformed field specification entry \"%1\": expected a "
                                       "field name, blanks and a type")
                            .arg(part.trimmed()));
        const QString name = m.captured(2).isEmpty() ? m.captured(1) : m.captured(2).trimmed();
        static const QRegularExpression bracketName(QStringLiteral("^[A-Za-z0-9_.]+$"));
        if (!bracketName.match(name).hasMatch())
            throw Error(
                QStringLiteral("Malformed field name \"%1\" in the field specification").arg(name));
        const QString type = m.captured(3).toLower();
        if (type == QLatin1String("double") && !allowHostTypes)
            throw Error(QStringLiteral("Unknown field type \"%1\" of field %2").arg(type, name));
        // The result is dropped, and the backend does not matter because both accept the same
        // types. The list keeps the lower-cased specification type, not the SQL one.
        sqlType(type, false); // throws on an unknown type
        // Compared without case, since names that differ only in case would be the same column
        // once quoteIdent lower-cases them.
        for (const auto &f : fields)
            if (f.first.compare(name, Qt::CaseInsensitive) == 0)
                throw Error(
                    QStringLiteral("Field %1 appears twice in the field specification").arg(name));
        fields.append({name, type});
    }
    return fields;
}

} // namespace sql

QList<QPair<QString, QString>> parseFieldSpec(const QString &fieldSpec)
{
    return sql::parseSpec(fieldSpec, false);
}

QString sqlType(const QString &specType, bool postgres)
{
    const QString t = specType.trimmed().toLower();
    // At most five digits match, so toInt cannot overflow. string(0) matches but is refused below.
    static const QRegularExpression str(QStringLiteral("^string\\((\\d{1,5})\\)$"));
    const auto m = str.match(t);
    if (m.hasMatch()) {
        const int n = m.captured(1).toInt();
        if (n < 1 || n > 10485760)
            throw Error(QStringLiteral("Bad string length in field type \"%1\"").arg(specType));
        return QStringLiteral("VARCHAR(%1)").arg(n);
    }
    if (t == QLatin1String("text"))
        return QStringLiteral("TEXT");
    if (t == QLatin1String("long"))
        return QStringLiteral("INTEGER");
    if (t == QLatin1String("single"))
        return QStringLiteral("REAL");
    if (t == QLatin1String("double"))
        return postgres ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("REAL");
    if (t == QLatin1String("date") || t == QLatin1String("datetime"))
        return postgres ? QStringLiteral("TIMESTAMP(0)") : QStringLiteral("DATETIME");
    throw Error(QStringLiteral("Unknown field type \"%1\"").arg(specType.trimmed()));
}

} // namespace zarkel::host
