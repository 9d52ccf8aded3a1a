/*
 * Parses single lines and whole replies of the phone into values, keeping no state between calls.
 * Result lines, references and header fields are read by small parsers that report a mismatch
 * through an empty result. The two listing parsers share one path: cutListing() drops the final
 * result code and separates the messages, splitFields() takes each header apart, and the text or
 * PDU form decides how fields and body are read. A listed message with an unreadable header is
 * still returned, with its raw entry.
 */
#include "modem/atreply.h"

#include <QRegularExpression>
#include <QStringList>

namespace zarkel::at {

FinalResult finalResult(const QByteArray &raw)
{
    using K = FinalResult::Kind;
    const QByteArray line = raw.trimmed();
    // A code that is not a number becomes -1, as for phones that send the error as words; "+CMS
    // ERROR: 500" gives 500. The line counts as final in both cases.
    auto coded = [&](const char *prefix, K kind) -> std::optional<FinalResult> {
        const qsizetype n = qstrlen(prefix);
        if (!line.startsWith(prefix))
            return std::nullopt;
        bool ok = false;
        const int code = line.mid(n).trimmed().toInt(&ok);
        return FinalResult{kind, ok ? code : -1};
    };
    // The whole trimmed line has to match, in capitals, so a reply line that merely begins with
    // "OK" is not a final result.
    if (line == "OK")
        return {K::Ok};
    if (line == "CONNECT" || line.startsWith("CONNECT "))
        return {K::Connect};
    if (line == "ERROR")
        return {K::Error};
    if (line == "NO CARRIER")
        return {K::NoCarrier};
    if (line == "BUSY")
        return {K::Busy};
    if (line == "NO ANSWER")
        return {K::NoAnswer};
    if (line == "NO DIALTONE" || line == "NO DIAL TONE")
        return {K::NoDialtone};
    if (auto r = coded("+CMS ERROR:", K::CmsError))
        return *r;
    if (auto r = coded("+CME ERROR:", K::CmeError))
        return *r;
    return {};
}

QByteArray informationPrefix(const QByteArray &command)
{
    const QByteArray c = command.trimmed().toUpper();
    if (!c.startsWith("AT+"))
        return {};
    // Scanning starts behind "AT+" and stops at the first character that cannot belong to a name.
    // For "AT+CPMS=..." it stops at 7, and the five characters from position 2 plus the colon give
    // "+CPMS:". Other commands give an empty prefix, which switches off the test in
    // unsolicitedDef().
    qsizetype end = 3;
    while (end < c.size() && (std::isalnum(uchar(c[end])) || c[end] == '_'))
        ++end;
    return c.mid(2, end - 2) + ':';
}

std::optional<int> parseCmgs(const QByteArray &raw)
{
    static const QRegularExpression re(QStringLiteral("^\\+CMGS:\\s*(\\d{1,3})\\s*(,.*)?$"));
    const auto m = re.match(QString::fromLatin1(raw.trimmed()));
    if (!m.hasMatch())
        return std::nullopt;
    const int mr = m.captured(1).toInt();
    // The message reference is one octet, so "+CMGS: 300" is refused although its three digits
    // match the pattern. Fields after a comma are ignored.
    if (mr > 255)
        return std::nullopt;
    return mr;
}

QStringList parseCscsTest(const QByteArray &reply)
{
    QStringList out;
    for (const QByteArray &raw : reply.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.toUpper().startsWith("+CSCS:"))
            continue;
        static const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
        // Only quoted names are taken, in capitals and without duplicates, in the phone's order:
        // ("GSM","UCS2") gives GSM and UCS2.
        for (auto it = quoted.globalMatch(QString::fromLatin1(line.mid(6))); it.hasNext();) {
            const QString name = it.next().captured(1).trimmed().toUpper();
            if (!name.isEmpty() && !out.contains(name))
                out.append(name);
        }
    }
    return out;
}

QStringList parseCsmp(const QByteArray &reply)
{
    for (const QByteArray &raw : reply.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.toUpper().startsWith("+CSMP:"))
            continue;
        QStringList fields;
        QString cur;
        bool quoted = false;
        for (const QChar c : QString::fromLatin1(line.mid(6))) {
            // The quote toggles the state and is also kept in the field, unlike in splitFields().
            // A comma inside quotes, as in a validity time, does not split.
            if (c == QLatin1Char('"'))
                quoted = !quoted;
            if (c == QLatin1Char(',') && !quoted) {
                fields << cur.trimmed();
                cur.clear();
            } else {
                cur += c;
            }
        }
        fields << cur.trimmed();
        // The first +CSMP: line decides; a reply without one gives an empty list.
        return fields;
    }
    return {};
}

namespace {

// Splits at commas outside double quotes; quotes are removed.
QStringList splitFields(const QString &text)
{
    QStringList out;
    QString cur;
    bool quoted = false;
    for (QChar c : text) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (c == QLatin1Char(',') && !quoted) {
            out.append(cur.trimmed());
            cur.clear();
        } else
            cur.append(c);
    }
    // The last field is added even when empty, so the result has one field more than there are
    // separating commas, and an empty text gives one empty field.
    out.append(cur.trimmed());
    return out;
}

struct RawEntry {
    QString header; // the header line after "+CMGL: "
    QString body;   // everything after the header line, trailing line breaks removed
    QString entry;
};

bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

// Cuts a listing into its messages: each from a "+CMGL: " at the start of a
// line to the line break before the next one; the last ends before the final
// result code.
QList<RawEntry> cutListing(const QString &listing)
{
    static const QString kHeader = QStringLiteral("+CMGL: ");
    QString text = listing;
    // Drop the final result code and what follows it.
    {
        qsizetype end = text.size();
        while (end > 0 && isLineBreak(text[end - 1]))
            --end;
        qsizetype start = end;
        while (start > 0 && !isLineBreak(text[start - 1]))
            --start;
        // Only the last line that is not blank is tested. If it is no final result the text stays
        // whole, so a listing already stripped of its OK loses nothing.
        if (finalResult(text.mid(start, end - start).toLatin1()).isFinal())
            text.truncate(start);
    }
    QList<qsizetype> starts;
    for (qsizetype i = text.indexOf(kHeader); i >= 0; i = text.indexOf(kHeader, i + 1))
        if (i == 0 || isLineBreak(text[i - 1]))
            starts.append(i);
    QList<RawEntry> out;
    for (qsizetype k = 0; k < starts.size(); ++k) {
        const qsizetype from = starts[k] + kHeader.size();
        qsizetype to = k + 1 < starts.size() ? starts[k + 1] : text.size();
        while (to > from && isLineBreak(text[to - 1]))
            --to;
        RawEntry e;
        e.entry = text.mid(from, to - from);
        qsizetype eol = from;
        while (eol < to && !isLineBreak(text[eol]))
            ++eol;
        e.header = text.mid(from, eol - from).trimmed();
        qsizetype bodyStart = eol;
        // At most one CR and one LF are skipped after the header, so blank lines at the start of a
        // message text stay in the body.
        if (bodyStart < to && text[bodyStart] == QLatin1Char('\r'))
            ++bodyStart;
        if (bodyStart < to && text[bodyStart] == QLatin1Char('\n'))
            ++bodyStart;
        e.body = text.mid(bodyStart, to - bodyStart);
        out.append(e);
    }
    return out;
}

// Gives 0 for a negative number or for text that is no number, so 0 alone does not tell whether
// the field was readable.
int indexOf(const QString &field)
{
    bool ok = false;
    const int v = field.toInt(&ok);
    return ok && v >= 0 ? v : 0;
}

} // namespace

std::optional<TextStatusReport> parseCdsText(const QByteArray &raw)
{
    const QByteArray line = raw.trimmed();
    if (!line.startsWith("+CDS:"))
        return std::nullopt;
    const QStringList f = splitFields(QString::fromLatin1(line.mid(5)));
    // The quoted times hold commas of their own, but splitFields() keeps each as one field, which
    // makes the count reliable. The PDU form "+CDS: 25" has a single field and is refused here.
    // The fourth field, f[3], is not kept.
    if (f.size() != 7)
        return std::nullopt;
    TextStatusReport r;
    bool ok1 = false, ok2 = false, ok3 = false;
    r.firstOctet = f[0].toInt(&ok1);
    r.messageReference = f[1].toInt(&ok2);
    r.recipient = f[2];
    r.serviceCentreTime = f[4];
    r.dischargeTime = f[5];
    r.status = f[6].toInt(&ok3);
    // toInt() gives 0 on failure, which would pass the range tests, so the flags are needed to
    // tell a real 0 from an unreadable field.
    if (!ok1 || !ok2 || !ok3 || r.messageReference < 0 || r.messageReference > 255 ||
        r.status < 0 || r.status > 255)
        return std::nullopt;
    return r;
}

std::optional<sms::Timestamp> textTimestamp(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral("^(\\d\\d)/(\\d\\d)/(\\d\\d),(\\d\\d):(\\d\\d):(\\d\\d)([+-]\\d\\d)?$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    sms::Timestamp t;
    // Two-digit years are read as 2000 to 2099. "24/05/01,10:20:30+08" gives 2024 and a zone of 8
    // quarter hours, that is two hours; a missing zone gives 0.
    t.year = 2000 + m.captured(1).toInt();
    t.month = m.captured(2).toInt();
    t.day = m.captured(3).toInt();
    t.hour = m.captured(4).toInt();
    t.minute = m.captured(5).toInt();
    t.second = m.captured(6).toInt();
    t.zoneQuarters = m.captured(7).toInt();
    return t;
}

QList<ListedMessage> parseCmglText(const QString &listing)
{
    QList<ListedMessage> out;
    for (const RawEntry &e : cutListing(listing)) {
        const QStringList f = splitFields(e.header);
        ListedMessage m;
        m.entry = e.entry;
        m.body = e.body;
        // Index, status and address are the least a header must have. With fewer fields the
        // message keeps only entry and body; alpha and timestamp are empty when absent.
        if (f.size() >= 3) {
            m.index = indexOf(f[0]);
            m.stat = f[1];
            m.address = f[2];
            m.alpha = f.value(3);
            m.timestamp = f.value(4);
            // The length is the seventh field and comes only with the phone's detailed headers.
            if (f.size() >= 7)
                m.length = f[6].toInt();
        }
        out.append(m);
    }
    return out;
}

QList<ListedMessage> parseCmglPdu(const QString &listing)
{
    QList<ListedMessage> out;
    for (const RawEntry &e : cutListing(listing)) {
        const QStringList f = splitFields(e.header);
        ListedMessage m;
        m.entry = e.entry;
        bool lengthOk = false;
        // Some phones leave out the empty <alpha> with its comma.
        if (f.size() == 4 || f.size() == 3)
            m.length = f.last().toInt(&lengthOk);
        if (lengthOk) {
            m.index = indexOf(f[0]);
            m.stat = f[1];
            m.alpha = f.size() == 4 ? f[2] : QString();
        } else {
            // A failed toInt() has left 0 here; -1 marks the header as unreadable, and index and
            // status keep their defaults.
            m.length = -1;
        }
        // The PDU is the first line after the header.
        QString body = e.body;
        // Later lines are left out of the body but remain in entry. With no line break the whole
        // body is the PDU.
        const qsizetype eol = body.indexOf(QRegularExpression(QStringLiteral("[\\r\\n]")));
        m.body = (eol >= 0 ? body.left(eol) : body).trimmed();
        out.append(m);
    }
    return out;
}

} // namespace zarkel::at
