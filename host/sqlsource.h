#pragma once

// The SQL record source of the reference host and what runs its statements:
// the connection handle (Conn), the statements kept prepared for it
// (StatementCache), runQuery/runKept/mustRun/upsertRow, and SqlSource, the
// record source behind every host record set. It knows nothing of the
// catalogs or the stores built on it.

#include "core/recordset.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

class QSqlError;

namespace zarkel::host {

// Prepared statements kept for the connection: on PostgreSQL each prepared
// query costs a round trip to prepare and one to deallocate besides the one
// that runs it; a statement run again (a sender's claim, its records) runs
// in one. Forgotten whenever the connection opens or closes and whenever a
// table's layout changes here (a kept "select *" would no longer fit); a
// change made by another process shows when a kept statement fails with
// "cached plan must not change result type" (runKept).
struct StatementCache {
    QHash<QString, std::shared_ptr<QSqlQuery>> queries;
    void clear() { queries.clear(); }
};

struct Conn {
    QString name;
    bool postgres = false;
    std::shared_ptr<StatementCache> statements = std::make_shared<StatementCache>();
    // Transactions open on the connection (nested through savepoints).
    std::shared_ptr<int> txDepth = std::make_shared<int>(0);
    QSqlDatabase db() const { return QSqlDatabase::database(name, false); }
};
// The database's reason for a failure ("unknown database error" when it
// gives none).
QString describeSql(const QSqlError &e);

// Runs a statement; false with *error set when it fails.
bool runQuery(const Conn &c, QSqlQuery &q, const QString &sql, const QVariantList &params,
              QString *error);

// Runs a statement with values kept prepared for the connection (its rows
// are to be read at once); nullptr with *error set when it fails. A kept
// statement whose table another process changed since it was prepared is
// prepared anew, with every other kept statement (outside a transaction:
// inside one the failure has ended the transaction, and is reported).
std::shared_ptr<QSqlQuery> runKept(const Conn &c, const QString &sql, const QVariantList &params,
                                   QString *error);

// Runs a statement; throws Error with the database's reason.
QSqlQuery mustRun(const Conn &c, const QString &sql, const QVariantList &params = {});

// Updates the row the update statement finds, or else inserts it. When
// another process inserted the same key meanwhile (the unique index refuses
// the second row), its row is updated instead.
void upsertRow(const Conn &c, const QString &update, const QVariantList &updateParams,
               const QString &insert, const QVariantList &insertParams);

// A column name without its brackets ("[A..B]" -> "A..B").
QString stripBrackets(const QString &name);
// Throws Error unless the name has letters, digits, '_' and '.' only.
void checkColumnName(const QString &name);

// The record source behind every host record set: one query's rows, and for
// a set over one table the statements that add and save rows by ID.
class SqlSource final : public RecordSource {
public:
    SqlSource(Conn conn, QString table) : m_conn(std::move(conn)), m_table(std::move(table)) {}

    // Runs the query now and keeps its rows.
    bool runNow(const QString &query, const QVariantList &params, QString *error);

    // Reads only the column names; rows are read on first use.
    void openLazy();

    QStringList columns() override { return m_columns; }

    QList<QVariantList> fetch() override;

    bool updatable() const override { return !m_table.isEmpty(); }

    QVariant insert(const FieldValues &values) override;

    void update(const QVariant &id, const FieldValues &values) override;

private:
    // Keeps the rows and columns of a statement just run.
    void readResult(QSqlQuery &q);
    void readColumns(const QSqlRecord &r);
    QVariantList readRow(const QSqlQuery &q) const;

    Conn m_conn;
    QString m_table; // SQL name of the table saved to; empty: read-only
    QString m_fetchSql;
    QString m_insertSql; // the statement m_insert is prepared with
    QSqlQuery m_insert;
    QStringList m_columns;
    QList<QVariantList> m_rows;
    bool m_fetched = false;
};

} // namespace zarkel::host
