#pragma once

// The seam between the module and the application that embeds it. The module
// sees its host only through these interfaces; the reference host (host/)
// implements them, and a hospital system embeds the module by implementing
// them too. Every operation may throw zarkel::Error; the module decides per
// routine whether it traps it.

#include "core/recordset.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>

namespace zarkel {

class clsThisClass;

// A column the module adds to a browse list beside the table's own: shown
// only, never edited or saved. After each listing the host passes the IDs of
// the rows listed (the table's ID column) to texts, once, and shows each
// row's cell; a row missing from the answer shows empty. texts traps its own
// errors. A host that cannot show such columns lists the table alone.
struct BrowseCell {
    QString text;
    QString toolTip;
};
struct BrowseColumn {
    QString title;
    QString after; // the list field it is shown after (empty: at the end)
    std::function<QHash<qlonglong, BrowseCell>(const QList<qlonglong> &ids)> texts;
};

// A browse request: the host's table window over one table, configured by
// properties and reporting a chosen row back to its parent window (the row's
// key goes into the parent's text box named PropControlNameToUpdate, then the
// parent's RefreshControl slot is called with that name).
struct BrowseRequest {
    QString PropTable;
    QString PropDatabaseName;
    QString PropWindowTitle;
    QString PropOperation; // allowed operation letters: A add, E edit, D delete, F find, S select
    QString propviewtoload;
    QString propfilter;            // SQL condition with ? placeholders ...
    QVariantList propfilterParams; // ... and their bound values
    QString PropDateFilterField;
    QString PropFieldNameID;
    QString PropFieldNameDesc;
    bool PropFindBeforeListing = false;
    QString PropFindField2;
    QString PropFindLabel1;
    QString PropFindLabel2;
    bool PropViewsUseOnlySaved = false;
    bool PropFormUseOnlyBrowseFields = false;
    QString PropAutoFillField1;
    QString PropControlNameToUpdate;
    QObject *propparentwindow = nullptr;
    QList<BrowseColumn> PropExtraColumns;

    void Init() { *this = BrowseRequest(); }
};

// The host's database object (db.*). Queries name tables "Catalog.Table";
// values always travel as bound parameters (? placeholders), never in the
// query text.
class HostDatabase {
public:
    virtual ~HostDatabase() = default;

    // Runs a query (or a statement) and fills rs. False when the query
    // cannot be run (missing table, bad SQL); the reason goes to the log.
    // A select over one table gives an updatable set that saves by ID.
    virtual bool opentablesql(RecordSet &rs, const QString &query,
                              const QVariantList &params = {}) = 0;
    // Why the last opentablesql returned False (empty when the host does not say).
    virtual QString lastQueryError() const { return {}; }
    // The SQL the database speaks where statements differ: "postgresql",
    // "sqlite", or empty when the host does not say (statements then keep to
    // the forms both take, and times come from the host's clock).
    virtual QString sqlDialect() const { return {}; }
    // An updatable record set over a whole table (rows loaded on first read).
    // Accepts "Catalog.Table", "Catalog..Table" and "Catalog.dbo.Table".
    virtual void opentable(RecordSet &rs, const QString &table) = 0;

    // Option store. loadvalue returns "" for an absent key.
    virtual QString loadvalue(const QString &section, const QString &key) = 0;
    virtual void SaveValue(const QString &section, const QString &key, const QString &value) = 0;

    // Window settings.
    virtual QString winloadsetting(const QString &section, const QString &key,
                                   const QString &defaultValue = {}) = 0;
    virtual void winsavesetting(const QString &section, const QString &key,
                                const QString &value) = 0;
    // Size and place of a window (a QWidget, identified by its objectName).
    virtual bool LoadWindowSettings(QObject *window) = 0;
    virtual void SaveWindowSettings(QObject *window) = 0;
    virtual void DefaultSettingsWindowSize(const QString &windowName, int sizeCode) = 0;

    // Tables.
    virtual void MakeTable(const QString &moduleName, const QString &table,
                           const QString &fieldSpec) = 0;
    virtual void addfield(const QString &table, const QString &field, const QString &type) = 0;
    // Creates an index unless one of that name exists (columns comma-separated).
    virtual void MakeIndex(const QString &table, const QString &indexName,
                           const QString &columns) = 0;
    virtual void converttable(const QString &table, clsThisClass &module) = 0;
    virtual void SaveModuleSettings(clsThisClass &module) = 0;
    // Database utilities window; the host may hand back another module object.
    virtual void ShowDBUtils(clsThisClass *&module) = 0;

    virtual bool Connect() = 0;
    virtual void Disconnect() = 0;

    // Transactions on the host's connection: what is written between
    // BeginTrans and CommitTrans is saved together or not at all. BeginTrans
    // takes the database's write lock where the backend has a single one
    // (SQLite), so what the work reads stays true until it commits. Pairs
    // nest: an inner pair commits or undoes only its own part, within the
    // outer one. BeginTrans is false when the host has no transactions: the
    // caller then goes on without one. A CommitTrans that fails undoes the
    // work and throws Error; errors (a lock not granted in time) reach the
    // caller. Use HostTransaction (core/transaction.h) rather than the calls.
    virtual bool BeginTrans() { return false; }
    virtual void CommitTrans() {}
    virtual void RollbackTrans() {}
    // Inside a transaction: holds a database-wide lock on key until the
    // transaction ends, so that work under the same key in other connections
    // and processes waits for it (nothing where BeginTrans already locks the
    // whole database).
    virtual void LockKey(const QString &key) { (void)key; }

    // The billing catalog's three computations for one admission; empty when
    // the billing catalog has nothing to say (no row).
    virtual std::optional<double> ComputeHospitalBill(const QString &idNum) = 0;
    virtual std::optional<double> ComputeMedicalFee(const QString &idNum) = 0;
    virtual std::optional<double> ComputeTotalPayment(const QString &idNum) = 0;
};

// The host's utilities (utils.*), its clock, beep and per-user settings.
class HostUtils {
public:
    virtual ~HostUtils() = default;

    // Returns the text before the first separator and removes it and the
    // separator from text (all of text when there is no separator).
    virtual QString getword(QString &text, const QString &separator) = 0;
    // Appends item to text, with separator in between when text is not empty.
    virtual void addtoformula(QString &text, const QString &item, const QString &separator) = 0;
    // Regional date and time texts of a moment.
    virtual QString Formatdate(const QDateTime &moment) = 0;
    virtual QString formattime(const QDateTime &moment) = 0;
    // A regional text back into a moment (empty QDateTime when it does not read).
    virtual QDateTime parseDateTime(const QString &text) = 0;

    // The host's clock: every "now" and "today" of the module comes from here.
    virtual QDateTime now() = 0;

    // The patient catalog's name format.
    virtual QString Full_Name(const QString &lastName, const QString &firstName,
                              const QString &middleName) = 0;

    virtual void beep(int frequencyHz, int durationMs) = 0;

    // The workstation's per-user settings store.
    virtual QString GetSetting(const QString &application, const QString &section,
                               const QString &key, const QString &defaultValue) = 0;
    virtual void SaveSetting(const QString &application, const QString &section, const QString &key,
                             const QString &value) = 0;
};

// The host application object.
class Program {
public:
    virtual ~Program() = default;

    // One log line; flagged lines are marked by the host.
    virtual void addlog(const QString &text, bool flagged = false) = 0;
    // Shows a module window (a QWidget). The host may replace the object.
    virtual void showwindow(QObject *&window) = 0;
    virtual QString staffid() = 0;
    virtual bool staffallowadmin() = 0;
    virtual QString Name() = 0;
    virtual QString CompanyName() = 0;
    // A fresh browse request, and the host's window for it.
    virtual BrowseRequest Browse() = 0;
    virtual void newbrowse(const BrowseRequest &request) = 0;

    virtual HostDatabase &db() = 0;
    virtual HostUtils &utils() = 0;
};

} // namespace zarkel
