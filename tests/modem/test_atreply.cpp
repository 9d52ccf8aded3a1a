// The AT tokenizer and the reply parsers, on replies as modems send them.

#include "modem/atchannel.h"
#include "support/qtprint.h"

#include <gtest/gtest.h>

using namespace zarkel::at;

namespace {

// Feeds the chunks in order to one tokenizer, so a line cut between two chunks is completed from
// what t kept of the first. Whatever is still unfinished at the end stays in t and is not in the
// result.
QList<Token> feedAll(Tokenizer &t, const QList<QByteArray> &chunks)
{
    QList<Token> out;
    for (const QByteArray &c : chunks)
        out += t.feed(c);
    return out;
}

} // namespace

TEST(AtTokenizer, LinesSurviveAnySplitAndKeepTheirBytes)
{
    // 28 bytes, with the echo ended by CR CR LF and a blank line before OK. The cuts run from 0 to
    // 28 inclusive, so an empty first or last chunk is tried too.
    const QByteArray stream = "AT+CSQ\r\r\n+CSQ: 20,99\r\n\r\nOK\r\n";
    // Every way of cutting the stream in two gives the same tokens.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        // A new tokenizer for each cut: bytes held back from the previous pass would otherwise run
        // into this one.
        Tokenizer t;
        const QList<Token> tokens = feedAll(t, {stream.left(cut), stream.mid(cut)});
        ASSERT_EQ(tokens.size(), 3) << "cut at " << cut;
        EXPECT_EQ(tokens[0].text, "AT+CSQ");
        EXPECT_EQ(tokens[1].text, "+CSQ: 20,99");
        EXPECT_EQ(tokens[2].text, "OK");
        QByteArray raw;
        for (const Token &tok : tokens)
            raw += tok.raw;
        // The raw parts together hold 27 of the 28 bytes, blank line and doubled CR included, so
        // nothing is lost or repeated. OK is already a token at its CR.
        EXPECT_EQ(raw + t.pendingLine(), stream.left(stream.size() - 1)); // the last LF waits
    }
}

TEST(AtTokenizer, PromptOnlyWhenExpected)
{
    Tokenizer t;
    QList<Token> tokens = t.feed("\r\n> ");
    EXPECT_TRUE(tokens.isEmpty());
    // With no prompt expected, "> " has no line end and so can only wait as the start of a line.
    EXPECT_EQ(t.pendingLine(), "> ");

    // Drops the waiting "> ", which would otherwise become the start of the echo fed next.
    t.reset();
    t.setPromptExpected(true);
    tokens = t.feed("AT+CMGS=19\r\r\n> ");
    // The echo line and the prompt. The prompt must come out without a line end, since the modem
    // sends none while it waits for the text.
    ASSERT_EQ(tokens.size(), 2);
    EXPECT_EQ(tokens[1].kind, Token::Kind::Prompt);

    // A text line that starts like the prompt stays a line when none is expected.
    t.reset();
    t.setPromptExpected(false);
    tokens = t.feed("\r\n> quoted reply\r\n");
    ASSERT_EQ(tokens.size(), 1);
    EXPECT_EQ(tokens[0].kind, Token::Kind::Line);
    EXPECT_EQ(tokens[0].text, "> quoted reply");
}

TEST(AtReply, FinalResultCodes)
{
    using K = FinalResult::Kind;
    // A code of -1 means that the line gave no number, as with a +CME ERROR in words, which still
    // keeps its kind. OKAY and ERRORS guard against matching by prefix alone, while CONNECT may be
    // followed by a speed.
    const struct {
        QByteArray line;
        K kind;
        int code;
    } cases[] = {
        {"OK", K::Ok, -1},
        {"  OK ", K::Ok, -1},
        {"ERROR", K::Error, -1},
        {"+CMS ERROR: 304", K::CmsError, 304},
        {"+CMS ERROR:500", K::CmsError, 500},
        {"+CME ERROR: 16", K::CmeError, 16},
        {"+CME ERROR: incorrect password", K::CmeError, -1},
        {"NO CARRIER", K::NoCarrier, -1},
        {"CONNECT 9600", K::Connect, -1},
        {"OKAY", K::None, -1},
        {"+CMGS: 12", K::None, -1},
        {"ERRORS", K::None, -1},
    };
    for (const auto &c : cases) {
        const FinalResult r = finalResult(c.line);
        EXPECT_EQ(r.kind, c.kind) << c.line.constData();
        EXPECT_EQ(r.code, c.code) << c.line.constData();
    }
}

TEST(AtReply, UnsolicitedCodesAndTheCommandsOwnPrefix)
{
    EXPECT_TRUE(isUnsolicited("+CMTI: \"ME\",3"));
    EXPECT_TRUE(isUnsolicited("RING"));
    // The same prefix can be a report or an answer: without a second argument it counts as
    // unsolicited, and naming it as the running command's own prefix turns that round.
    EXPECT_TRUE(isUnsolicited("+CREG: 1"));
    EXPECT_FALSE(isUnsolicited("+CREG: 0,1", "+CREG:")); // the answer to AT+CREG?
    EXPECT_FALSE(isUnsolicited("+CMGL: 1,0,,24"));
    EXPECT_FALSE(isUnsolicited("Hello"));
    // +CMT delivers the message itself on the next line, which has to be taken along with the
    // header; +CMTI gives only the storage and index.
    EXPECT_TRUE(unsolicitedHasDataLine("+CMT: \"+639171234567\",,\"24/01/31,10:15:00+32\""));
    EXPECT_FALSE(unsolicitedHasDataLine("+CMTI: \"ME\",3"));

    EXPECT_EQ(informationPrefix("AT+CMGL=4"), "+CMGL:");
    EXPECT_EQ(informationPrefix("at+cpms=\"me\""), "+CPMS:");
    EXPECT_EQ(informationPrefix("AT+CREG?"), "+CREG:");
    EXPECT_EQ(informationPrefix("ATE0"), "");
}

TEST(AtReply, CmgsMessageReference)
{
    EXPECT_EQ(parseCmgs("+CMGS: 12"), 12);
    EXPECT_EQ(parseCmgs("+CMGS:0"), 0);
    EXPECT_EQ(parseCmgs("+CMGS: 7,\"24/01/31,10:15:00+32\""), 7);
    // The reference is one octet, 0 to 255, so 256 is the first value refused.
    EXPECT_FALSE(parseCmgs("+CMGS: 256"));
    EXPECT_FALSE(parseCmgs("+CMGS: "));
    EXPECT_FALSE(parseCmgs("+CMGL: 1"));
}

TEST(AtReply, TextListing)
{
    // As a phone lists two messages; the text before the first header and
    // the final result code belong to no message.
    const QString listing =
        QStringLiteral("\r\n+CMGL: 1,\"REC UNREAD\",\"+639171234567\",,\"24/01/31,10:15:00+32\"\r\n"
                       "Meeting at 10:00, room 3\r\n"
                       "+CMGL: 4,\"REC READ\",\"GLOBE\",\"Globe\",\"24/02/01,08:00:00+32\"\r\n"
                       "OK\r\nsecond line\r\n"
                       "\r\nOK\r\n");
    const QList<ListedMessage> m = parseCmglText(listing);
    ASSERT_EQ(m.size(), 2);
    EXPECT_EQ(m[0].index, 1);
    EXPECT_EQ(m[0].stat, QStringLiteral("REC UNREAD"));
    EXPECT_EQ(m[0].address, QStringLiteral("+639171234567"));
    // The empty field before it still counts, and the comma inside the quotes does not split the
    // timestamp.
    EXPECT_EQ(m[0].timestamp, QStringLiteral("24/01/31,10:15:00+32"));
    EXPECT_EQ(m[0].body, QStringLiteral("Meeting at 10:00, room 3"));
    // The entry is the header after "+CMGL: " and the body, joined by CR LF.
    EXPECT_EQ(m[0].entry, QStringLiteral("1,\"REC UNREAD\",\"+639171234567\",,\"24/01/31,10:15:00+"
                                         "32\"\r\nMeeting at 10:00, room 3"));
    EXPECT_EQ(m[1].index, 4);
    EXPECT_EQ(m[1].alpha, QStringLiteral("Globe"));
    // A message whose text is "OK" keeps it; only the last line ends the listing.
    EXPECT_EQ(m[1].body, QStringLiteral("OK\r\nsecond line"));

    // A final result code with no header before it must not turn into a message.
    EXPECT_TRUE(parseCmglText(QStringLiteral("\r\nOK\r\n")).isEmpty());
    EXPECT_TRUE(parseCmglText(QString()).isEmpty());
}

TEST(AtReply, PduListing)
{
    const QString listing = QStringLiteral(
        "\r\n+CMGL: 1,0,,29\r\n0791361907001003040C913619173254760000421013015100230BC8329BFD06D1D1"
        "657919\r\n+CMGL: "
        "2,1,,32\r\n07913619070010034409D047E65358040000622122819311000F05000307020"
        "1A061391DF4769701\r\n\r\nOK\r\n");
    const QList<ListedMessage> m = parseCmglPdu(listing);
    ASSERT_EQ(m.size(), 2);
    EXPECT_EQ(m[0].index, 1);
    EXPECT_EQ(m[0].stat, QStringLiteral("0"));
    // The length leaves out the service centre field: the body has 74 hex digits, 37 octets, and
    // 37 - 8 = 29.
    EXPECT_EQ(m[0].length, 29);
    EXPECT_TRUE(m[0].body.startsWith(QStringLiteral("07913619")));
    EXPECT_TRUE(m[0].body.endsWith(QStringLiteral("657919")));
    EXPECT_EQ(m[1].index, 2);
    EXPECT_EQ(m[1].length, 32);
}

TEST(AtReply, MalformedListingsGiveIndexZeroNotACrash)
{
    // In turn: no fields, fields that are not numbers, an index alone, empty fields, an index too
    // large for an integer, and a header inside a header.
    const QString cases[] = {
        QStringLiteral("+CMGL: "),
        QStringLiteral("+CMGL: x,y\r\n"),
        QStringLiteral("+CMGL: 3\r\n"),
        QStringLiteral("+CMGL: ,,,\r\nABC"),
        QStringLiteral("+CMGL: 99999999999999999999,0,,1\r\n00"),
        QStringLiteral("\r\n\r\n+CMGL: +CMGL: \r\n"),
    };
    for (const QString &c : cases) {
        // Both parsers get every case, whichever mode it resembles. An empty list passes as well;
        // what must not appear is a negative index.
        for (const ListedMessage &m : parseCmglPdu(c))
            EXPECT_GE(m.index, 0);
        for (const ListedMessage &m : parseCmglText(c))
            EXPECT_GE(m.index, 0);
    }
    // value(0) gives a default entry if the list is empty, so this line cannot read past its end.
    EXPECT_EQ(parseCmglPdu(QStringLiteral("+CMGL: x,y\r\n")).value(0).index, 0);
}
