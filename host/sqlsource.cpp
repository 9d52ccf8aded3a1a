// The SQL record source and the statement runners (host/sqlsource.h).

#include "host/sqlsource.h"

#include "core/error.h"
#include "host/hostsql.h"

#include <QSqlError>
#include <algorithm>
#include <utility>

namespace zarkel::host {

QString describeSql(const QSqlError &e)
{
    QString t = e.databaseText().trimmed();
    if (t.isEmpty())
        t = e.text().trimmed();
    if (t.isEmpty())
        t = QStringLiteral("unknown database error");
    return t;
}

// Runs a statement; false with *error set when it fails.
bool runQuery(const Conn &c, QSqlQuery &q, const QString &sql, const QVariantList &params,
              QString *error)
{
    QSqlDatabase db = c.db();
    if (!db.isOpen()) {
        if (error)
            *error = QStringLiteral("The database connection is closed.");
        return false;
    }
    q = QSqlQuery(db);
    q.setForwardOnly(true);
    bool ok;
    if (params.isEmpty()) {
        ok = q.exec(sql);
    } else {
        ok = q.prepare(sql);
        if (ok) {
            for (int i = 0; i < params.size(); ++i)
                q.bindValue(i, sql::bindValue(params[i]));
            ok = q.exec();
        }
    }
    if (!ok && error)
        *error = describeSql(q.lastError());
    return ok;
}

// Runs a statement with values kept prepared for the connection (its rows
// are to be read at once); nullptr with *error set when it fails.
std::shared_ptr<QSqlQuery> runKept(const Conn &c, const QString &sql, const QVariantList &params,
                                   QString *error)
{
    QSqlDatabase db = c.db();
    if (!db.isOpen()) {
        if (error)
            *error = QStringLiteral("The database connection is closed.");
        return nullptr;
    }
    auto &kept = c.statements->queries[sql];
    const bool reused = kept != nullptr;
    bool ok = true;
    if (!kept) {
        kept = std::make_shared<QSqlQuery>(db);
        kept->setForwardOnly(true);
        ok = kept->prepare(sql);
    }
    if (ok) {
        for (int i = 0; i < params.size(); ++i)
            kept->bindValue(i, sql::bindValue(params[i]));
        ok = kept->exec();
    }
    if (!ok) {
        const QSqlError e = kept->lastError();
        c.statements->queries.remove(sql);
        // PostgreSQL: a table of the statement has another layout now (a
        // column added by another process), so every kept plan may be
        // stale: all are prepared anew. Inside a transaction the failure
        // has ended it (and nothing can be freed there): it is reported.
        if (reused && c.postgres && *c.txDepth == 0 &&
            e.nativeErrorCode() == QLatin1String("0A000")) {
            c.statements->clear();
            return runKept(c, sql, params, error); // not reused: once
        }
        if (error)
            *error = describeSql(e);
        return nullptr;
    }
    std::shared_ptr<QSqlQuery> q = kept;
    if (c.statements->queries.size() > 256) // SQL built anew each time: keep none of it
        c.statements->clear();
    return q;
}

QSqlQuery mustRun(const Conn &c, const QString &sql, const QVariantList &params)
{
    QSqlQuery q;
    QString error;
    if (!runQuery(c, q, sql, params, &error))
        throw Error(error);
    return q;
}

// Updates the row the update statement finds, or else inserts it. When
// another process inserted the same key meanwhile (the unique index refuses
// the second row), its row is updated instead.
void upsertRow(const Conn &c, const QString &update, const QVariantList &updateParams,
               const QString &insert, const QVariantList &insertParams)
{
    if (mustRun(c, update, updateParams).numRowsAffected() > 0)
        return;
    QSqlQuery q;
    QString error;
    if (runQuery(c, q, insert, insertParams, &error))
        return;
    if (mustRun(c, update, updateParams).numRowsAffected() == 0)
        throw Error(error);
}

QString stripBrackets(const QString &name)
{
    const QString n = name.trimmed();
    if (n.size() >= 2 && n.startsWith(QLatin1Char('[')) && n.endsWith(QLatin1Char(']')))
        return n.mid(1, n.size() - 2).trimmed();
    return n;
}

void checkColumnName(const QString &name)
{
    // Letters, digits, '_' and '.' only.
    const bool ok = !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
               (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
               c == QLatin1Char('.');
    });
    if (!ok)
        throw Error(QStringLiteral("Bad column name \"%1\"").arg(name));
}

bool SqlSource::runNow(const QString &query, const QVariantList &params, QString *error)
{
    if (m_conn.postgres && !params.isEmpty()) {
        const std::shared_ptr<QSqlQuery> kept = runKept(m_conn, query, params, error);
        if (!kept)
            return false;
        readResult(*kept);
        return true;
    }
    QSqlQuery q;
    if (!runQuery(m_conn, q, query, params, error))
        return false;
    readResult(q);
    return true;
}

void SqlSource::readResult(QSqlQuery &q)
{
    if (q.isSelect()) {
        readColumns(q.record());
        while (q.next())
            m_rows.append(readRow(q));
        q.finish(); // a kept statement is run again later
    }
    m_fetched = true;
}

void SqlSource::openLazy()
{
    QSqlQuery q = mustRun(m_conn, QStringLiteral("SELECT * FROM %1 WHERE 1 = 0").arg(m_table));
    readColumns(q.record());
    m_fetchSql = QStringLiteral("SELECT * FROM %1 ORDER BY ID").arg(m_table);
}

QList<QVariantList> SqlSource::fetch()
{
    if (!m_fetched) {
        m_fetched = true;
        QSqlQuery q = mustRun(m_conn, m_fetchSql);
        while (q.next())
            m_rows.append(readRow(q));
    }
    return std::exchange(m_rows, {});
}

QVariant SqlSource::insert(const FieldValues &values)
{
    QStringList cols;
    QStringList marks;
    QVariantList params;
    for (const auto &[name, value] : values) {
        const QString n = stripBrackets(name);
        checkColumnName(n);
        cols << sql::quoteIdent(n, m_conn.postgres);
        marks << QStringLiteral("?");
        params << value;
    }
    QString stmt = cols.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(m_table)
                                  : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                        .arg(m_table, cols.join(QLatin1Char(',')),
                                             marks.join(QLatin1Char(',')));
    if (m_conn.postgres)
        stmt += QStringLiteral(" RETURNING ID");
    if (params.isEmpty()) {
        QSqlQuery q = mustRun(m_conn, stmt);
        if (m_conn.postgres)
            return q.next() ? q.value(0) : QVariant();
        return q.lastInsertId();
    }
    // Rows added one after another with the same fields (a queue call's
    // recipients) share one prepared statement. One prepared before the
    // connection was opened again no longer runs: it is prepared anew.
    for (bool reused = stmt == m_insertSql;; reused = false) {
        if (!reused) {
            m_insertSql.clear();
            m_insert = QSqlQuery(m_conn.db());
            if (!m_conn.db().isOpen())
                throw Error(QStringLiteral("The database connection is closed."));
            if (!m_insert.prepare(stmt))
                throw Error(describeSql(m_insert.lastError()));
            m_insertSql = stmt;
        }
        for (int i = 0; i < params.size(); ++i)
            m_insert.bindValue(i, sql::bindValue(params[i]));
        if (m_insert.exec())
            break;
        const QString error = describeSql(m_insert.lastError());
        m_insertSql.clear();
        m_insert = QSqlQuery();
        if (!reused || !m_conn.db().isOpen())
            throw Error(error);
    }
    QVariant id;
    if (m_conn.postgres)
        id = m_insert.next() ? m_insert.value(0) : QVariant();
    else
        id = m_insert.lastInsertId();
    m_insert.finish();
    return id;
}

void SqlSource::update(const QVariant &id, const FieldValues &values)
{
    if (values.isEmpty())
        return;
    QStringList sets;
    QVariantList params;
    for (const auto &[name, value] : values) {
        const QString n = stripBrackets(name);
        checkColumnName(n);
        sets << sql::quoteIdent(n, m_conn.postgres) + QStringLiteral(" = ?");
        params << value;
    }
    params << id;
    QSqlQuery q = mustRun(m_conn,
                          QStringLiteral("UPDATE %1 SET %2 WHERE ID = ?")
                              .arg(m_table, sets.join(QStringLiteral(", "))),
                          params);
    if (q.numRowsAffected() == 0)
        throw Error(QStringLiteral("The row with ID %1 of %2 no longer exists.")
                        .arg(RecordSet::text(id), m_table));
}

void SqlSource::readColumns(const QSqlRecord &r)
{
    m_columns.clear();
    for (int i = 0; i < r.count(); ++i)
        m_columns << r.fieldName(i);
}

QVariantList SqlSource::readRow(const QSqlQuery &q) const
{
    QVariantList row;
    row.reserve(m_columns.size());
    for (int i = 0; i < m_columns.size(); ++i)
        row << q.value(i);
    return row;
}

} // namespace zarkel::host
