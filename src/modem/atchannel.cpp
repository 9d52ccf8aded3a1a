/*
 * Turns the received bytes into command outcomes and unsolicited codes. Channel::feed() has the
 * tokenizer cut them and hands each token to take(), which settles over-long lines, prompts and
 * announced data lines and passes the rest to takeLine(), where echo, final result and reply lines
 * are told apart. The order of those tests decides what a line means. Both work on the exchange
 * that begin() starts and on the pending code, which survives begin() because its data line may
 * arrive after the next command is written. The log helpers at the end share no state with the
 * channel.
 */
#include "modem/atchannel.h"

namespace zarkel::at {

// --- tokenizer ---

QList<Token> Tokenizer::feed(const QByteArray &bytes)
{
    QList<Token> out;
    for (char c : bytes) {
        if (c == '\r' || c == '\n') {
            if (m_discarding) {
                // The end of an over-long line: its terminator goes with it.
                m_discarding = false;
                m_raw.clear();
                continue;
            }
            // The terminator goes into raw only. For CR LF "OK" CR LF, the token is cut at the CR
            // after OK and its raw holds the leading CR LF, "OK" and that CR; the last LF leads
            // the raw of the next token.
            m_raw.append(c);
            if (!m_line.isEmpty()) {
                out.append({Token::Kind::Line, m_line, m_raw});
                m_line.clear();
                m_raw.clear();
            } else if (m_raw.size() > m_max) {
                m_raw.clear(); // a flood of empty lines leads nothing
            }
            continue;
        }
        if (m_discarding) {
            ++m_dropped;
            continue;
        }
        m_raw.append(c);
        m_line.append(c);
        // With the default limit a line of 4096 bytes still passes and the 4097th byte condemns
        // it. Those 4097 bytes are counted here, the later ones in the m_discarding branch above.
        if (m_line.size() > m_max) {
            m_dropped += m_line.size();
            m_line.clear();
            m_raw.clear();
            m_discarding = true;
            out.append({Token::Kind::Overlong, {}, {}});
            continue;
        }
        // No line break follows a prompt, so it is recognised as soon as the line is exactly these
        // two characters. Waiting for CR or LF would leave it unseen while the phone waits for
        // input.
        if (m_promptExpected && m_line == "> ") {
            out.append({Token::Kind::Prompt, m_line, m_raw});
            m_line.clear();
            m_raw.clear();
        }
    }
    return out;
}

void Tokenizer::reset()
{
    dropPartial();
    m_discarding = false;
}

// m_discarding stays as it is, else the tail of an over-long line would be taken for a new line.
void Tokenizer::dropPartial()
{
    m_raw.clear();
    m_line.clear();
}

// --- registry ---

namespace {

using D = UrcDef::Data;

// TS 27.005 3.4.1/3.4.2, TS 27.007, and the start-up and status reports that
// common modems send on their own.
const UrcDef kRegistry[] = {
    {"+CMTI:", UrcKind::Arrival, D::None},      {"+CMT:", UrcKind::Delivery, D::Always},
    {"+CDSI:", UrcKind::StoredReport, D::None}, {"+CDS:", UrcKind::StatusReport, D::PduForm},
    {"+CBMI:", UrcKind::Other, D::None},        {"+CBM:", UrcKind::Broadcast, D::Always},
    {"+CREG:", UrcKind::Other, D::None},        {"+CGREG:", UrcKind::Other, D::None},
    {"+CEREG:", UrcKind::Other, D::None},       {"+CRING:", UrcKind::Other, D::None},
    {"RING", UrcKind::Other, D::None},          {"+CLIP:", UrcKind::Other, D::None},
    {"+CCWA:", UrcKind::Other, D::None},        {"+CUSD:", UrcKind::Other, D::None},
    {"+CIEV:", UrcKind::Other, D::None},        {"+CGEV:", UrcKind::Other, D::None},
    {"+CSSI:", UrcKind::Other, D::None},        {"+CSSU:", UrcKind::Other, D::None},
    {"+CPIN:", UrcKind::Other, D::None},        {"+CTZV:", UrcKind::Other, D::None},
    {"+CTZE:", UrcKind::Other, D::None},        {"+NITZ:", UrcKind::Other, D::None},
    {"^BOOT:", UrcKind::Other, D::None},        {"^RSSI:", UrcKind::Other, D::None},
    {"^MODE:", UrcKind::Other, D::None},        {"^SYSSTART", UrcKind::Other, D::None},
    {"^SRVST:", UrcKind::Other, D::None},       {"+PACSP", UrcKind::Other, D::None},
    {"+STIN:", UrcKind::Other, D::None},        {"+QIND:", UrcKind::Other, D::None},
};

// An empty line is not hex, so it cannot pass for a PDU. The number of digits is not checked.
bool isHexLine(const QByteArray &line)
{
    if (line.isEmpty())
        return false;
    for (char c : line)
        if (!std::isxdigit(uchar(c)))
            return false;
    return true;
}

// An echoed line compared without control characters and surrounding blanks.
QByteArray echoForm(const QByteArray &line)
{
    QByteArray out;
    for (char c : line)
        if (uchar(c) >= 0x20 && c != 0x7F)
            out.append(c);
    return out.trimmed();
}

// Empty pieces are left out because the tokenizer gives no token for an empty line, and takeLine()
// matches the echo entry by entry.
QList<QByteArray> echoLines(const QByteArray &written)
{
    QList<QByteArray> out;
    for (const QByteArray &l : written.split('\r')) {
        for (const QByteArray &part : l.split('\n')) {
            const QByteArray e = echoForm(part);
            if (!e.isEmpty())
                out.append(e);
        }
    }
    return out;
}

} // namespace

const UrcDef *unsolicitedDef(const QByteArray &raw, const QByteArray &expectedPrefix)
{
    const QByteArray line = raw.trimmed();
    // During AT+CREG? the prefix is "+CREG:", so "+CREG: 0,1" belongs to the reply; with no
    // command open the same line is unsolicited.
    if (!expectedPrefix.isEmpty() && line.startsWith(expectedPrefix))
        return nullptr;
    // The first matching entry wins. The colon in the prefix keeps "+CMTI:" from being taken for
    // "+CMT:".
    for (const UrcDef &d : kRegistry)
        if (line.startsWith(d.prefix))
            return &d;
    return nullptr;
}

bool isUnsolicited(const QByteArray &line, const QByteArray &expectedPrefix)
{
    return unsolicitedDef(line, expectedPrefix) != nullptr;
}

bool pduFormHeader(const QByteArray &raw)
{
    const QByteArray line = raw.trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        return false;
    // At most [<alpha>,]<length>; the alpha may hold commas inside quotes.
    QByteArray rest = line.mid(colon + 1).trimmed();
    if (rest.startsWith('"')) {
        const qsizetype close = rest.indexOf('"', 1);
        if (close < 0)
            return false;
        rest = rest.mid(close + 1).trimmed();
        if (!rest.startsWith(','))
            return false;
        rest = rest.mid(1);
    } else if (rest.startsWith(',')) {
        rest = rest.mid(1);
    }
    rest = rest.trimmed();
    // A length has one to three digits. "+CDS: 25" leaves "25" and passes; a text-mode report such
    // as "+CDS: 6,12,..." leaves its commas in and fails.
    if (rest.isEmpty() || rest.size() > 3)
        return false;
    for (char c : rest)
        if (!std::isdigit(uchar(c)))
            return false;
    return true;
}

namespace {

// Whether a code of this entry announces a data line, its header in PDU
// form or not.
bool announcesData(const UrcDef &d, bool pdu)
{
    return d.data == D::Always || (d.data == D::PduForm && pdu);
}

} // namespace

bool unsolicitedHasDataLine(const QByteArray &line)
{
    const UrcDef *d = unsolicitedDef(line);
    return d && announcesData(*d, pduFormHeader(line));
}

// --- the channel ---

void Channel::reset()
{
    // The event callbacks stay set. The fresh exchange is inactive, so lines are treated as
    // between commands until begin().
    m_tokenizer.reset();
    m_pending.reset();
    m_x = Exchange();
}

void Channel::begin(const QByteArray &written, Expect expect)
{
    // A line half received when the command goes out is a late reply or
    // noise, unless it is the data an unsolicited code announced, or a code
    // on its way. An over-long line being dropped is dropped to its end.
    if (!m_pending && !m_tokenizer.pendingLine().startsWith('+'))
        m_tokenizer.dropPartial();
    m_x = Exchange();
    m_x.active = true;
    m_x.expect = expect;
    m_x.prefix = informationPrefix(written);
    m_x.echo = echoLines(written);
    // Submit needs this as well: a "> " sent while the text goes out would otherwise be glued to
    // the front of the next line and hide its "+CMGS:".
    m_tokenizer.setPromptExpected(expect != Expect::Final);
}

void Channel::feed(const QByteArray &bytes)
{
    // The whole chunk is cut before its first token is handled, so a prompt setting changed from a
    // callback counts only for later bytes.
    for (const Token &t : m_tokenizer.feed(bytes))
        take(t);
}

void Channel::route(Unsolicited u)
{
    if (m_events.unsolicited)
        m_events.unsolicited(u);
}

void Channel::finish(Outcome outcome, const QString &failure)
{
    // The first outcome stands. Outcome and failure are stored before the callback runs, so it can
    // read them.
    if (m_x.outcome != Outcome::None)
        return;
    m_x.outcome = outcome;
    m_x.failure = failure;
    if (m_events.finished)
        m_events.finished();
}

void Channel::take(const Token &t)
{
    if (t.kind == Token::Kind::Overlong) {
        if (m_events.overlong)
            m_events.overlong();
        if (m_pending) {
            Unsolicited u = *m_pending;
            m_pending.reset();
            route(u);
        }
        // The over-long line was itself the awaited message text. Left set, the flag would swallow
        // the next line, perhaps the final OK.
        m_x.dataLineNext = false;
        return;
    }
    if (t.kind == Token::Kind::Prompt) {
        if (open() && m_x.expect == Expect::Prompt) {
            m_x.reply += t.raw;
            finish(Outcome::Ok);
        }
        // Otherwise the phone asks for the next line of a text: nothing to do.
        return;
    }
    if (m_pending) {
        Unsolicited u = *m_pending;
        // Cleared before route(), so that a callback does not find a code that has already been
        // dealt with.
        m_pending.reset();
        if (!u.pdu || isHexLine(t.text.trimmed())) {
            u.data = u.pdu ? t.text.trimmed() : t.text;
            route(u);
            return;
        }
        // A PDU was announced and something else came: the code goes
        // without it, and the line is taken for what it is.
        route(u);
        if (m_events.announcedWithoutData)
            m_events.announcedWithoutData(u.line);
    }
    takeLine(t);
}

void Channel::takeLine(const Token &t)
{
    Exchange &x = m_x;
    const QByteArray &line = t.text;
    auto unsolicited = [this](const QByteArray &l, const UrcDef &d) {
        Unsolicited u;
        u.kind = d.kind;
        u.line = l.trimmed();
        u.pdu = pduFormHeader(l);
        // A code with a data line is held back until take() sees the next token; the others go out
        // at once.
        if (announcesData(d, u.pdu))
            m_pending = u;
        else
            route(u);
    };
    if (!open()) {
        // Between commands only unsolicited codes are expected; the rest is
        // a late reply of a command that has been given up.
        if (const UrcDef *d = unsolicitedDef(line))
            unsolicited(line, *d);
        return;
    }
    // This comes before the tests for echo, final result and unsolicited codes, so a stored
    // message that reads "OK" does not end the listing.
    if (x.dataLineNext) {
        // The text or PDU of a listed message, whatever it looks like.
        x.dataLineNext = false;
        x.reply += t.raw;
        return;
    }
    // Echo lines are matched in order and only until the first reply line, and they stay out of
    // the reply. An unsolicited code in between does not end the matching.
    if (!x.sawResponse && !x.echo.isEmpty() && echoForm(line) == x.echo.first()) {
        x.echo.removeFirst();
        return;
    }
    const FinalResult f = finalResult(line);
    if (f.isFinal()) {
        x.reply += t.raw;
        x.final = f;
        const QString code = QString::fromLatin1(line.trimmed());
        // A submission succeeds only if a readable "+CMGS:" came before the OK: "+CMGS: 17" then
        // OK gives reference 17, a bare OK is a failure.
        if (x.expect == Expect::Submit) {
            if (f.kind == FinalResult::Kind::Ok && x.mr)
                finish(Outcome::Ok);
            else if (f.kind == FinalResult::Kind::Ok)
                finish(Outcome::Failed, QStringLiteral("OK without +CMGS"));
            else
                finish(Outcome::Failed, code);
        } else if (x.expect == Expect::Prompt) {
            finish(Outcome::Failed,
                   f.isSuccess() ? QStringLiteral("%1 without the prompt").arg(code) : code);
        } else {
            finish(f.isSuccess() ? Outcome::Ok : Outcome::Failed, f.isSuccess() ? QString() : code);
        }
        return;
    }
    if (const UrcDef *d = unsolicitedDef(line, x.prefix)) {
        unsolicited(line, *d);
        return;
    }
    x.sawResponse = true;
    x.reply += t.raw;
    // Once this fails the exchange is no longer open, so the remaining lines of the reply are
    // dropped as late ones.
    if (x.reply.size() > kMaxReplyBytes) {
        finish(Outcome::Failed, QStringLiteral("a reply longer than %1 bytes").arg(kMaxReplyBytes));
        return;
    }
    const QByteArray trimmed = line.trimmed();
    if (trimmed.startsWith("+CMGL:") || trimmed.startsWith("+CMGR:"))
        x.dataLineNext = true;
    if (x.expect == Expect::Submit && trimmed.startsWith("+CMGS:"))
        x.mr = parseCmgs(trimmed);
}

// --- the log ---

QString forLog(const QString &text, qsizetype maxChars)
{
    QString out;
    // The limit counts characters of the input, so escapes can make the result longer. With the
    // default, a text of 20000 characters ends with a note of 3616 more.
    const qsizetype n = std::min(text.size(), maxChars);
    out.reserve(n + 16);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        const bool control = (c < 0x20 && c != u'\r' && c != u'\n' && c != u'\t') || c == 0x7F ||
                             (c >= 0x80 && c < 0xA0);
        if (control)
            out += QStringLiteral("\\x") +
                   QString::number(int(c), 16).rightJustified(2, QLatin1Char('0')).toUpper();
        else
            out += QChar(c);
    }
    if (text.size() > maxChars)
        out += QStringLiteral(" ... (%1 more characters)").arg(text.size() - maxChars);
    return out;
}

QStringList RepeatFilter::take(const QString &line)
{
    // A null m_last means that nothing was logged yet; without that test a first empty line would
    // compare equal to it and be lost.
    if (line == m_last && !m_last.isNull()) {
        ++m_repeats;
        return {};
    }
    // flush() has to run before m_last is set, since it clears it. For A, A, A, B the last call
    // returns the note of 2 more times, then B.
    QStringList out = flush();
    out << line;
    m_last = line;
    return out;
}

QStringList RepeatFilter::flush()
{
    QStringList out;
    if (m_repeats > 0)
        out << QStringLiteral("The line above came %1 more times.").arg(m_repeats);
    m_repeats = 0;
    m_last.clear();
    return out;
}

} // namespace zarkel::at
