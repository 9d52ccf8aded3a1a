#pragma once

// The central SMS server's side of the queue: its MessageNumber counter and
// its copy of SMSLog, reached through the module's own connection
// (clsThisClass::ConSMSServer, a PostgreSQL database "zarkel" whose tables
// live in schema zarkel). Every function throws zarkel::Error with the
// server's message.

#include "core/recordset.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <optional>

namespace zarkel::central {

// Draws the next message number: the counter's text read as its leading
// whole number (empty or non-numeric counts as 0) plus one, saved back; an
// empty counter table gets its row with 1. One short transaction that holds
// the counter table's lock, so concurrent workstations wait for each other
// instead of sharing a number or being refused.
qint32 NextMessageNumber(QSqlDatabase db);

// Draws count numbers at once (count >= 1) in the same way and returns the
// first: the numbers first .. first + count - 1 are this caller's.
qint32 NextMessageNumbers(QSqlDatabase db, int count);

// The same inside the transaction open on db: the counter stays locked, and
// its new value unseen by others, until that transaction ends.
qint32 NextMessageNumbersInTransaction(QSqlDatabase db, int count);

// The server's SMSLog opened for adding rows: the constructor prepares the
// insert (and fails when the table cannot be reached); add writes one row.
class ServerSMSLog {
public:
    explicit ServerSMSLog(QSqlDatabase db);
    // The queue's fields, by name (the columns of insertColumns(); a missing
    // one is written as NULL). Returns the server row's ID.
    QVariant add(const FieldValues &values);

    // The columns a server copy is written with.
    static const QStringList &insertColumns();

private:
    QSqlDatabase m_db;
    QSqlQuery m_insert;
};

// The sent state of the server copy numbered recId.
struct ServerSentState {
    QVariant SentDATE;
    QVariant SentTIME;
    QVariant SendRemarks;
};
// Empty when the server has no row with that SMSServerRecID.
std::optional<ServerSentState> FindByServerRecID(QSqlDatabase db, qint32 recId);

// The SQL of the server's two tables and their schema (PostgreSQL), as the
// installer creates them: the same columns as the workstation's tables.
QStringList SchemaStatements();

} // namespace zarkel::central
