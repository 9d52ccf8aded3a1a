#pragma once

#include <QString>
#include <QStringList>

namespace zarkel::schema {

// Field specification of one of the module's tables (empty text for a table
// with only the host's columns). found is false for a name that is not one of
// the module's tables; names compare exactly.
QString fieldSpec(const QString &table, bool *found = nullptr);

// The module's tables in the order MakeDB creates them.
const QStringList &tables();

// The SMSLog columns of the senders' claims and of each message's progress,
// as (name, addfield type), added by the upgrade to version 12.
const QList<QPair<QString, QString>> &dispatchColumns();

// Indexes the queue's hot queries need, as (index name, table, column list).
struct IndexDef {
    const char *name;
    const char *table;
    const char *columns;
};
const QList<IndexDef> &indexes();

// One list view that DefaultListViews writes.
struct ListViewDef {
    const char *match; // compared with the Table argument
    const char *tableName;
    const char *fieldList;
    const char *fieldSizes;
    int autoRefreshListSecs; // 0: not written
};
const QList<ListViewDef> &listViews();

// The default options, in the order DefaultOptions writes them.
const QList<QPair<QString, QString>> &defaultOptions();

// The option an upgrade step writes as (key, value): steps 1, 3 and 5; an
// empty key for the other steps.
QPair<QString, QString> stepOption(int step);

// Every option a new database gets: the defaults, then the options of the
// upgrade steps 1, 3 and 5, in the order DefaultOptions writes them.
QList<QPair<QString, QString>> installedOptions();

// Every option key of the module (defaults, upgrade steps and the
// modem device), for the option editor and the command line.
const QStringList &optionKeys();

} // namespace zarkel::schema
