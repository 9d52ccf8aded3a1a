// Dispatch's rules that need no phone: number normalisation, the network
// check, sender line and signature, part cutting, concatenation references.

#include "modem/pdu.h"
#include "queue/dispatch.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace zarkel;
using namespace zarkel::dispatch;

namespace {

TEST(DispatchRules, NumbersTakeTheInternationalForm)
{
    struct Case {
        const char *in, *out, *prefix;
    };
    const Case cases[] = {
        {"09171234567", "+639171234567", "917"},   // eleven digits with 0: 0 dropped, +63 added
        {"639171234567", "+639171234567", "917"},  // twelve digits with 63: + added
        {"+639171234567", "+639171234567", "917"}, // already international
        {"9171234567", "+639171234567", "917"},
        {"2870", "2870", "0"},
        {"222", "222", ""},
        {"0123", "123", ""}, // four characters with 0: no +63, no prefix
        {"12345", "+6312345", "123"},
        {"0", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        const QString n = NormaliseNumber(QString::fromLatin1(c.in));
        EXPECT_EQ(n, QString::fromLatin1(c.out));
        EXPECT_EQ(NetworkPrefix(n), QString::fromLatin1(c.prefix));
    }
}

TEST(DispatchRules, NetworkCheck)
{
    const QString allowed = QStringLiteral("915,916,917,926,927");
    struct Case {
        const char *number, *company;
        bool allProviders;
        const char *only, *companies;
        bool ok;
    };
    const Case cases[] = {
        {"+639171234567", "", false, "915,916,917", "", true},
        {"+639181234567", "", false, "915,916,917", "", false},
        {"+639181234567", "", true, "915,916,917", "", true}, // all providers
        {"2870", "", false, "", "", true},                    // service numbers always
        {"222", "", false, "", "", true},
        {"123", "", false, "915", "", true}, // empty prefix: found in any list
        {"123", "", false, "", "", false},   // ... but not in an empty one
        {"+639181234567", "ACME", false, "915", "XYZ,ACME", true},  // company may send anywhere
        {"+639181234567", "acme", false, "915", "XYZ,ACME", false}, // case-sensitive
        {"+639181234567", "", false, "915", "XYZ", true}, // empty company occurs in any list
        {"+639181234567", "", false, "915", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.number) + " " + c.company);
        EXPECT_EQ(MayBeSent(QString::fromLatin1(c.number), QString::fromLatin1(c.company),
                            c.allProviders, QString::fromLatin1(c.only),
                            QString::fromLatin1(c.companies)),
                  c.ok);
    }
    EXPECT_TRUE(MayBeSent(QStringLiteral("+639261234567"), {}, false, allowed, {}));
}

TEST(DispatchRules, SenderLineSignatureAndBareText)
{
    const QString to = QStringLiteral("+639171234567");
    EXPECT_EQ(BuildText(QStringLiteral("Lunch?"), QStringLiteral("Composed"),
                        QStringLiteral("jdoe"), QStringLiteral("0917111"),
                        QStringLiteral("St. Luke"), to),
              QStringLiteral("fr:jdoe(0917111)-Lunch?.fr:St. Luke"));
    EXPECT_EQ(BuildText(QStringLiteral("New patient"), QStringLiteral("System"),
                        QStringLiteral("System"), {}, QStringLiteral("St. Luke"), to),
              QStringLiteral("New patient.by:KORVAN"));
    EXPECT_EQ(BuildText(QStringLiteral("Ping"), QStringLiteral("Auto"), {}, {}, {}, to),
              QStringLiteral("Ping.by:KORVAN"));
    EXPECT_EQ(BuildText(QStringLiteral("BAL"), QStringLiteral("Composed"), QStringLiteral("jdoe"),
                        {}, {}, QStringLiteral("222")),
              QStringLiteral("BAL"));
    EXPECT_EQ(BuildText({}, QStringLiteral("System"), {}, {}, {}, QStringLiteral("2870")),
              QStringLiteral(" "));
}

TEST(DispatchRules, PartCutting)
{
    struct Case {
        int length;
        qint16 usePdu;
        int total;
        QList<int> parts;
    };
    const Case cases[] = {
        {161, 1, 2, {152, 9}},      {160, 1, 0, {160}},    {305, 1, 3, {152, 152, 1}},
        {320, 0, 0, {158, 158, 4}}, {161, 0, 0, {158, 3}}, {160, 0, 0, {160}},
        {400, 2, 0, {400}}, // neither mode: whole
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        SCOPED_TRACE(c.usePdu);
        const QString text(c.length, QLatin1Char('x'));
        EXPECT_EQ(TotalParts(text, c.usePdu), c.total);
        QList<int> sizes;
        for (const QString &p : CutParts(text, c.usePdu))
            sizes << int(p.size());
        EXPECT_EQ(sizes, c.parts);
    }
}

// Escaped characters take two septets: PDU parts are cut so that each still
// fits, and a text that fits 160 characters but not 160 septets is multipart.
TEST(DispatchRules, PduPartsAreCutBySeptets)
{
    const QString bracketFirst = QStringLiteral("[") + QString(159, QLatin1Char('x'));
    EXPECT_EQ(TotalParts(bracketFirst, 1), 2);
    QList<int> sizes;
    for (const QString &p : CutParts(bracketFirst, 1)) {
        sizes << int(p.size());
        EXPECT_LE(gsmSeptetCount(p), 152);
    }
    EXPECT_EQ(sizes, (QList<int>{151, 9}));

    const QString euros(200, QChar(0x20AC)); // every one escaped
    const QStringList parts = CutParts(euros, 1);
    EXPECT_EQ(TotalParts(euros, 1), 3);
    EXPECT_EQ(parts.join(QString()), euros);
    for (const QString &p : parts)
        EXPECT_LE(gsmSeptetCount(p), 152);

    // Text mode cuts by septets too (the phone sends 7-bit messages), into
    // parts of 158 without a header.
    EXPECT_EQ(TotalParts(bracketFirst, 0), 0);
    EXPECT_EQ(CutParts(bracketFirst, 0),
              (QStringList{bracketFirst.left(157), QString(3, QLatin1Char('x'))}));
}

// The reference comes from the row's ID: rows less than 65025 apart never
// share it, whichever process sends them, and every octet fits 1..255.
TEST(DispatchRules, ReferencesOfRowsApartDiffer)
{
    PDU pdu;
    QSet<int> seen;
    for (qint64 id = 1; id <= 65025; ++id) {
        SetReference(pdu, id);
        ASSERT_GE(pdu.msgRef, 1);
        ASSERT_LE(pdu.msgRef, 255);
        ASSERT_GE(pdu.msgRef2, 1);
        ASSERT_LE(pdu.msgRef2, 255);
        ASSERT_TRUE(!seen.contains(pdu.msgRef * 256 + pdu.msgRef2)) << id;
        seen.insert(pdu.msgRef * 256 + pdu.msgRef2);
    }
    SetReference(pdu, 7);
    const int first = pdu.msgRef * 256 + pdu.msgRef2;
    SetReference(pdu, 7 + 65025);
    EXPECT_EQ(pdu.msgRef * 256 + pdu.msgRef2, first); // the cycle
    SetReference(pdu, 8);
    EXPECT_NE(pdu.msgRef * 256 + pdu.msgRef2, first);
}

TEST(DispatchRules, RandomInRangeCoversTheRange)
{
    QList<int> seen(11, 0);
    for (int i = 0; i < 5000; ++i) {
        const int v = RandomInRange(1, 10);
        ASSERT_GE(v, 1);
        ASSERT_LE(v, 10);
        ++seen[v];
    }
    for (int v = 1; v <= 10; ++v)
        EXPECT_GT(seen[v], 0) << v;
}

} // namespace
