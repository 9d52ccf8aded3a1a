// Creation, upgrade and defaults of the module's database, on both backends.

#include "core/clsthisclass.h"
#include "core/error.h"
#include "db/schema.h"
#include "support/testhost.h"

#include <gtest/gtest.h>

using namespace zarkel;
using zarkel::test::HostTest;

namespace {

// Holds a module bound to the host of the backend under test. The database starts without the
// module's tables, so a test builds the state it needs, in full or as an older version had it, and
// then looks at the result through the helpers.
class DbOps : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // The base class may skip the test; its return does not leave this function, so the module
        // must not be made then.
        if (IsSkipped())
            return;
        module = std::make_unique<clsThisClass>();
        module->program = &host();
    }
    void TearDown() override
    {
        // The module holds a pointer to the host, so it goes before the base class takes the host
        // down.
        module.reset();
        HostTest::TearDown();
    }

    // A select that cannot be opened counts as a missing table. The name is put into the statement
    // as it is, so pass plain table names from the tests.
    bool tableExists(const QString &table)
    {
        RecordSet rs;
        return host().opentablesql(rs, QStringLiteral("select * from Zarkel.%1").arg(table));
    }
    QString option(const char *key)
    {
        return host().loadvalue(QStringLiteral("ZarkelOptions"), QString::fromLatin1(key));
    }
    // Returns the stored views in the order they were written, each as eight texts. The tests use
    // the positions: 0 TableName, 1 ViewName, 2 ModuleTPX, 3 FieldList, 4 FieldSizes, 5
    // JoinClause, 6 FilterClause, 7 AutoRefreshListSecs. A column added to the select must go at
    // the end, with the loop bound raised.
    QList<QStringList> listViews()
    {
        RecordSet rs;
        EXPECT_TRUE(host().opentablesql(
            rs, QStringLiteral("select TableName, ViewName, ModuleTPX, FieldList, FieldSizes, "
                               "JoinClause, FilterClause, AutoRefreshListSecs from HIS.ListView "
                               "order by ID")));
        QList<QStringList> rows;
        for (; !rs.eof(); rs.moveNext()) {
            QStringList r;
            for (int i = 0; i < 8; ++i)
                r << rs.field(i);
            rows << r;
        }
        return rows;
    }

    std::unique_ptr<clsThisClass> module;
};

TEST_P(DbOps, MakeDBCreatesTheTenTablesWithTheirColumns)
{
    // A name in the wrong case makes no table and raises no error, and the same goes for the
    // unknown name after it.
    module->MakeTable(QStringLiteral("subscriber")); // exact names only
    EXPECT_FALSE(tableExists(QStringLiteral("Subscriber")));
    module->MakeTable(QStringLiteral("Nonsense"));

    module->MakeDB();
    for (const char *t :
         {"Subscriber", "Company", "SMSLog", "MessageNumber", "Inquiry", "MobileProvider",
          "MsgTemplate", "SubscriberGroup", "ReadMessages", "AutoSMS"})
        EXPECT_TRUE(tableExists(QString::fromLatin1(t))) << t;

    // Rows can be written through the columns of the layout, host columns included.
    RecordSet rs;
    host().opentable(rs, QStringLiteral("Zarkel..SMSLog"));
    rs.addnew();
    rs.setField(QStringLiteral("Name"), QStringLiteral("n"));
    // Long enough to show that the column does not cut a text at 500 characters or fewer; the
    // whole 600 are expected back.
    rs.setField(QStringLiteral("SMSText"), QString(600, QLatin1Char('x')));
    rs.setField(QStringLiteral("SMSServerRecID"), 7);
    rs.setField(QStringLiteral("Corrected"), QStringLiteral("y"));
    // A column name with dots in it has to be accepted as one name.
    rs.setField(QStringLiteral("Password..tbPasswordMainIDX"), QStringLiteral("k"));
    rs.update();
    rs.close();
    ASSERT_TRUE(host().opentablesql(rs, QStringLiteral("select * from Zarkel.SMSLog")));
    ASSERT_FALSE(rs.eof());
    EXPECT_EQ(rs.field(QStringLiteral("SMSText")).size(), 600);
    // Field names are matched without regard to case, and a number comes back as text.
    EXPECT_EQ(rs.field(QStringLiteral("smsserverrecid")), QStringLiteral("7"));
    // A date that was not set reads as an empty string.
    EXPECT_EQ(rs.field(QStringLiteral("SentDATE")), QString());

    // Making the database again keeps its rows and does not fail.
    module->MakeDB();
    ASSERT_TRUE(host().opentablesql(rs, QStringLiteral("select * from Zarkel.SMSLog")));
    EXPECT_EQ(rs.recordCount(), 1);
}

TEST_P(DbOps, ConversionWalksFromTheFoundVersion)
{
    module->MakeDB();
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("CompanyAllowAllNumbers"),
                     QStringLiteral("ACME"));

    // Pretends that version 6 was found, though the tables are complete. The steps up to 6 must
    // then be left out and the later ones run.
    module->DBVersionDetected = 6;
    module->DBConvert();
    EXPECT_EQ(module->DBVersionDetected, 14);
    EXPECT_EQ(option("CompanyAllowAllNumbers"), QStringLiteral("ACME")); // step 1 not run
    // Both options come from steps after version 6; the test has not written them itself.
    EXPECT_EQ(option("CheckBillTime"), QStringLiteral("8:00 AM"));
    EXPECT_EQ(option("UseCellNumField"), QStringLiteral("1"));
    EXPECT_TRUE(listViews().isEmpty()); // the view of version 5 not written
    // The new version is stored with the host as well as kept in the module.
    EXPECT_EQ(host().storedModuleVersion(), 14);
    EXPECT_EQ(log().count(QStringLiteral("Conversion complete.")), 1);

    // From 0 the whole chain runs. Step 1 now empties the option that still held ACME, and the one
    // list view appears.
    module->DBVersionDetected = 0;
    module->DBConvert();
    EXPECT_EQ(module->DBVersionDetected, 14);
    EXPECT_EQ(option("CompanyAllowAllNumbers"), QString());
    const auto views = listViews();
    ASSERT_EQ(views.size(), 1);
    EXPECT_EQ(views[0][0], QStringLiteral("Password..tbPasswordMain"));

    // Already at the last version: no step may run, so the changed time has to survive although an
    // earlier run wrote the default.
    module->DBVersionDetected = 14;
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("CheckBillTime"),
                     QStringLiteral("9:00 PM"));
    module->DBConvert();
    EXPECT_EQ(module->DBVersionDetected, 14);
    EXPECT_EQ(option("CheckBillTime"), QStringLiteral("9:00 PM"));
    // One line from each of the three runs, including the last, which had nothing to convert.
    EXPECT_EQ(log().count(QStringLiteral("Conversion complete.")), 3);
}

TEST_P(DbOps, VersionElevenGetsTheTableOfMessagePartsAndKeepsItsRows)
{
    // A database of version 11: every table but the one for message parts.
    for (const QString &t : schema::tables())
        if (t != QLatin1String("ReadMessageParts"))
            module->MakeTable(t);
    RecordSet rs;
    // A row written before the conversion, to be found again after it.
    host().opentable(rs, QStringLiteral("Zarkel.ReadMessages"));
    rs.addnew();
    rs.setField(QStringLiteral("Message"), QStringLiteral("kept"));
    rs.update();
    rs.close();
    // Makes sure the starting state is right; with the table already there the check after the
    // conversion would prove nothing.
    ASSERT_FALSE(tableExists(QStringLiteral("ReadMessageParts")));

    module->DBVersionDetected = 11;
    module->DBConvert();
    EXPECT_EQ(module->DBVersionDetected, 14);
    EXPECT_TRUE(tableExists(QStringLiteral("ReadMessageParts")));
    RecordSet kept;
    ASSERT_TRUE(
        host().opentablesql(kept, QStringLiteral("select Message from Zarkel.ReadMessages")));
    ASSERT_FALSE(kept.eof());
    EXPECT_EQ(kept.field(QStringLiteral("Message")), QStringLiteral("kept"));

    // The queue's indexes, which version 11 did not all have, are there too.
    for (const auto &ix : schema::indexes()) {
        // PostgreSQL folds unquoted names to lower case, so its catalogue is asked for the lowered
        // name, while SQLite keeps the name as written.
        const QString name = QString::fromLatin1(ix.name);
        RecordSet found;
        ASSERT_TRUE(host().opentablesql(
            found,
            isPostgres() ? QStringLiteral("select indexname from pg_indexes where "
                                          "schemaname = 'zarkel' and indexname = ?")
                         : QStringLiteral("select name from Zarkel.sqlite_master "
                                          "where type = 'index' and name = ?"),
            {isPostgres() ? name.toLower() : name}));
        EXPECT_FALSE(found.eof()) << ix.name;
    }
}

TEST_P(DbOps, VersionTwelveGetsWholeTextsAndKeysAndItsWritersGoOn)
{
    // A database of version 12: ReadMessages and ReadMessageParts as they
    // were, no table of keys.
    for (const QString &t : schema::tables())
        if (t != QLatin1String("ReadMessages") && t != QLatin1String("ReadMessageParts") &&
            t != QLatin1String("ReadMessageKeys"))
            module->MakeTable(t);
    // Made through the host with the column list spelled out, since the module's own MakeTable
    // would give today's layout. WholeMessage is absent here.
    host().MakeTable(QStringLiteral("Zarkel"), QStringLiteral("ReadMessages"),
                     QStringLiteral(",Message string(500)"));
    // Lacks PartKey, PartData and PartCoding, which the select after the conversion asks for.
    host().MakeTable(QStringLiteral("Zarkel"), QStringLiteral("ReadMessageParts"),
                     QStringLiteral(",Sender string(50),RefBits long,Reference long,PartsTotal "
                                    "long,PartNo long,PartText text,Header text,ArrivedAt date"));
    // Writes a row naming Message alone, as a program that knows nothing of later columns does. It
    // is used before the conversion and again after it.
    const auto insertAsVersion12 = [&](const QString &text) {
        RecordSet rs;
        host().opentable(rs, QStringLiteral("Zarkel.ReadMessages"));
        rs.addnew();
        rs.setField(QStringLiteral("Message"), text);
        rs.update();
        rs.close();
    };
    insertAsVersion12(QStringLiteral("kept"));
    // Its SMSLog has the claims but not the run token nor the part in flight.
    for (const char *column : {"ClaimToken", "PartInFlight"})
        host().exec(QStringLiteral("alter table Zarkel.SMSLog drop column ") +
                    QLatin1String(column));
    RecordSet smslog;
    // Confirms that both columns are really gone before the conversion has to bring them back.
    ASSERT_FALSE(host().opentablesql(
        smslog, QStringLiteral("select ClaimToken, PartInFlight from Zarkel.SMSLog")));

    module->DBVersionDetected = 12;
    module->DBConvert();
    EXPECT_EQ(module->DBVersionDetected, 14);
    EXPECT_TRUE(tableExists(QStringLiteral("ReadMessageKeys")));
    // A workstation of version 12 still writes its rows; WholeMessage stays empty.
    insertAsVersion12(QStringLiteral("from an older workstation"));
    RecordSet rs;
    // Ordered by ID, so the row from before the conversion comes first and the one written after
    // it second.
    ASSERT_TRUE(host().opentablesql(
        rs, QStringLiteral("select Message, WholeMessage from Zarkel.ReadMessages order by ID")));
    ASSERT_FALSE(rs.eof());
    EXPECT_EQ(rs.field(QStringLiteral("Message")), QStringLiteral("kept"));
    rs.moveNext();
    ASSERT_FALSE(rs.eof());
    EXPECT_TRUE(rs.field(QStringLiteral("WholeMessage")).isEmpty());
    rs.close();
    // Opening the select is the whole check: it fails if a column is missing, and no rows are
    // needed.
    ASSERT_TRUE(host().opentablesql(
        rs, QStringLiteral("select PartKey, PartData, PartCoding from Zarkel.ReadMessageParts")));
    rs.close();
    EXPECT_TRUE(host().opentablesql(
        rs, QStringLiteral("select ClaimToken, PartInFlight from Zarkel.SMSLog")));
    rs.close();
}

TEST_P(DbOps, VersionThirteenGetsTheTableOfRepliesAndKeepsEverythingElse)
{
    // A database of version 13: every table but the one for replies.
    for (const QString &t : schema::tables())
        if (t != QLatin1String("NoticeReplies"))
            module->MakeTable(t);
    // Shows that leaving out the one table gave the state wanted, before the conversion adds it.
    ASSERT_FALSE(tableExists(QStringLiteral("NoticeReplies")));
    module->DBVersionDetected = 13;
    module->DBConvert();
    EXPECT_EQ(module->DBVersionDetected, 14);
    EXPECT_TRUE(tableExists(QStringLiteral("NoticeReplies")));
    RecordSet rs;
    // Names the columns one by one, so a table made without one of them fails here.
    ASSERT_TRUE(host().opentablesql(
        rs, QStringLiteral("select Kind, NoticeID, ReadMessageID, Sender, ReplyText, ReceivedAt, "
                           "Confirmed, MatchedBy, DoctorID, IDNum, FollowUpID from "
                           "Zarkel.NoticeReplies")));
    rs.close();
    // Run again: nothing changes, nothing fails.
    module->DBConvert();
    EXPECT_EQ(module->DBVersionDetected, 14);
}

TEST_P(DbOps, FailedConversionResumesFromTheFailedRow)
{
    // Without the tables the column of version 3 cannot be added.
    module->DBVersionDetected = 2;
    // The error has to reach the caller, not be swallowed by the conversion.
    EXPECT_THROW(module->DBConvert(), Error);
    // Neither the 2 it began with nor the final 14: the number moves on as the steps go, which
    // lets a later call carry on from there instead of starting again.
    EXPECT_EQ(module->DBVersionDetected, 3);
    // A run that broke off must not be logged as complete.
    EXPECT_EQ(log().count(QStringLiteral("Conversion complete.")), 0);

    // Supplies the tables whose absence stopped the first run; the same module object then goes on
    // with the version it had reached.
    module->MakeDB();
    module->DBConvert();
    EXPECT_EQ(module->DBVersionDetected, 14);
    RecordSet rs;
    EXPECT_TRUE(host().opentablesql(rs, QStringLiteral("select InfoSent from Zarkel.Subscriber")));
}

TEST_P(DbOps, ListViewsFollowTheTableArgument)
{
    // The argument picks the views to write. Subscriber is known by its bare name and not as
    // "Zarkel..Subscriber", while the doctor table of another database needs its full name.
    const struct {
        const char *table;
        int rows;
    } cases[] = {
        {"Subscriber", 1}, {"Zarkel..Subscriber", 0}, {"ALL", 7}, {"Build_File..tbCoDoctor", 1}};
    // Rows add up from call to call because nothing is deleted between them: 1, 1, 8, 9.
    int total = 0;
    for (const auto &c : cases) {
        module->DefaultListViews(QString::fromLatin1(c.table));
        total += c.rows;
        EXPECT_EQ(listViews().size(), total) << c.table;
    }
    // The call that matched no table logs its line too.
    EXPECT_EQ(log().count(QStringLiteral("Done default list.")), 4);
}

TEST_P(DbOps, ListViewTextsAsWrittenAndRepeatedCallsAddRows)
{
    // No argument and a null string both mean the full set, so two calls give 2 x 7 = 14 rows;
    // nothing is replaced.
    module->DefaultListViews();
    module->DefaultListViews(QString());
    const auto views = listViews();
    ASSERT_EQ(views.size(), 14);
    const QStringList order = {
        QStringLiteral("Build_File..tbCoDoctor"), QStringLiteral("Password..tbPasswordMain"),
        QStringLiteral("Zarkel..ReadMessages"),   QStringLiteral("Zarkel..Subscriber"),
        QStringLiteral("Zarkel..SMSLog"),         QStringLiteral("Zarkel..MsgTemplate"),
        QStringLiteral("Zarkel..AutoSMS")};
    for (int i = 0; i < 14; ++i) {
        // The second set repeats the first in the same order, so row 9 is compared with order[2].
        EXPECT_EQ(views[i][0], order[i % 7]);
        EXPECT_EQ(views[i][1], QStringLiteral("Main"));
        EXPECT_EQ(views[i][2], QStringLiteral("Zarkel"));
        EXPECT_EQ(views[i][5], QString());
        EXPECT_EQ(views[i][6], QString());
    }
    // Index 4 is the message log in the first set of seven, and index 3, used below, is
    // Subscriber.
    const QStringList &smslog = views[4];
    EXPECT_EQ(smslog[3], QStringLiteral("ID,Name,CreateDATE,CreateTIME,SentDATE,SentTIME,ToUserID,"
                                        "ToNumber,FromUserID,SMSText,MessageTypeTPX,SendRemarks,"
                                        "RecordID1,RecordID2,SMSServerRecID,CompanyTPX,"
                                        "DeliveryStatus"));
    EXPECT_EQ(smslog[4].split(QLatin1Char(',')).size(), 13);
    EXPECT_EQ(smslog[7], QStringLiteral("120"));
    EXPECT_EQ(views[3][4], QStringLiteral("0,1600,1500,1500,1500,1500"));
    EXPECT_EQ(views[3][7], QString()); // written only for SMSLog
}

TEST_P(DbOps, DefaultOptionsWriteEveryKey)
{
    // Set to something other than the default, so the "0" expected below shows that existing
    // values are overwritten and not just missing ones filled in.
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("UsePDU"),
                     QStringLiteral("1"));
    module->DefaultOptions();
    const struct {
        const char *key;
        const char *value;
    } expected[] = {
        {"AutoStartServerProcessWindow", "0"},
        {"ServerURL", ""},
        {"ServerUser", "sa"},
        {"ServerPassword", ""},
        {"DBPort", "8444"},
        {"CheckIntervalMins", "3"},
        {"SendIntervalMins", ".5"},
        {"CheckAdmission", "0"},
        {"CheckLab", "0"},
        {"ModemPort", "1"},
        {"ModemWaitforOk", "1"}, // read back in the other case
        {"UseOnlyNumbersStartWith", "915,916,917,926,927"},
        {"PortSpeed", "9600"},
        {"UsePDU", "0"},
        {"CompanyAllowAllNumbers", ""},
        {"CheckBillTime", "8:00 AM"},
        {"UseCellNumField", "1"},
    };
    // Values are compared as stored text: ".5" must stay ".5" and not turn into "0.5".
    for (const auto &e : expected)
        EXPECT_EQ(option(e.key), QString::fromLatin1(e.value)) << e.key;

    module->DefaultWindowSettings(); // must not fail
}

TEST_P(DbOps, MenuSettingsAndTheirFailurePath)
{
    module->MakeDB();
    // The options have to be there first, since ShowMenu copies them into the module's fields.
    module->DefaultOptions();
    module->ShowMenu();
    EXPECT_EQ(module->UseOnlyNumbersStartWith, QStringLiteral("915,916,917,926,927"));
    EXPECT_EQ(module->ServerUser, QStringLiteral("sa"));
    EXPECT_EQ(module->DBPort, QStringLiteral("8444"));
    // The default UsePDU is 0, and that mode gives 110.
    EXPECT_EQ(module->MsgMaxLen, 110);

    // An empty UsePDU is not a number. ShowMenu must report it in the log and return, not throw.
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("UsePDU"), QString());
    module->ShowMenu();
    EXPECT_TRUE(log().contains(QStringLiteral("Zarkel: Type mismatch")));
    EXPECT_EQ(module->MsgMaxLen, 110); // keeps its previous value
}

// Without this the tests above would not run at all, as they take the backend as their parameter.
ZARKEL_INSTANTIATE_BACKENDS(DbOps);

} // namespace
