/*
 * Draws message numbers from the server's counter table, adds and looks up rows in its SMSLog, and
 * builds the SQL that creates both tables. Every draw ends in drawNumbers, which needs an open
 * transaction: NextMessageNumbers begins and commits its own, while
 * NextMessageNumbersInTransaction relies on the caller's. ServerSMSLog prepares one insert and
 * reuses it for row after row, with insertColumns() tying the placeholders to the bound values.
 * Failed queries leave as exceptions with the server's text.
 */
#include "queue/central.h"

#include "core/error.h"
#include "db/schema.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlRecord>
#include <limits>

namespace zarkel::central {

namespace {

// Does not return, so the code after a failed check can rely on the call having succeeded.
[[noreturn]] void fail(const QSqlError &error)
{
    throw Error(error.text().trimmed());
}

// Dates travel as the text the host's tables hold ("yyyy-MM-dd HH:mm:ss"),
// so no time zone enters between the workstation and the server.
QVariant bindable(const QVariant &v)
{
    // A null date-time skips the conversion and is bound as null rather than as an empty text.
    // Milliseconds are dropped.
    if (v.metaType().id() == QMetaType::QDateTime && !v.isNull())
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return v;
}

void run(QSqlQuery &q, const QString &sql)
{
    if (!q.exec(sql))
        fail(q.lastError());
}

} // namespace

qint32 NextMessageNumber(QSqlDatabase db)
{
    return NextMessageNumbers(db, 1);
}

namespace {

// The counter's step inside an open transaction; the first number drawn.
qint32 drawNumbers(QSqlDatabase db, int count)
{
    // A count of 0 would return a number the counter has not moved past, and a negative one would
    // move the counter back over numbers already drawn.
    if (count < 1)
        throw Error(QStringLiteral("No message number was asked for."));
    // SET LOCAL lasts until the transaction ends, so the connection's own timeout returns
    // afterwards; outside a transaction it would have no effect.
    QSqlQuery q(db);
    // A stuck transaction elsewhere must not hold the queue forever.
    run(q, QStringLiteral("SET LOCAL lock_timeout = '15s'"));
    // The whole table is locked, not a row, because an empty table has no row to lock and two
    // workstations could each insert a first one. Plain reads still get through this mode.
    run(q, QStringLiteral("LOCK TABLE zarkel.MessageNumber IN EXCLUSIVE MODE"));
    // The first row's leading digits plus count, or a new row with count.
    if (!q.prepare(QStringLiteral(
            "WITH cur AS (SELECT ID FROM zarkel.MessageNumber ORDER BY ID LIMIT 1), "
            "upd AS (UPDATE zarkel.MessageNumber m SET Name = "
            "(COALESCE(substring(btrim(m.Name) from '^[0-9]+')::numeric, 0) + ?)::text "
            "FROM cur WHERE m.ID = cur.ID RETURNING m.Name), "
            "ins AS (INSERT INTO zarkel.MessageNumber (Name) "
            "SELECT (?)::text WHERE NOT EXISTS (SELECT 1 FROM cur) RETURNING Name) "
            "SELECT Name FROM upd UNION ALL SELECT Name FROM ins")))
        fail(q.lastError());
    // Bound twice: once as the step added to the existing number, once as the text of a new first
    // row. One of the two branches yields the row that is read below.
    q.addBindValue(count);
    q.addBindValue(count);
    if (!q.exec())
        fail(q.lastError());
    if (!q.next())
        throw Error(QStringLiteral("The SMS server gave no message number."));
    bool ok = false;
    const qlonglong last = q.value(0).toString().toLongLong(&ok);
    q.finish();
    // The counter has already been updated at this point; the throw undoes that only because the
    // transaction is then rolled back.
    if (!ok || last > std::numeric_limits<qint32>::max())
        throw Error(QStringLiteral("Overflow"));
    // With "41" stored and count 3, the counter becomes 44 and the result is 42, so the caller
    // owns 42, 43 and 44.
    return qint32(last - count + 1);
}

} // namespace

// Call this with no transaction open on db, since the commit here would end the caller's
// transaction too.
qint32 NextMessageNumbers(QSqlDatabase db, int count)
{
    if (!db.isOpen())
        throw Error(QStringLiteral("The SMS server connection is not open."));
    if (!db.transaction())
        fail(db.lastError());
    try {
        const qint32 first = drawNumbers(db, count);
        if (!db.commit())
            fail(db.lastError());
        return first;
    } catch (...) {
        // A failed commit arrives here as well, because fail throws inside the try block. The
        // first error is passed on unchanged.
        db.rollback();
        throw;
    }
}

// Neither commits nor rolls back. After an exception the caller has to roll back, as PostgreSQL
// refuses further statements in a failed transaction.
qint32 NextMessageNumbersInTransaction(QSqlDatabase db, int count)
{
    if (!db.isOpen())
        throw Error(QStringLiteral("The SMS server connection is not open."));
    return drawNumbers(db, count);
}

const QStringList &ServerSMSLog::insertColumns()
{
    // The order matters: the insert's column list, its placeholders and the bind positions in add
    // all follow it. A new column must also exist in the server's table.
    static const QStringList cols = {
        QStringLiteral("CompanyTPX"),        QStringLiteral("ToUserID"),
        QStringLiteral("FromUserID"),        QStringLiteral("From_SubscriberIDX"),
        QStringLiteral("FromSubscriberNum"), QStringLiteral("ToNumber"),
        QStringLiteral("SMSText"),           QStringLiteral("MessageTypeTPX"),
        QStringLiteral("CreateDATE"),        QStringLiteral("CreateTIME"),
        QStringLiteral("MessageSubTypeTPX"), QStringLiteral("RecordID1"),
        QStringLiteral("RecordID2"),         QStringLiteral("SMSServerRecID"),
        QStringLiteral("Corrected"),         QStringLiteral("SentDATE"),
        QStringLiteral("SentTIME"),          QStringLiteral("SendRemarks")};
    return cols;
}

// The statement belongs to this connection, which has to stay open for as long as rows are added.
ServerSMSLog::ServerSMSLog(QSqlDatabase db) : m_db(db), m_insert(db)
{
    if (!db.isOpen())
        throw Error(QStringLiteral("The SMS server connection is not open."));
    QStringList marks;
    for (int i = 0; i < insertColumns().size(); ++i)
        marks << QStringLiteral("?");
    // Preparing reaches the server, so a missing table fails here.
    if (!m_insert.prepare(
            QStringLiteral("INSERT INTO zarkel.SMSLog (%1) VALUES (%2) RETURNING ID")
                .arg(insertColumns().join(QLatin1Char(',')), marks.join(QLatin1Char(',')))))
        fail(m_insert.lastError());
}

QVariant ServerSMSLog::add(const FieldValues &values)
{
    // Each position is bound anew on every call, so no value of the previous row lingers. Names
    // outside the column list are ignored, and of a name given twice the last value counts.
    for (int i = 0; i < insertColumns().size(); ++i) {
        QVariant v;
        for (const auto &[name, value] : values)
            if (name.compare(insertColumns()[i], Qt::CaseInsensitive) == 0)
                v = value;
        m_insert.bindValue(i, bindable(v));
    }
    if (!m_insert.exec())
        fail(m_insert.lastError());
    // The ID comes from the insert's RETURNING clause. Finishing the query afterwards frees its
    // result before the next row.
    const QVariant id = m_insert.next() ? m_insert.value(0) : QVariant();
    m_insert.finish();
    return id;
}

std::optional<ServerSentState> FindByServerRecID(QSqlDatabase db, qint32 recId)
{
    if (!db.isOpen())
        throw Error(QStringLiteral("The SMS server connection is not open."));
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("SELECT SentDATE, SentTIME, SendRemarks FROM zarkel.SMSLog "
                                  "WHERE SMSServerRecID = ? ORDER BY ID LIMIT 1")))
        fail(q.lastError());
    q.addBindValue(recId);
    if (!q.exec())
        fail(q.lastError());
    // No row differs from an unsent one, which is returned with a null SentDATE. If several rows
    // share the number, the lowest ID is taken.
    if (!q.next())
        return std::nullopt;
    return ServerSentState{q.value(0), q.value(1), q.value(2)};
}

namespace {

// Turns a field type of the specification into a PostgreSQL one, whatever its letter case:
// "String(50)" becomes VARCHAR(50). An unknown type throws, so no table is built with a guessed
// column.
QString pgType(const QString &specType)
{
    static const QRegularExpression str(QStringLiteral("^string\\((\\d+)\\)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const auto m = str.match(specType);
    if (m.hasMatch())
        return QStringLiteral("VARCHAR(%1)").arg(m.captured(1));
    const QString t = specType.toLower();
    if (t == QLatin1String("text"))
        return QStringLiteral("TEXT");
    if (t == QLatin1String("long"))
        return QStringLiteral("INTEGER");
    if (t == QLatin1String("single"))
        return QStringLiteral("REAL");
    if (t == QLatin1String("date") || t == QLatin1String("datetime"))
        return QStringLiteral("TIMESTAMP(0)");
    throw Error(QStringLiteral("Unknown field type %1.").arg(specType));
}

QString createTable(const QString &table)
{
    // The layout the workstations' own tables have: the host's ID and Name,
    // then the specified columns under their lower-case names.
    QStringList cols = {QStringLiteral("ID INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"),
                        QStringLiteral("Name TEXT")};
    const QString spec = schema::fieldSpec(table);
    for (const QString &entry : spec.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // Runs of blanks shrink to one first, so a well-formed entry splits into exactly a name
        // and a type.
        const QStringList parts = entry.simplified().split(QLatin1Char(' '));
        if (parts.size() != 2)
            throw Error(QStringLiteral("Bad field specification entry '%1'.").arg(entry));
        QString name = parts[0];
        // Takes off the square brackets around a name: the first character and the last.
        if (name.startsWith(QLatin1Char('[')))
            name = name.mid(1, name.size() - 2);
        // PostgreSQL folds unquoted names to lower case, so ToUserID in the other statements finds
        // the quoted "touserid". The quotes also allow a name that is a reserved word.
        cols << QLatin1Char('"') + name.toLower() + QLatin1Char('"') + QLatin1Char(' ') +
                    pgType(parts[1]);
    }
    return QStringLiteral("CREATE TABLE IF NOT EXISTS zarkel.%1 (%2)")
        .arg(table, cols.join(QStringLiteral(", ")));
}

} // namespace

// Run these in order: the tables need the schema and the index needs SMSLog. Running them again is
// harmless, but a table that exists already gains no new columns.
QStringList SchemaStatements()
{
    return {QStringLiteral("CREATE SCHEMA IF NOT EXISTS zarkel"),
            createTable(QStringLiteral("SMSLog")), createTable(QStringLiteral("MessageNumber")),
            QStringLiteral("CREATE INDEX IF NOT EXISTS SMSLog_byServerRecID ON zarkel.SMSLog "
                           "(SMSServerRecID)")};
}

} // namespace zarkel::central
