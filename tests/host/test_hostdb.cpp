// The reference host's database object on both backends: tables, record
// sets, the option and window stores, dates, billing.

#include "core/clsthisclass.h"
#include "core/error.h"
#include "core/transaction.h"
#include "db/schema.h"
#include "support/testhost.h"

#include <QFile>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QTemporaryDir>

using namespace zarkel;
using namespace zarkel::test;

namespace {

// Runs the reference host's database object against a real database: opening and creating tables,
// record sets, stored options and windows, billing sums and transactions. Tests reach it through
// the fixture's host, and those about other processes or connections open a second ReferenceHost
// with the same options. The helpers here create module tables from the schema's field specs and
// read back column names or a single number. Module tables are not there at the start, so a test
// makes the ones it needs first.
class HostDb : public HostTest {
protected:
    QStringList columns(const QString &table)
    {
        RecordSet rs;
        host().opentable(rs, table);
        return rs.fieldNames();
    }
    void makeModuleTable(const QString &t)
    {
        host().MakeTable(QStringLiteral("Zarkel"), t, schema::fieldSpec(t));
    }
    // Gives -1 when the query returns no row, which keeps a missing row apart from a count of 0.
    // It reads the first field as a number, so it also serves to fetch one stored integer.
    int count(const QString &query, const QVariantList &params = {})
    {
        RecordSet rs;
        EXPECT_TRUE(host().opentablesql(rs, query, params));
        return rs.eof() ? -1 : rs.field(0).toInt();
    }
};

// True when each wanted name is present; further columns are allowed. Case is ignored because
// PostgreSQL folds unquoted names to lower case.
bool hasAll(const QStringList &have, const QStringList &want)
{
    for (const QString &w : want)
        if (!have.contains(w, Qt::CaseInsensitive))
            return false;
    return true;
}

} // namespace

TEST_P(HostDb, CreatesHostCatalogsOnFirstOpen)
{
    // Lists the columns that must be present, not the full layout, so a host table may gain a
    // column without changing this test.
    const struct {
        const char *table;
        const char *columns;
    } tables[] = {
        {"Build_File.tbCoDoctor", "ID,Name,DoctorID,LastName,FirstName,MiddleName,UserID,Status,"
                                  "TelNo,CellPhone,CellNum,IsResident,IsConsultant,SpecialtyID"},
        {"Patient_Data.tbMaster", "HospNum,LastName,FirstName,MiddleName,Telnum"},
        {"Patient_Data.tbPatient", "IdNum,HospNum,AdmDate,DcrDate,RoomID,AttendingDr1,AttendingDr2,"
                                   "AdmittingDr,ReferringDr,SMSnotification"},
        {"Patient_Data.tbpatienthistory", "IDNum,AdmDiagnosis,ChiefComplaint,AdmImpression,"
                                          "FinalDiagnosis"},
        {"Billing.tbBillDailyBill", "RevenueID,Amount,DRCR,idnum,itemid,BillDate"},
        {"Password.tbPasswordMain", "EmployeeID,Initial,LastName,FirstName,MiddleName,"
                                    "PasswordHash,PasswordSalt,PasswordIterations,IsAdmin"},
        {"HIS.ListView", "TableName,ViewName,ModuleTPX,FieldList,FieldSizes,JoinClause,"
                         "FilterClause,AutoRefreshListSecs"},
    };
    for (const auto &t : tables) {
        SCOPED_TRACE(t.table);
        EXPECT_TRUE(hasAll(columns(QString::fromLatin1(t.table)),
                           QString::fromLatin1(t.columns).split(QLatin1Char(','))))
            << columns(QString::fromLatin1(t.table)).join(QLatin1Char(',')).toStdString();
    }
    // On SQLite each catalog is a database file of its own under data, and the journal mode is
    // asked of one of them by its catalog name.
    if (!isPostgres()) {
        for (const QString &c : host().catalogs())
            EXPECT_TRUE(QFile::exists(testHost().dir() + QStringLiteral("/data/") + c +
                                      QStringLiteral(".db")))
                << c.toStdString();
        RecordSet rs;
        ASSERT_TRUE(host().opentablesql(rs, QStringLiteral("PRAGMA Zarkel.journal_mode")));
        EXPECT_EQ(rs.field(0), QStringLiteral("wal"));
    }
    // A second open of the same data finds everything in place.
    host::ReferenceHost again(testHost().options());
    // The first host is still open here, so this also shows that a second connection can open
    // beside it.
    EXPECT_NO_THROW(again.open());
}

// The host tables are checked in full once per layout: a later open finds
// the stored mark and every table, and goes no further. A changed mark (an
// older layout) or a missing table brings the full check back.
TEST_P(HostDb, HostTablesAreCheckedInFullOncePerLayout)
{
    // The index name is looked up in the system tables. PostgreSQL holds it in lower case, while
    // SQLite keeps the spelling it was created with, in the catalog's own sqlite_master.
    auto indexExists = [&] {
        return count(isPostgres()
                         ? QStringLiteral("select count(*) from pg_indexes where "
                                          "indexname = 'tbmaster_byhospnum'")
                         : QStringLiteral("select count(*) from Patient_Data.sqlite_master "
                                          "where name = 'tbMaster_byHospNum'")) == 1;
    };
    // The layout check is part of open, so a new host object on the same data is enough to trigger
    // it; the fixture's host stays connected.
    auto reopen = [&] {
        host::ReferenceHost again(testHost().options());
        again.open();
    };
    ASSERT_TRUE(indexExists());
    // Dropping an index leaves both the mark and every table in place, which is just what the
    // short check looks at. The index staying away shows that the full check did not run.
    host().exec(QStringLiteral("drop index Patient_Data.tbMaster_byHospNum"));
    reopen();
    EXPECT_FALSE(indexExists()); // the full check was skipped

    host().exec(QStringLiteral("update HIS.HostSchema set Mark = 'older layout'"));
    reopen();
    EXPECT_TRUE(indexExists());
    // The full check must replace the old mark, not add a second row beside it.
    EXPECT_EQ(count(QStringLiteral("select count(*) from HIS.HostSchema")), 1);

    // The mark is current again by now, so only the missing table can bring the full check back.
    host().exec(QStringLiteral("drop table Billing.tbBillDailyBill"));
    reopen();
    EXPECT_TRUE(host().hasTable(QStringLiteral("Billing.tbBillDailyBill")));
}

// Several first starts on a new database at the same moment (a service and
// a desktop after installation): each finds what the others made, and every
// one of them succeeds.
TEST_P(HostDb, FirstStartsAtTheSameMomentAllSucceed)
{
    host::HostOptions o = testHost().options();
    // PostgreSQL has one database for the test, so its schemas are dropped to make it new again
    // and the connection is closed. On SQLite an unused directory does the same job.
    if (isPostgres()) {
        for (const QString &c : host().catalogs())
            host().exec(QStringLiteral("drop schema if exists %1 cascade").arg(c));
        host().Disconnect();
    } else {
        o.dataDir = testHost().dir() + QStringLiteral("/fresh");
    }
    QTemporaryDir home;
    QList<QProcess *> starts;
    for (int i = 0; i < 6; ++i) {
        auto *p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The config and data homes point into a temporary directory, so the started programs
        // share one setup and leave that of the account running the tests alone.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        p->setProcessEnvironment(env);
        p->setProgram(QStringLiteral(ZARKEL_CLI));
        p->setArguments({isPostgres() ? QStringLiteral("--db") : QStringLiteral("--data"),
                         isPostgres() ? o.dbUrl : o.dataDir, QStringLiteral("install")});
        starts << p;
    }
    // The processes are prepared in the loop above and started in one of their own, which keeps
    // the starts close together so that they overlap.
    for (QProcess *p : starts)
        p->start();
    // Each process gets up to 60 seconds. The error output is read before the delete, since it
    // goes away with the process object.
    for (QProcess *p : starts) {
        EXPECT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        delete p;
    }
    host::ReferenceHost after(o);
    after.open();
    RecordSet rs;
    // Compares all option rows with the distinct pairs of section and key, ignoring case. If two
    // starts had both stored one key, the counts would be, say, 41 and 40.
    ASSERT_TRUE(after.opentablesql(
        rs, QStringLiteral("select count(*), count(distinct lower(Section) || lower(OptionKey)) "
                           "from HIS.Options")));
    EXPECT_GT(rs.field(0).toInt(), 0);
    EXPECT_EQ(rs.field(0), rs.field(1));
    // The version must be the program's own, which shows that the installs went through to the
    // module's settings and did not stop after the host tables.
    EXPECT_EQ(after.storedModuleVersion(), clsThisClass::DBVersionProgram());
}

TEST_P(HostDb, MakeTableIsIdempotentAndAddsMissingColumns)
{
    for (const QString &t : schema::tables())
        makeModuleTable(t);
    const QStringList smslog = columns(QStringLiteral("Zarkel.SMSLog"));
    EXPECT_TRUE(hasAll(smslog, {QStringLiteral("ID"), QStringLiteral("Name"),
                                QStringLiteral("SMSText"), QStringLiteral("Corrected"),
                                QStringLiteral("Password..tbPasswordMainIDX")}))
        << smslog.join(QLatin1Char(',')).toStdString();
    // The exact count is the base for the later step, where one added column must give 29.
    EXPECT_EQ(smslog.size(), 28);
    EXPECT_EQ(columns(QStringLiteral("Zarkel.SubscriberGroup")).size(), 2);

    // rows survive a second MakeTable; a longer spec adds its new column
    host().exec(QStringLiteral("INSERT INTO Zarkel.SMSLog (Name, ToNumber) VALUES (?, ?)"),
                {QStringLiteral("kept"), QStringLiteral("09171234567")});
    // Running the same specs again must change nothing and raise nothing, since tables and columns
    // are already there.
    for (const QString &t : schema::tables())
        EXPECT_NO_THROW(makeModuleTable(t));
    // The extra field is appended with a leading comma, as the spec is a comma-separated list.
    // Only this column is new to the table.
    host().MakeTable(QStringLiteral("Zarkel"), QStringLiteral("SMSLog"),
                     schema::fieldSpec(QStringLiteral("SMSLog")) +
                         QStringLiteral(",Extra              string(10)"));
    EXPECT_EQ(columns(QStringLiteral("Zarkel.SMSLog")).size(), 29);
    EXPECT_EQ(count(QStringLiteral("select count(*) from Zarkel.SMSLog where Name = ?"),
                    {QStringLiteral("kept")}),
              1);

    // An unknown catalog and an unknown field type are both refused with an Error; neither is
    // skipped quietly.
    EXPECT_THROW(host().MakeTable(QStringLiteral("Nowhere"), QStringLiteral("T"), QString()),
                 Error);
    EXPECT_THROW(
        host().MakeTable(QStringLiteral("Zarkel"), QStringLiteral("T"), QStringLiteral(",A blob")),
        Error);
}

TEST_P(HostDb, AddFieldAndMakeIndexAreIdempotent)
{
    // The index loop further down runs over the schema's whole list, and an index can only be made
    // on a table that exists. A new index on another table needs its table added here.
    makeModuleTable(QStringLiteral("SMSLog"));
    makeModuleTable(QStringLiteral("AutoSMS"));
    makeModuleTable(QStringLiteral("ReadMessageKeys")); // the reader's index
    makeModuleTable(QStringLiteral("NoticeReplies"));   // the replies' index
    // the upgrade steps' forms: existing column, lower-case catalog, dbo form
    EXPECT_NO_THROW(host().addfield(QStringLiteral("Zarkel.dbo.SMSLog"),
                                    QStringLiteral("Corrected"), QStringLiteral("String(5)")));
    EXPECT_NO_THROW(host().addfield(QStringLiteral("zarkel.dbo.AutoSMS"),
                                    QStringLiteral("SendTime"), QStringLiteral("DateTime")));
    host().addfield(QStringLiteral("Zarkel..SMSLog"), QStringLiteral("InfoSent"),
                    QStringLiteral("String(1)"));
    // Square brackets quote the name and are not part of it: the column made from [A.b] is called
    // A.b, and the dot inside does not split it.
    host().addfield(QStringLiteral("Zarkel.SMSLog"), QStringLiteral("[A.b]"),
                    QStringLiteral("long"));
    EXPECT_TRUE(hasAll(columns(QStringLiteral("Zarkel.SMSLog")),
                       {QStringLiteral("InfoSent"), QStringLiteral("A.b")}));
    EXPECT_THROW(host().addfield(QStringLiteral("Zarkel.Missing"), QStringLiteral("X"),
                                 QStringLiteral("long")),
                 Error);
    EXPECT_THROW(host().addfield(QStringLiteral("Zarkel.SMSLog"), QStringLiteral("X"),
                                 QStringLiteral("blob")),
                 Error);
    // The name ends up in the text of a statement, where it cannot be bound as a parameter, so one
    // with a semicolon has to be refused.
    EXPECT_THROW(host().addfield(QStringLiteral("Zarkel.SMSLog"), QStringLiteral("X; drop"),
                                 QStringLiteral("long")),
                 Error);

    // Each index is made twice; the second round meets the existing one and must pass without an
    // error.
    for (const auto &ix : schema::indexes())
        for (int i = 0; i < 2; ++i)
            EXPECT_NO_THROW(host().MakeIndex(QStringLiteral("Zarkel.") + QLatin1String(ix.table),
                                             QLatin1String(ix.name), QLatin1String(ix.columns)));
    EXPECT_THROW(host().MakeIndex(QStringLiteral("Zarkel.SMSLog"), QStringLiteral("ix"),
                                  QStringLiteral("NoSuchColumn")),
                 Error);
}

// A statement kept prepared ("select *", a claim's "returning *") still runs
// after another process changed its table's layout: it is prepared anew.
// Inside a transaction it cannot be (the failure ended the transaction), so
// the caller gets the database's reason.
TEST_P(HostDb, AKeptStatementOutlivesALayoutChangeByAnotherProcess)
{
    if (!isPostgres())
        GTEST_SKIP() << "SQLite keeps no statements (and Qt 6.4's SQLite driver crashes on a "
                        "\"select *\" whose table another connection has just changed)";
    makeModuleTable(QStringLiteral("SMSLog"));
    RecordSet rs;
    ASSERT_TRUE(host().opentablesql(rs,
                                    QStringLiteral("insert into Zarkel.SMSLog (ToNumber) "
                                                   "values (?)"),
                                    {QStringLiteral("first")}))
        << host().lastQueryError().toStdString();
    const QString query = QStringLiteral("select * from Zarkel.SMSLog where ToNumber = ?");
    // The query text stays the same on each call, so later reads go to the statement that the
    // first one left prepared.
    auto read = [&](RecordSet &out) {
        return host().opentablesql(out, query, {QStringLiteral("first")});
    };
    ASSERT_TRUE(read(rs));
    EXPECT_FALSE(rs.eof());
    // A second host has a connection of its own and stands for the other process; a change made
    // through host() would not show the same case.
    host::ReferenceHost other(testHost().options());
    other.open();
    other.addfield(QStringLiteral("Zarkel.SMSLog"), QStringLiteral("AddedElsewhere"),
                   QStringLiteral("String(5)"));
    // The first round meets the statement prepared for the old layout, the second the one that
    // took its place. Both must show the new column.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        RecordSet again;
        ASSERT_TRUE(read(again)) << host().lastQueryError().toStdString();
        EXPECT_FALSE(again.eof());
        EXPECT_TRUE(
            again.fieldNames().contains(QStringLiteral("AddedElsewhere"), Qt::CaseInsensitive))
            << again.fieldNames().join(QLatin1Char(',')).toStdString();
    }

    // A second layout change makes the kept statement out of date once more, this time just before
    // it is used inside a transaction.
    other.addfield(QStringLiteral("Zarkel.SMSLog"), QStringLiteral("AddedAgain"),
                   QStringLiteral("String(5)"));
    {
        HostTransaction tx(host());
        RecordSet in;
        EXPECT_EQ(read(in), !isPostgres());
        if (isPostgres()) {
            // PostgreSQL refuses a cached plan whose result columns have changed, and its message
            // speaks of the result type. The caller must be able to read that reason.
            EXPECT_TRUE(host().lastQueryError().contains(QStringLiteral("result type")))
                << host().lastQueryError().toStdString();
        }
    }
    // The transaction left its scope without a commit and was undone, so the same query can be
    // prepared anew and works again.
    RecordSet after;
    ASSERT_TRUE(read(after)) << host().lastQueryError().toStdString();
    EXPECT_TRUE(after.fieldNames().contains(QStringLiteral("AddedAgain"), Qt::CaseInsensitive));
}

TEST_P(HostDb, RecordSetsReadAddAndSaveByID)
{
    makeModuleTable(QStringLiteral("SMSLog"));
    RecordSet rs;
    host().opentable(rs, QStringLiteral("Zarkel..SMSLog"));
    // A new row goes through addnew, then setField, then update, which writes it. The field names
    // are given in other cases than the table's on purpose.
    rs.addnew();
    rs.setField(QStringLiteral("name"), QStringLiteral("O'Brien"));
    rs.setField(QStringLiteral("TONUMBER"), QStringLiteral("+639171234567"));
    rs.setField(QStringLiteral("Password..tbPasswordMainIDX"), QStringLiteral("77"));
    rs.setField(QStringLiteral("SMSServerRecID"), 42);
    rs.update();
    rs.addnew();
    rs.setField(QStringLiteral("Name"), QStringLiteral("second"));
    rs.setField(QStringLiteral("SMSServerRecID"), true); // a bool is stored as 1 on both
    rs.update();
    rs.close();

    // The column name with dots needs brackets in the select, yet it is read from the set without
    // them.
    ASSERT_TRUE(host().opentablesql(
        rs,
        QStringLiteral("select ID, Name, ToNumber, SentDATE, SMSServerRecID, "
                       "[Password..tbPasswordMainIDX] from Zarkel.SMSLog where Name = ?"),
        {QStringLiteral("O'Brien")}));
    ASSERT_EQ(rs.recordCount(), 1);
    EXPECT_EQ(rs.field(QStringLiteral("toNumber")), QStringLiteral("+639171234567"));
    // An empty text alone does not tell NULL from a stored empty string; isNull on the next line
    // does.
    EXPECT_EQ(rs.field(QStringLiteral("SentDATE")), QString()); // NULL reads as ""
    EXPECT_TRUE(rs.isNull(QStringLiteral("sentdate")));
    EXPECT_EQ(rs.field(QStringLiteral("SMSServerRecID")), QStringLiteral("42"));
    EXPECT_EQ(rs.field(QStringLiteral("Password..tbPasswordMainIDX")), QStringLiteral("77"));
    // The ID is kept before the row is changed, so the count below can check that the very same
    // row was updated.
    const QString id = rs.field(QStringLiteral("ID"));

    // a select over one table saves by ID
    rs.setField(QStringLiteral("ToNumber"), QStringLiteral("09181112222"));
    rs.update();
    rs.close();
    EXPECT_EQ(count(QStringLiteral("select count(*) from Zarkel.SMSLog where ToNumber = ? and ID "
                                   "= ?"),
                    {QStringLiteral("09181112222"), id.toInt()}),
              1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from Zarkel.SMSLog")), 2);
    // Here count reads the stored value itself, not a number of rows: the 1 is what became of
    // true.
    EXPECT_EQ(count(QStringLiteral("select SMSServerRecID from Zarkel.SMSLog where Name = ?"),
                    {QStringLiteral("second")}),
              1);

    // a join is read-only
    ASSERT_TRUE(host().opentablesql(
        rs, QStringLiteral("select a.ID from Zarkel.SMSLog a inner join Zarkel.SMSLog b on a.ID "
                           "= b.ID")));
    // The table is joined to itself on ID, so its two rows each match only themselves and give 2,
    // not 4.
    EXPECT_EQ(rs.recordCount(), 2);
    EXPECT_THROW(rs.addnew(), Error);

    // a statement runs through opentablesql too
    EXPECT_TRUE(host().opentablesql(rs, QStringLiteral("delete from Zarkel.SMSLog where Name = ?"),
                                    {QStringLiteral("second")}));
    EXPECT_EQ(count(QStringLiteral("select count(*) from Zarkel.SMSLog")), 1);
}

// A set that adds rows keeps adding them after the connection was opened
// again, and a refused row is refused without leaving anything behind.
TEST_P(HostDb, AddingRowsOutlivesAReconnect)
{
    makeModuleTable(QStringLiteral("ReadMessages"));
    RecordSet rs;
    host().opentable(rs, QStringLiteral("Zarkel.ReadMessages"));
    // Uses the one record set throughout, which is the point: the set was opened before the
    // reconnect and must go on working after it.
    auto add = [&](const QString &text) {
        rs.addnew();
        rs.setField(QStringLiteral("Message"), text);
        rs.update();
    };
    add(QStringLiteral("one"));
    add(QStringLiteral("two"));
    ASSERT_TRUE(host().Connect());
    add(QStringLiteral("three"));
    rs.addnew();
    // The wrong name is not refused here but when update writes the row, so the pending row has to
    // be dropped there for the next addnew to start clean.
    rs.setField(QStringLiteral("NoSuchColumn"), QStringLiteral("x"));
    EXPECT_THROW(rs.update(), Error);
    add(QStringLiteral("four"));
    EXPECT_EQ(count(QStringLiteral("select count(*) from Zarkel.ReadMessages")), 4);
    // The IDs run 1 to 4 for the four rows kept, so the refused one did not use up a number.
    EXPECT_EQ(rs.lastInsertId().toInt(), 4);
}

TEST_P(HostDb, OpenTableLoadsRowsOnFirstRead)
{
    makeModuleTable(QStringLiteral("ReadMessages"));
    // The four spellings must lead to the same table. Each round ends by deleting the rows, so the
    // count starts from nothing again.
    for (const char *form : {"Zarkel.ReadMessages", "Zarkel..ReadMessages",
                             "Zarkel.dbo.ReadMessages", "zarkel.readmessages"}) {
        SCOPED_TRACE(form);
        RecordSet rs;
        host().opentable(rs, QString::fromLatin1(form));
        rs.addnew();
        rs.setField(QStringLiteral("Message"), QStringLiteral("added"));
        rs.update();
        // written after the set was opened: still read, so opening did not fetch
        host().exec(QStringLiteral("INSERT INTO Zarkel.ReadMessages (Message) VALUES (?)"),
                    {QStringLiteral("outside")});
        // One row came from the set and one from the statement after opening. Had opentable
        // fetched at once, the set could not know of the second.
        EXPECT_EQ(rs.recordCount(), 2);
        host().exec(QStringLiteral("DELETE FROM Zarkel.ReadMessages"));
    }
    RecordSet rs;
    // opentable throws for an unknown table or catalog, whereas a failing opentablesql returns
    // false and logs.
    EXPECT_THROW(host().opentable(rs, QStringLiteral("Zarkel.NoSuchTable")), Error);
    EXPECT_THROW(host().opentable(rs, QStringLiteral("Elsewhere.ReadMessages")), Error);
}

TEST_P(HostDb, BadQueryReturnsFalseAndLogsTheReason)
{
    RecordSet rs;
    EXPECT_FALSE(host().opentablesql(rs, QStringLiteral("select * from Zarkel.NoSuchTable")));
    // After a failure the set stays closed, so a caller that ignores the result does not hold an
    // open one.
    EXPECT_FALSE(rs.isOpen());
    // Asserted, not just expected, because the next line reads the first entry and would go out of
    // range on an empty log.
    ASSERT_EQ(log().lines().size(), 1);
    EXPECT_TRUE(log().lines()[0].text.contains(QStringLiteral("nosuchtable"), Qt::CaseInsensitive))
        << log().lines()[0].text.toStdString();
}

TEST_P(HostDb, DatesReadTheSameOnBothBackends)
{
    makeModuleTable(QStringLiteral("SMSLog"));
    // The 640 milliseconds test the cut to whole seconds: the time must read back as 18:10:19,
    // where rounding would give 18:10:20.
    const QDateTime when(QDate(2026, 12, 22), QTime(18, 10, 19, 640));
    RecordSet rs;
    host().opentable(rs, QStringLiteral("Zarkel.SMSLog"));
    rs.addnew();
    rs.setField(QStringLiteral("CreateDATE"), when);
    // A plain date goes into a date and time column and reads back as midnight of that day.
    rs.setField(QStringLiteral("SentDATE"), QDate(2026, 12, 23));
    rs.update();
    host().exec(QStringLiteral("INSERT INTO Zarkel.SMSLog (CreateDATE) VALUES (?)"),
                {QDateTime(QDate(2026, 12, 21), QTime(7, 5, 0))});
    rs.close();

    // The range takes in its start and leaves out its end. For 22 December it finds the row of
    // 18:10:19 and not the one of the 21st at 7:05, and it mixes a date and a date with time as
    // bounds.
    ASSERT_TRUE(host().opentablesql(
        rs,
        QStringLiteral("select CreateDATE, SentDATE from Zarkel.SMSLog where CreateDATE >= ? "
                       "and CreateDATE < ?"),
        {QDate(2026, 12, 22), QDateTime(QDate(2026, 12, 23), QTime(0, 0))}));
    ASSERT_EQ(rs.recordCount(), 1);
    EXPECT_EQ(rs.field(QStringLiteral("CreateDATE")), QStringLiteral("2026-12-22 18:10:19"));
    EXPECT_EQ(rs.field(QStringLiteral("SentDATE")), QStringLiteral("2026-12-23 00:00:00"));
    EXPECT_EQ(rs.value(QStringLiteral("CreateDATE")).toDateTime(),
              QDateTime(QDate(2026, 12, 22), QTime(18, 10, 19)));
    // Midnight of the 22nd is not before itself, so only the row of the 21st counts. This fails if
    // the two backends store dates in forms that sort differently from their parameters.
    EXPECT_EQ(count(QStringLiteral("select count(*) from Zarkel.SMSLog where CreateDATE < ?"),
                    {QDateTime(QDate(2026, 12, 22), QTime(0, 0))}),
              1);
}

TEST_P(HostDb, OptionKeysCompareWithoutCase)
{
    // A key that was never saved reads as an empty text and raises no error.
    EXPECT_EQ(host().loadvalue(QStringLiteral("ZarkelOptions"), QStringLiteral("ModemWaitforOK")),
              QString());
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ModemWaitforOK"),
                     QStringLiteral("1"));
    EXPECT_EQ(host().loadvalue(QStringLiteral("ZarkelOptions"), QStringLiteral("ModemWaitforOk")),
              QStringLiteral("1"));
    host().SaveValue(QStringLiteral("zarkeloptions"), QStringLiteral("MODEMWAITFOROK"),
                     QStringLiteral("0"));
    EXPECT_EQ(host().loadvalue(QStringLiteral("ZarkelOptions"), QStringLiteral("ModemWaitforOK")),
              QStringLiteral("0"));
    // Two saves under different spellings of section and key must end in one row; the second save
    // updates the first.
    EXPECT_EQ(count(QStringLiteral("select count(*) from HIS.Options")), 1);
    // An empty value may be saved. QString compares null and empty as equal, so this read looks
    // the same as that of a key never saved.
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("CompanyAllowAllNumbers"),
                     QString());
    EXPECT_EQ(
        host().loadvalue(QStringLiteral("ZarkelOptions"), QStringLiteral("CompanyAllowAllNumbers")),
        QString());
    // The section is part of the key: the same option name under another section is still unset.
    EXPECT_EQ(host().loadvalue(QStringLiteral("OtherOptions"), QStringLiteral("ModemWaitforOK")),
              QString());

    // The given default comes back only while nothing is stored; after the save the stored value
    // is found, again in any case.
    EXPECT_EQ(host().winloadsetting(QStringLiteral("Zarkel"), QStringLiteral("chkAuto"),
                                    QStringLiteral("dflt")),
              QStringLiteral("dflt"));
    host().winsavesetting(QStringLiteral("Zarkel"), QStringLiteral("chkAuto"), QStringLiteral("1"));
    EXPECT_EQ(host().winloadsetting(QStringLiteral("zarkel"), QStringLiteral("CHKAUTO")),
              QStringLiteral("1"));
}

TEST_P(HostDb, WindowGeometryAndModuleVersion)
{
    QObject window;
    // Settings are found by the object name, which is why a second object with the same name can
    // load what the first one saved.
    window.setObjectName(QStringLiteral("frmSend"));
    EXPECT_FALSE(host().LoadWindowSettings(&window));
    // A plain QObject with a geometry property is enough here, as no real window is created.
    window.setProperty("geometry", QRect(10, 20, 300, 200));
    host().SaveWindowSettings(&window);
    window.setProperty("geometry", QRect(11, 21, 301, 201));
    host().SaveWindowSettings(&window);
    QObject again;
    again.setObjectName(QStringLiteral("frmSend"));
    // The second save must have replaced the first, so the later rectangle comes back and not 10,
    // 20, 300, 200.
    ASSERT_TRUE(host().LoadWindowSettings(&again));
    EXPECT_EQ(again.property("geometry").toRect(), QRect(11, 21, 301, 201));

    // A preset gives only a size, so the loaded window receives the size property and no position
    // is checked.
    host().DefaultSettingsWindowSize(QStringLiteral("TableName List"), 4);
    QObject list;
    list.setObjectName(QStringLiteral("TableName List"));
    ASSERT_TRUE(host().LoadWindowSettings(&list));
    EXPECT_EQ(list.property("size").toSize(), QSize(1200, 800));

    clsThisClass module;
    module.program = &host();
    // Before the first save the stored version is 0, not an error, so a new installation reads as
    // older than version 1.
    EXPECT_EQ(host().storedModuleVersion(), 0);
    module.DBVersionDetected = 7;
    host().SaveModuleSettings(module);
    module.DBVersionDetected = 11;
    host().SaveModuleSettings(module);
    EXPECT_EQ(host().storedModuleVersion(), 11);
}

TEST_P(HostDb, ModuleDefaultsGoIntoTheHostStores)
{
    clsThisClass module;
    module.program = &host();
    // The tables are made first, then the lists and options that describe them are stored, as in
    // an installation.
    module.MakeDB();
    module.DefaultListViews(QStringLiteral("ALL"));
    module.DefaultOptions();
    // The whole log is compared, so a failed statement in any of the three steps would show up as
    // an extra line.
    EXPECT_EQ(log().texts(), QStringList{QStringLiteral("Done default list.")});
    EXPECT_EQ(count(QStringLiteral("select count(*) from HIS.ListView")), 7);
    RecordSet rs;
    ASSERT_TRUE(
        host().opentablesql(rs, QStringLiteral("select * from HIS.ListView where TableName = ?"),
                            {QStringLiteral("Zarkel..SMSLog")}));
    EXPECT_EQ(rs.field(QStringLiteral("AutoRefreshListSecs")), QStringLiteral("120"));
    EXPECT_EQ(rs.field(QStringLiteral("ViewName")), QStringLiteral("Main"));
    EXPECT_EQ(host().loadvalue(QStringLiteral("ZarkelOptions"), QStringLiteral("CheckBillTime")),
              QStringLiteral("8:00 AM"));
}

TEST_P(HostDb, BillingRule)
{
    // Amounts are entered as positive numbers for charges, discounts and payments alike; DRCR and
    // RevenueID decide how each line counts.
    auto line = [&](const char *idnum, const char *drcr, const char *revenue, double amount) {
        host().exec(QStringLiteral("INSERT INTO Billing.tbBillDailyBill (idnum, DRCR, RevenueID, "
                                   "Amount, itemid) VALUES (?, ?, ?, ?, ?)"),
                    {QString::fromLatin1(idnum), QString::fromLatin1(drcr),
                     QString::fromLatin1(revenue), amount, QStringLiteral("D001")});
    };
    line("A1", "D", "RM", 1500.50);
    line("A1", "D", "LB", 820.25);
    line("A1", "C", "DS", 100.00); // discount
    line("A1", "P", "MD", 3000);
    line("A1", "P", "SU", 12000);
    line("A1", "C", "PY", 1000);
    line("A1", "C", "DP", 500);
    line("A2", "D", "RX", 99.99);

    // The charges less the discount: 1500.50 + 820.25 - 100.00 = 2220.75. The P lines and the PY
    // and DP credits are left out. These values are exact in binary, so comparing them for
    // equality is sound.
    EXPECT_EQ(host().ComputeHospitalBill(QStringLiteral("A1")), 2220.75);
    // Only the P lines add up here: 3000 + 12000 = 15000.
    EXPECT_EQ(host().ComputeMedicalFee(QStringLiteral("A1")), 15000.0);
    // Payments come back negative: the PY and DP credits of 1000 and 500 give -1500, and the DS
    // discount is not among them.
    EXPECT_EQ(host().ComputeTotalPayment(QStringLiteral("A1")), -1500.0);
    // A2 has a bill line but no fee or payment, so the sums are 0. An admission without any line
    // gives no value at all, as the NONE checks show, and callers must keep the two apart.
    EXPECT_EQ(host().ComputeMedicalFee(QStringLiteral("A2")), 0.0);
    EXPECT_EQ(host().ComputeTotalPayment(QStringLiteral("A2")), 0.0);
    EXPECT_EQ(host().ComputeHospitalBill(QStringLiteral("NONE")), std::nullopt);
    EXPECT_EQ(host().ComputeMedicalFee(QStringLiteral("NONE")), std::nullopt);
    EXPECT_EQ(host().ComputeTotalPayment(QStringLiteral("NONE")), std::nullopt);
}

TEST_P(HostDb, DisconnectAndConnect)
{
    host().Disconnect();
    RecordSet rs;
    // With the connection closed a query fails and returns false; it does not open the connection
    // again by itself.
    EXPECT_FALSE(host().opentablesql(rs, QStringLiteral("select count(*) from HIS.Options")));
    EXPECT_TRUE(host().Connect());
    // Connecting while already connected must succeed as well, so callers need not check first.
    EXPECT_TRUE(host().Connect());
    EXPECT_TRUE(host().opentablesql(rs, QStringLiteral("select count(*) from HIS.Options")));
    EXPECT_EQ(rs.field(0), QStringLiteral("0"));
}

// A transaction saves all of its rows or none; an inner pair undoes only its
// own part; another connection sees nothing before the commit.
TEST_P(HostDb, TransactionsNestAndAreSeenOnlyOnceCommitted)
{
    host().MakeTable(QStringLiteral("Zarkel"), QStringLiteral("ReadMessages"),
                     schema::fieldSpec(QStringLiteral("ReadMessages")));
    host::ReferenceHost other(testHost().options());
    other.open();
    auto add = [&](const char *text) {
        host().exec(QStringLiteral("insert into Zarkel.ReadMessages (Message) values (?)"),
                    {QString::fromLatin1(text)});
    };
    // Takes the host as a parameter so that the same read can be made through the writing
    // connection or the other one.
    auto seen = [](host::ReferenceHost &h) {
        RecordSet rs;
        EXPECT_TRUE(h.opentablesql(
            rs, QStringLiteral("select Message from Zarkel.ReadMessages order by ID")));
        QStringList out;
        for (; !rs.eof(); rs.moveNext())
            out << rs.field(0);
        return out;
    };
    {
        HostTransaction outer(host());
        add("kept");
        EXPECT_TRUE(host().Connect()); // keeps the transaction in progress
        {
            // This pair leaves its scope without a commit, so only its own row is taken back;
            // "kept", added before it began, stays.
            HostTransaction inner(host());
            add("undone");
        }
        {
            HostTransaction inner(host());
            add("inner kept");
            // Committing the inner pair only hands its row to the outer one. The read through the
            // other connection just below must still find nothing.
            inner.commit();
        }
        EXPECT_TRUE(seen(other).isEmpty());
        outer.commit();
    }
    // The other connection now finds both rows that were committed, in the order of their IDs, and
    // not the one undone.
    EXPECT_EQ(seen(other), (QStringList{QStringLiteral("kept"), QStringLiteral("inner kept")}));
    {
        HostTransaction tx(host());
        add("never");
    }
    EXPECT_EQ(seen(host()).size(), 2);
    // With no transaction open there is nothing to commit, and the call reports that with an
    // Error.
    EXPECT_THROW(host().CommitTrans(), Error);
    // Table creation inside a transaction takes part in it.
    {
        HostTransaction tx(host());
        host().MakeTable(QStringLiteral("Zarkel"), QStringLiteral("Inquiry"),
                         schema::fieldSpec(QStringLiteral("Inquiry")));
        // The row goes into a different table from the one just made, so the commit has to carry
        // both the new table and the new row.
        add("with the table");
        tx.commit();
    }
    EXPECT_TRUE(host().hasTable(QStringLiteral("Zarkel.Inquiry")));
    EXPECT_EQ(seen(other).size(), 3);
}

// A key lock taken inside a transaction; another connection sees the work
// only once it is committed, and a connection made anew has no transaction
// left to finish.
TEST_P(HostDb, KeyLockedWorkIsSeenOnceCommittedAndLostOnReconnect)
{
    makeModuleTable(QStringLiteral("SMSLog"));
    const QString insert = QStringLiteral("INSERT INTO Zarkel.SMSLog (ToNumber) VALUES (?)");
    const QString countOf = QStringLiteral("SELECT count(*) FROM Zarkel.SMSLog WHERE ToNumber = ?");
    host::ReferenceHost other(testHost().options());
    other.open();
    // Begun by hand, without HostTransaction, so nothing undoes the work by leaving a scope; the
    // test has to commit or drop the connection itself.
    ASSERT_TRUE(host().BeginTrans());
    // The lock is taken before the write, within the open transaction. The other connection's
    // plain read below does not take the key and must still go through.
    host().LockKey(QStringLiteral("a key"));
    host().exec(insert, {QStringLiteral("committed")});
    RecordSet rs;
    ASSERT_TRUE(other.opentablesql(rs, countOf, {QStringLiteral("committed")}));
    // The read itself succeeds and counts 0: the other connection is neither refused nor shown the
    // uncommitted row.
    EXPECT_EQ(rs.field(0).toInt(), 0);
    rs.close();
    host().CommitTrans();
    ASSERT_TRUE(other.opentablesql(rs, countOf, {QStringLiteral("committed")}));
    EXPECT_EQ(rs.field(0).toInt(), 1);
    rs.close();

    // A connection made anew has no transaction left to finish.
    ASSERT_TRUE(host().BeginTrans());
    host().exec(insert, {QStringLiteral("lost")});
    // Closing the connection ends the open transaction, and its row goes with it.
    host().Disconnect();
    ASSERT_TRUE(host().Connect());
    // The host must have forgotten the transaction along with the connection. A commit that passed
    // here would tell a caller that lost work was saved.
    EXPECT_THROW(host().CommitTrans(), Error);
    EXPECT_EQ(count(countOf, {QStringLiteral("lost")}), 0);
}

// Tests written with TEST_P run only for the parameters given to their suite, so without this line
// none of the tests above would run.
ZARKEL_INSTANTIATE_BACKENDS(HostDb);
