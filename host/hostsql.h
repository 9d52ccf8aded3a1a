#pragma once

// SQL text helpers of the reference host: the table-name forms it accepts,
// identifier quoting per backend, bound-value conversion and the FieldSpec
// types. No database access here.

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

namespace zarkel::host::sql {

// True for a plain SQL identifier: a letter or '_' followed by letters,
// digits and '_'.
bool isIdentifier(const QString &name);

// A column name in DDL and generated statements: [Name] on SQLite (case kept
// as written); on PostgreSQL the lower-cased "name", which is what an
// unquoted reference folds to, so SMSText and smstext name the same column.
QString quoteIdent(const QString &name, bool postgres);

// Rewrites query text outside string literals and quoted identifiers:
// "Catalog..Table" and "Catalog.dbo.Table" become "Catalog.Table"; on
// PostgreSQL a bracketed name "[A..B]" becomes the quoted lower-cased "a..b".
QString rewriteQuery(const QString &query, bool postgres);

// The value as bound to a statement: dates and date-times become the text
// "yyyy-MM-dd HH:mm:ss" (the stored form on SQLite, read as a timestamp by
// PostgreSQL), a time of day "HH:mm:ss", a bool 1 or 0; everything else is
// unchanged.
QVariant bindValue(const QVariant &value);

// The one table of a plain "select ... from Catalog.Table [alias] [where ...]"
// (no join, no second table, no sub-select, no grouping, no union); empty
// otherwise. A set over such a query can be saved row by row by its ID.
QString singleTableOf(const QString &query);

// Field specifications with the reference host's own extra type "double"
// (host catalogs only).
QList<QPair<QString, QString>> parseSpec(const QString &fieldSpec, bool allowHostTypes);

} // namespace zarkel::host::sql
