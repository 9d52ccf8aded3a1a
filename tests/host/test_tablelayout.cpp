// FieldSpec parsing, type mapping and the SQL text helpers of the host.

#include "core/error.h"
#include "db/schema.h"
#include "host/hostsql.h"
#include "host/referencehost.h"
#include "support/qtprint.h"

#include <gtest/gtest.h>

using namespace zarkel;
using namespace zarkel::host;

namespace {

using Fields = QList<QPair<QString, QString>>;

// The expected fields stand in the order of the spec; an empty list means that the spec gives no
// fields.
struct SpecCase {
    const char *spec;
    std::vector<std::pair<const char *, const char *>> expected;
};

Fields fields(const std::vector<std::pair<const char *, const char *>> &list)
{
    Fields f;
    for (const auto &[n, t] : list)
        f.append({QString::fromLatin1(n), QString::fromLatin1(t)});
    return f;
}

} // namespace

TEST(FieldSpec, ParsesEntries)
{
    // Each entry begins with a comma, and blanks or a tab part the name from the type. Brackets
    // are taken off the name, which keeps its letter case, while the type goes to lower case:
    // "Corrected String(5)" gives "Corrected" and "string(5)".
    const SpecCase cases[] = {
        {"", {}},
        {"   ", {}},
        {",Port                           string(50)", {{"Port", "string(50)"}}},
        {",SQLQuery text,Field2 long,Field3 single",
         {{"SQLQuery", "text"}, {"Field2", "long"}, {"Field3", "single"}}},
        {",[Password..tbPasswordMainIDX]  string(50)",
         {{"Password..tbPasswordMainIDX", "string(50)"}}},
        {",SendTime                       datetime ", {{"SendTime", "datetime"}}},
        {",SentDATE date,Corrected String(5)", {{"SentDATE", "date"}, {"Corrected", "string(5)"}}},
        {",Build_File__tbcoDoctorIDX\tstring(50)", {{"Build_File__tbcoDoctorIDX", "string(50)"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.spec);
        EXPECT_EQ(parseFieldSpec(QString::fromLatin1(c.spec)), fields(c.expected));
    }
}

TEST(FieldSpec, ModuleSpecsAllParse)
{
    for (const QString &t : schema::tables()) {
        SCOPED_TRACE(t.toStdString());
        // A malformed spec throws, so parsing alone is already a check of each table the schema
        // lists.
        const Fields f = parseFieldSpec(schema::fieldSpec(t));
        if (t == QLatin1String("SMSLog")) {
            // Must stop the test on a mismatch, since the next line reads the sixth field.
            ASSERT_EQ(f.size(), 26);
            EXPECT_EQ(f[5].first, QStringLiteral("Password..tbPasswordMainIDX"));
        }
        if (t == QLatin1String("AutoSMS")) {
            // The helper builds a list of one, and first() takes the pair out of it for the
            // comparison.
            EXPECT_EQ(f.last(), fields({{"SendTime", "datetime"}}).first());
        }
    }
}

TEST(FieldSpec, RejectsMalformed)
{
    // Each entry breaks one rule. The whole spec is refused with an Error; the fields before the
    // bad entry are not returned.
    const char *bad[] = {
        "Port string(50)",        // no leading comma
        ",Port",                  // no type
        ",Port string(50) extra", // three words
        ",,Port text",            // empty entry
        ",Port text,",            // trailing empty entry
        ",Port varchar(50)",      // unknown type
        ",Port string()",         // no length
        ",Port string(0)",        // zero length
        ",Po-rt text",            // bad name
        ",[Bad name] text",       // blank inside brackets
        ",[] text",               // empty brackets
        ",Port text,port long",   // same name twice
        ",Amount double",         // host-only type
    };
    for (const char *s : bad) {
        SCOPED_TRACE(s);
        EXPECT_THROW(parseFieldSpec(QString::fromLatin1(s)), Error);
    }
}

// The flag of sqlType picks the database: false for SQLite, true for PostgreSQL. Letter case and
// blanks around the type do not matter, and date and datetime map to the same column type.
TEST(FieldSpec, TypeMapping)
{
    struct Case {
        const char *type;
        const char *sqlite;
        const char *pg;
    };
    const Case cases[] = {
        {"string(50)", "VARCHAR(50)", "VARCHAR(50)"},
        {"String(5)", "VARCHAR(5)", "VARCHAR(5)"},
        {"text", "TEXT", "TEXT"},
        {"long", "INTEGER", "INTEGER"},
        {"single", "REAL", "REAL"},
        {"date", "DATETIME", "TIMESTAMP(0)"},
        {"DateTime", "DATETIME", "TIMESTAMP(0)"},
        {"datetime ", "DATETIME", "TIMESTAMP(0)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(sqlType(QString::fromLatin1(c.type), false), QLatin1String(c.sqlite));
        EXPECT_EQ(sqlType(QString::fromLatin1(c.type), true), QLatin1String(c.pg));
    }
    // An unknown type and a length that is not a number throw, so no such text gets into a create
    // statement.
    EXPECT_THROW(sqlType(QStringLiteral("blob"), false), Error);
    EXPECT_THROW(sqlType(QStringLiteral("string(x)"), true), Error);
}

// Both "db.dbo.Table" and "db..Table" become "db.Table", whatever the case of dbo. Text in single
// quotes is left alone, even when it looks like a table.
TEST(HostSql, RewritesTableFormsOutsideLiterals)
{
    struct Case {
        const char *in;
        const char *sqlite;
        const char *pg;
    };
    // PostgreSQL folds unquoted names to lower case, so a bracketed name becomes a quoted one in
    // lower case; SQLite reads brackets as they are. The two dots inside the brackets belong to
    // the name and stay. A doubled quote does not end a literal: in 'it''s Zarkel..X' the dots are
    // kept, while A.dbo.B after it is rewritten.
    const Case cases[] = {
        {"select * from Zarkel.dbo.SMSLog", "select * from Zarkel.SMSLog",
         "select * from Zarkel.SMSLog"},
        {"select * from Zarkel..SMSLog where x = 'a..b'",
         "select * from Zarkel.SMSLog where x = 'a..b'",
         "select * from Zarkel.SMSLog where x = 'a..b'"},
        {"alter table zarkel.DBO.AutoSMS add SendTime DateTime Null",
         "alter table zarkel.AutoSMS add SendTime DateTime Null",
         "alter table zarkel.AutoSMS add SendTime DateTime Null"},
        {"select [Password..tbPasswordMainIDX] from Zarkel.SMSLog where t = '[x]'",
         "select [Password..tbPasswordMainIDX] from Zarkel.SMSLog where t = '[x]'",
         "select \"password..tbpasswordmainidx\" from Zarkel.SMSLog where t = '[x]'"},
        {"select 'it''s Zarkel..X' from A.dbo.B", "select 'it''s Zarkel..X' from A.B",
         "select 'it''s Zarkel..X' from A.B"},
        {"select 1.5, B.IdNum from P.tbPatient B", "select 1.5, B.IdNum from P.tbPatient B",
         "select 1.5, B.IdNum from P.tbPatient B"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(sql::rewriteQuery(QString::fromLatin1(c.in), false), QLatin1String(c.sqlite));
        EXPECT_EQ(sql::rewriteQuery(QString::fromLatin1(c.in), true), QLatin1String(c.pg));
    }
}

// singleTableOf gives the table only for a plain select on one table, and an empty text for
// anything else.
TEST(HostSql, SingleTableOfSelect)
{
    struct Case {
        const char *query;
        const char *table;
    };
    // An alias, a condition or an order leaves one table, and keywords within a literal do not
    // count. A join, a second table, grouping, distinct, a limit, an inner select or an update all
    // give the empty text.
    const Case cases[] = {
        {"select * from Zarkel.SMSLog where ID = ?", "Zarkel.SMSLog"},
        {"SELECT ID, SentDATE FROM Zarkel.SMSLog WHERE SentDATE IS NULL ORDER BY ID",
         "Zarkel.SMSLog"},
        {"select * from Zarkel.SMSLog s where s.ID = 1", "Zarkel.SMSLog"},
        {"select * from Zarkel.SMSLog as s", "Zarkel.SMSLog"},
        {"select * from Zarkel.SMSLog where SMSText = 'a join b, select'", "Zarkel.SMSLog"},
        {"select A.x from Patient_Data.tbPatient AS B INNER JOIN Patient_Data.tbMaster A ON "
         "B.HospNum = A.HospNum",
         ""},
        {"select * from Zarkel.SMSLog a, Zarkel.Subscriber b", ""},
        {"select count(*) from Zarkel.SMSLog group by ToNumber", ""},
        {"select distinct ToNumber from Zarkel.SMSLog", ""},
        {"select * from Zarkel.SMSLog where ID in (select ID from Zarkel.SMSLog)", ""},
        {"select * from Zarkel.SMSLog limit 5", ""},
        {"update Zarkel.SMSLog set Name = 'x'", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        // The name comes back as the query writes it, with its schema and without the alias.
        EXPECT_EQ(sql::singleTableOf(QString::fromLatin1(c.query)), QLatin1String(c.table));
    }
}
