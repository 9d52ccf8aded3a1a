/*
 * Plays the modem's side of an AT command dialogue. feed passes incoming bytes one at a time to
 * commandByte or, while a message text is being entered, to bodyByte; m_mode decides which. A CR
 * hands the collected line to runLine, which runs its commands in order through runBasic, runOne
 * and runQuery against one shared Result and closes with a single reply. AT+CMGS switches the mode
 * instead of replying, and Ctrl-Z then makes submit check and record the message. The Behaviour
 * settings bend this path with delays, failures, silence, dropped connections and garbage, while
 * the Inbox backs the commands that list, read and delete messages.
 */
#include "engine.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

namespace modemsim {
namespace {

constexpr char kCtrlZ = 26;
constexpr char kEsc = 27;
// Bytes beyond this are left out of a command line without an error, so the line still runs, cut
// short. bodyByte allows a message text four times as much, 8192 bytes.
constexpr int kMaxLine = 2048;

// Who the simulated modem says it is. The IMSI is on the test network 001-01.
constexpr char kManufacturer[] = "Zarkel";
constexpr char kModel[] = "zarkel-modemsim";
constexpr char kImei[] = "356938035643809";
// The first five digits, 00101, also serve as the numeric operator code in the +COPS answers.
constexpr char kImsi[] = "001010123456789";

// n random bytes of any value.
QByteArray anyBytes(int n)
{
    // The buffer can start uninitialized because generate writes each byte of it.
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator::global()->generate(b.begin(), b.end());
    return b;
}

// Accepts a whole decimal number, with blanks around it, that is not below min. An upper limit is
// the caller's business, as with report-status and its 255.
bool toInt(const QString &v, int &out, int min)
{
    bool ok = false;
    out = v.trimmed().toInt(&ok);
    return ok && out >= min;
}

// The comma-separated parameters of an extended command, quotes removed.
QList<QByteArray> splitArgs(const QByteArray &args)
{
    // Commas inside quotes do not split: "a,b", 5 gives a,b and 5. The list has at least one
    // entry, since empty args yield one empty parameter; code that counts parameters must allow
    // for that.
    QList<QByteArray> out;
    QByteArray cur;
    bool quoted = false, wasQuoted = false;
    for (char c : args) {
        if (c == '"') {
            quoted = !quoted;
            wasQuoted = true;
        } else if (c == ',' && !quoted) {
            // A quoted parameter is kept with its blanks, which may be part of a name or number;
            // an unquoted one is trimmed.
            out.append(wasQuoted ? cur : cur.trimmed());
            cur.clear();
            wasQuoted = false;
        } else {
            cur.append(c);
        }
    }
    out.append(wasQuoted ? cur : cur.trimmed());
    return out;
}

// Must be given the raw argument text, because splitArgs has already dropped the quotes from its
// results. The size check keeps a lone quote from counting as both the opening and the closing
// one.
bool isQuoted(const QByteArray &arg)
{
    const QByteArray t = arg.trimmed();
    return t.size() >= 2 && t.startsWith('"') && t.endsWith('"');
}

} // namespace

// These names are the ones that set accepts, spelled exactly as set compares them. A new setting
// has to go into both.
QStringList Behaviour::names()
{
    return {QStringLiteral("reply-delay"),
            QStringLiteral("baud"),
            QStringLiteral("send-delay"),
            QStringLiteral("silence"),
            QStringLiteral("fail-every"),
            QStringLiteral("fail-with"),
            QStringLiteral("urc"),
            QStringLiteral("urc-every"),
            QStringLiteral("garbage-every"),
            QStringLiteral("garbage-length"),
            QStringLiteral("drop-at"),
            QStringLiteral("pin"),
            QStringLiteral("rssi"),
            QStringLiteral("smsc"),
            QStringLiteral("registration"),
            QStringLiteral("operator"),
            QStringLiteral("charsets"),
            QStringLiteral("report-status"),
            QStringLiteral("pdu-mode"),
            QStringLiteral("cnmi"),
            QStringLiteral("stored-reports"),
            QStringLiteral("direct-delivery"),
            QStringLiteral("esc-in-line"),
            QStringLiteral("cds-idle"),
            QStringLiteral("garbage-any")};
}

// Returns true when the setting was taken; on false, why holds a message for the user. Names are
// compared exactly, case included.
bool Behaviour::set(const QString &name, const QString &value, QString &why)
{
    // Returns false so that a check can end in "|| bad(...)". A baud of fast gives: baud: bits per
    // second expected, not 'fast'.
    auto bad = [&](const char *what) {
        why = QStringLiteral("%1: %2, not '%3'").arg(name, QLatin1String(what), value);
        return false;
    };
    if (name == QLatin1String("reply-delay"))
        return toInt(value, replyDelayMs, 0) || bad("milliseconds expected");
    if (name == QLatin1String("baud"))
        return toInt(value, baud, 0) || bad("bits per second expected");
    // Fractions are allowed, with a point as the decimal sign; submit turns the seconds into
    // milliseconds, so 1.5 delays the +CMGS result by 1500 ms.
    if (name == QLatin1String("send-delay")) {
        bool ok = false;
        sendDelaySec = value.toDouble(&ok);
        return (ok && sendDelaySec >= 0) || bad("seconds expected");
    }
    if (name == QLatin1String("silence")) {
        if (!QStringList{QStringLiteral("none"), QStringLiteral("all"), QStringLiteral("prompt"),
                         QStringLiteral("send")}
                 .contains(value))
            return bad("none, all, prompt or send expected");
        silence = value;
        return true;
    }
    if (name == QLatin1String("fail-every"))
        return toInt(value, failEvery, 0) || bad("a count expected");
    if (name == QLatin1String("fail-with")) {
        // code is needed just for the check. The value stays text, since submit must tell the word
        // ERROR from a number, which it converts when it fails a send.
        int code = 0;
        if (value != QLatin1String("ERROR") && !toInt(value, code, 0))
            return bad("ERROR or a +CMS ERROR code expected");
        failWith = value;
        return true;
    }
    if (name == QLatin1String("urc")) {
        urc = value;
        return true;
    }
    if (name == QLatin1String("urc-every"))
        return toInt(value, urcEvery, 0) || bad("a count expected");
    if (name == QLatin1String("garbage-every"))
        return toInt(value, garbageEvery, 0) || bad("a count expected");
    if (name == QLatin1String("garbage-length"))
        return toInt(value, garbageLength, 1) || bad("a byte count expected");
    if (name == QLatin1String("drop-at")) {
        // n is used for the check alone. The count is stored as text because runLine compares it
        // with its command number written out: 3 drops the connection at the third line that is
        // not empty.
        int n = 0;
        if (value != QLatin1String("none") && value != QLatin1String("prompt") &&
            value != QLatin1String("send") && !toInt(value, n, 1))
            return bad("none, prompt, send or a command count expected");
        dropAt = value;
        return true;
    }
    if (name == QLatin1String("pin")) {
        pin = value;
        // Counts the times a PIN was set. AT+CPIN stores this count on a correct entry, so an
        // entry made before a later change can be told from a current one, even when the new PIN
        // equals the old.
        ++pinSet;
        return true;
    }
    if (name == QLatin1String("rssi"))
        return (toInt(value, rssi, 0) && rssi <= 99) || bad("0..31 or 99 expected");
    if (name == QLatin1String("smsc")) {
        smsc = value;
        return true;
    }
    if (name == QLatin1String("registration")) {
        if (!QStringList{QStringLiteral("home"), QStringLiteral("roaming"),
                         QStringLiteral("searching"), QStringLiteral("denied"),
                         QStringLiteral("none")}
                 .contains(value))
            return bad("home, roaming, searching, denied or none expected");
        registration = value;
        return true;
    }
    if (name == QLatin1String("operator")) {
        // The +COPS answers put the name between quotes, so a quote inside it would break the
        // parameter list.
        if (value.isEmpty() || value.contains(QLatin1Char('"')) || value.size() > 16)
            return bad("a name of 1 to 16 characters without quotes expected");
        operatorName = value;
        return true;
    }
    if (name == QLatin1String("report-status"))
        return (toInt(value, reportStatus, 0) && reportStatus <= 255) ||
               bad("a TP-ST value from 0 to 255 expected");
    // Settings that are plainly on or off, each tied to its bool by a member pointer. Another
    // switch needs a row here and its name in names().
    static const struct {
        const char *name;
        bool Behaviour::*member;
    } kSwitches[] = {
        {"pdu-mode", &Behaviour::pduMode},
        {"cnmi", &Behaviour::cnmi},
        {"stored-reports", &Behaviour::storedReports},
        {"direct-delivery", &Behaviour::directDelivery},
        {"esc-in-line", &Behaviour::escInLine},
        {"cds-idle", &Behaviour::cdsIdle},
        {"garbage-any", &Behaviour::garbageAny},
    };
    for (const auto &sw : kSwitches) {
        if (name != QLatin1String(sw.name))
            continue;
        if (value != QLatin1String("on") && value != QLatin1String("off"))
            return bad("on or off expected");
        this->*sw.member = value == QLatin1String("on");
        return true;
    }
    // Names are compared with blanks trimmed but the list is stored as given, because
    // offeredCharsets splits and trims it again. An empty list passes too and leaves no character
    // set on offer.
    if (name == QLatin1String("charsets")) {
        for (const QString &c : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (!knownCharsets().contains(c.trimmed()))
                return bad("a comma-separated list of IRA, GSM, UCS2, 8859-1 expected");
        charsets = value;
        return true;
    }
    why = QStringLiteral("unknown setting '%1'").arg(name);
    return false;
}

Engine::Engine(Behaviour &behaviour, Inbox &inbox, Output output)
    : m_b(behaviour), m_inbox(inbox), m_out(std::move(output))
{
}

// The mode is looked at again for each byte, since a CR may just have run AT+CMGS and turned the
// rest of the same chunk into message text. Lines and texts may equally be spread over several
// calls, as m_line and m_body keep what has come so far.
void Engine::feed(const QByteArray &bytes)
{
    for (char c : bytes) {
        if (m_mode == Mode::Command)
            commandByte(c);
        else
            bodyByte(c);
    }
}

void Engine::commandByte(char c)
{
    if (c == kEsc) {
        // Ignored as V.250 ignores what precedes "AT"; logged, since some
        // modems take it into the next command line (esc-in-line).
        m_out.log(QStringLiteral("ESC outside a message text"));
        // With esc-in-line on, the ESC goes on to be echoed and stored like a letter. A line that
        // starts with ESC and then AT+CSQ no longer begins with AT, so runLine answers ERROR.
        if (!m_b.escInLine)
            return;
    }
    if (c == '\n' || c == kCtrlZ)
        return; // a line ends on CR; Ctrl-Z only means something in a message text
    // The echo happens before the line runs, so the characters of ATE0 itself, its CR included,
    // still come back.
    if (m_echo && !mute())
        m_out.write(QByteArray(1, c), 0);
    if (c == '\r') {
        // m_line is emptied before the line runs, so the next line starts clean whichever way
        // runLine returns.
        const QByteArray line = m_line;
        m_line.clear();
        runLine(line);
    } else if (c == '\b') {
        m_line.chop(1);
    } else if (m_line.size() < kMaxLine) {
        m_line.append(c);
    }
}

// Collects the message text or PDU after AT+CMGS. The control bytes are tested first, so ESC,
// Ctrl-Z and backspace do not become part of the text.
void Engine::bodyByte(char c)
{
    if (c == kEsc) {
        m_out.log(QStringLiteral("message text cancelled by ESC"));
        // The mode goes back before the reply, so whatever the client sends next is read as a
        // command.
        m_mode = Mode::Command;
        m_body.clear();
        reply({}, "OK");
        return;
    }
    if (c == kCtrlZ) {
        // submit itself resets the mode and the body.
        submit();
        return;
    }
    if (c == '\b') {
        // On an empty body chop does nothing, though the backspace is still echoed.
        m_body.chop(1);
        if (m_echo && !mute())
            m_out.write("\b", 0);
        return;
    }
    // A PDU is one run of hex digits; line breaks within or after it are neither stored nor
    // echoed.
    if (m_mode == Mode::PduBody && (c == '\r' || c == '\n'))
        return;
    if (m_mode == Mode::TextBody && c == '\r') {
        // A line break inside the text: the modem asks for the next line.
        m_body.append('\n');
        if (m_echo && !mute())
            m_out.write("\r\n> ", 0);
        return;
    }
    if (m_echo && !mute())
        m_out.write(QByteArray(1, c), 0);
    // Beyond the limit bytes are still echoed but no longer stored, which bounds the memory when
    // no Ctrl-Z comes.
    if (m_body.size() < 4 * kMaxLine)
        m_body.append(c);
}

// AT+CMEE=0 reduces the error to a bare ERROR; any other mode gives the number, so code 11 becomes
// +CME ERROR: 11.
QByteArray Engine::cmeError(int code) const
{
    return m_cmee ? "+CME ERROR: " + QByteArray::number(code) : QByteArray("ERROR");
}

// Runs the commands of a line from left to right until one fails. A failure discards the
// information lines gathered so far but not the settings already changed: AT+CSQ;+XYZ answers
// ERROR alone, without the signal line.
void Engine::runLine(const QByteArray &raw)
{
    const QByteArray line = raw.trimmed();
    if (line.isEmpty())
        return;
    // Counted before the AT check, so a line of rubbish also counts towards drop-at; empty lines
    // do not.
    ++m_commands;
    m_out.log(QStringLiteral("<< %1").arg(QString::fromLatin1(line)));
    // The connection goes before the line is parsed, so its commands have no effect.
    if (m_b.dropAt == QString::number(m_commands)) {
        m_out.log(QStringLiteral("dropping the connection after command %1").arg(m_commands));
        m_out.drop();
        return;
    }
    if (line.size() < 2 || qstrnicmp(line.constData(), "AT", 2) != 0) {
        reply({}, "ERROR");
        return;
    }
    Result r;
    // Starts behind the AT. A bare AT skips the loop and gets the final result alone, the usual
    // probe for a live modem.
    qsizetype pos = 2;
    while (pos < line.size()) {
        const char c = line[pos];
        if (c == ' ' || c == ';') {
            ++pos;
            continue;
        }
        if (c == '+' || c == '^' || c == '$' || c == '%') {
            // Cuts one extended command into name, kind and args. For AT+CPMS="SM";+CSQ the first
            // round gives +CPMS, = and "SM" with its quotes, and leaves pos at the semicolon,
            // which the next round skips.
            qsizetype end = pos + 1;
            while (end < line.size() && (std::isalnum(uchar(line[end])) || line[end] == '_'))
                ++end;
            // Only the name is put in upper case; parameters keep theirs, since they may hold
            // text, numbers or a PIN.
            const QByteArray name = line.mid(pos, end - pos).toUpper();
            while (end < line.size() && line[end] == ' ')
                ++end;
            QByteArray kind;
            // The test form has to be tried before the single =, or AT+CMGF=? would be read as
            // setting the value "?".
            if (line.mid(end, 2) == "=?")
                kind = "=?", end += 2;
            else if (end < line.size() && (line[end] == '?' || line[end] == '='))
                kind = line.mid(end, 1), end += 1;
            qsizetype argEnd = end;
            bool quoted = false;
            // A semicolon inside quotes belongs to the parameter and does not end the command.
            while (argEnd < line.size() && (quoted || line[argEnd] != ';')) {
                if (line[argEnd] == '"')
                    quoted = !quoted;
                ++argEnd;
            }
            const QByteArray args = line.mid(end, argEnd - end).trimmed();
            pos = argEnd;
            if (!runOne(name, kind, args, r))
                return reply({}, r.final);
            // An empty final is the sign from +CMGS that no result follows now. Whatever stands
            // behind it on the line is not run.
            if (r.final.isEmpty())
                return; // a prompt was issued, or the modem stays silent
        } else if (!runBasic(line, pos, r)) {
            return reply({}, r.final);
        }
    }
    reply(r.lines, r.final);
}

// Basic commands of V.250: a letter (or & and a letter), an optional number.
bool Engine::runBasic(const QByteArray &line, qsizetype &pos, Result &r)
{
    // Takes one command at pos and moves pos behind it, so commands may follow one another without
    // a separator: ATE0V1 is E0 in the first call and V1 in the second.
    QByteArray name(1, char(std::toupper(uchar(line[pos++]))));
    if (name == "&" && pos < line.size())
        name.append(char(std::toupper(uchar(line[pos++]))));
    if (name == "D") { // dial: the rest of the line is the number
        const QByteArray number = line.mid(pos).trimmed();
        // Takes the whole rest of the line, a closing semicolon included, so nothing after a dial
        // command is run. No call is simulated; the client just gets the normal result.
        pos = line.size();
        m_out.log(QStringLiteral("dialling %1").arg(QString::fromLatin1(number)));
        return true;
    }
    QByteArray num;
    if (name == "S") { // S-register: Sn=v or Sn?
        // Register values are not stored: S3=13 is accepted, and any query answers 000.
        while (pos < line.size() &&
               (std::isdigit(uchar(line[pos])) || line[pos] == '=' || line[pos] == '?'))
            num.append(line[pos++]);
        if (num.endsWith('?'))
            r.lines.append("000");
        return true;
    }
    while (pos < line.size() && std::isdigit(uchar(line[pos])))
        num.append(line[pos++]);
    // A missing number counts as 0, so ATE means ATE0, and ATV is refused below just like ATV0.
    const int n = num.toInt();
    if (name == "E") {
        m_echo = n != 0;
    } else if (name == "Z" || name == "&F") {
        // Puts back the settings listed here. The +CNMI, +CPMS, +CSMS and +CSDH values are not
        // among them and outlive ATZ and AT&F. The first octet 17 has bit 5 clear, so text
        // messages ask for no status report until AT+CSMP changes it.
        m_echo = true;
        m_cmgf = 0;
        m_cmee = 1;
        m_creg = 0;
        m_cgreg = 0;
        m_copsFormat = 0;
        m_cscs = QStringLiteral("IRA");
        m_csmpDcs = 0;
        m_csmpFo = 17;
    } else if (name == "I") {
        // What many modems print for ATI: maker, model, revision, capabilities.
        r.lines += {"Manufacturer: " + QByteArray(kManufacturer), "Model: " + QByteArray(kModel),
                    "Revision: " + QByteArray(ZARKEL_VERSION), "IMEI: " + QByteArray(kImei),
                    "+GCAP: +CGSM"};
    } else if (name == "V") {
        if (n != 1) {
            r.final = "ERROR"; // numeric result codes are not simulated
            return false;
        }
    } else if (name == "Q" || name == "H" || name == "&C" || name == "&D" || name == "&W" ||
               name == "X" || name == "L" || name == "M") {
        // accepted, nothing to simulate
    } else {
        r.final = "ERROR";
        return false;
    }
    return true;
}

// Runs one extended command. True means it worked, with any information lines added to r; false
// means r.final holds the error that ends the line. A true result with an emptied r.final tells
// runLine to send nothing. Names not matched before the call to runQuery are tried there, and
// after that comes the short rest.
bool Engine::runOne(const QByteArray &name, const QByteArray &kind, const QByteArray &args,
                    Result &r)
{
    // Read these with a.value(i), which gives an empty parameter where the client left one out.
    const QList<QByteArray> a = splitArgs(args);
    const bool set = kind == "=", read = kind == "?", test = kind == "=?", exec = kind.isEmpty();
    const bool pinMissing = pinLocked();
    auto fail = [&](const QByteArray &code) {
        r.final = code;
        return false;
    };
    // False for a missing or non-numeric parameter, in which case v is 0.
    auto number = [&](int i, int &v) {
        bool ok = false;
        v = a.value(i).toInt(&ok);
        return ok;
    };
    // With the PIN pending a phone refuses what needs the SIM (the SMS
    // commands, the service centre, the character set) as 27.007 has it:
    // +CME ERROR: 11, SIM PIN required.
    const bool simCommand = name.startsWith("+CMG") || name == "+CPMS" || name == "+CSCA" ||
                            name == "+CNMI" || name == "+CSMS" || name == "+CSCS" ||
                            name == "+CSDH";
    // Test forms are let through while the PIN is pending. The prefix +CMG covers +CMGF, +CMGS,
    // +CMGL, +CMGR and +CMGD together, so these need no PIN check of their own.
    if (simCommand && pinMissing && !test)
        return fail(cmeError(11));

    // m_cmgf is 0 for PDU mode and 1 for text mode; sending, listing, status reports and direct
    // delivery all follow it. The refusal for a phone without PDU mode must stand before the
    // general set branch, which would take the 0. Code 304 stands for a bad PDU mode parameter and
    // 305 for a bad text mode one, here and in the commands below.
    if (name == "+CMGF") {
        if (read)
            r.lines.append("+CMGF: " + QByteArray::number(m_cmgf));
        else if (test)
            r.lines.append(m_b.pduMode ? "+CMGF: (0,1)" : "+CMGF: (1)");
        else if (set && a.value(0) == "0" && !m_b.pduMode)
            return fail(cmsError(303)); // operation not supported
        else if (set && (a.value(0) == "0" || a.value(0) == "1"))
            m_cmgf = a.value(0).toInt();
        else if (exec)
            m_cmgf = 0;
        else
            return fail(cmsError(m_cmgf ? 305 : 304));
        return true;
    }
    if (name == "+CMGS") {
        if (test)
            return true;
        if (!set)
            return fail("ERROR");
        // In PDU mode the parameter is the length of the PDU that follows, not a destination. It
        // is kept for submit, which hands it to readSubmit along with the body.
        if (m_cmgf == 0) {
            int length = 0;
            if (!number(0, length) || length < 7 || length > 178)
                return fail(cmsError(304));
            m_pduLength = length;
            m_mode = Mode::PduBody;
        } else {
            // The destination is a string parameter: it must be quoted.
            if (!isQuoted(args.split(',').value(0)) || a.value(0).isEmpty())
                return fail(cmsError(305));
            // Kept as the raw bytes received; submit decodes it from the character set set with
            // AT+CSCS, together with the text.
            m_textNumber = a.value(0);
            m_mode = Mode::TextBody;
        }
        m_body.clear();
        // Emptied so that runLine sends no result now; the result comes from submit, or from
        // bodyByte when ESC cancels.
        r.final.clear();
        if (m_b.dropAt == QLatin1String("prompt")) {
            m_out.log(QStringLiteral("dropping the connection instead of the prompt"));
            m_out.drop();
            return true;
        }
        // Without its prompt the engine is nonetheless in body mode: the next bytes count as
        // message text until Ctrl-Z or ESC, even if the client means them as commands.
        if (m_b.silence != QLatin1String("prompt"))
            prompt();
        return true;
    }
    if (name == "+CMGL" || name == "+CMGR") {
        if (test) {
            r.lines.append(m_cmgf ? "+CMGL: (\"REC UNREAD\",\"REC READ\",\"STO UNSENT\",\"STO "
                                    "SENT\",\"ALL\")"
                                  : "+CMGL: (0-4)");
            return true;
        }
        if (name == "+CMGR") {
            int index = 0;
            if (!set || !number(0, index))
                return fail(cmsError(m_cmgf ? 305 : 304));
            const QList<QByteArray> lines =
                m_cmgf ? m_inbox.readText(index, m_cscs, m_csdh) : m_inbox.readPdu(index);
            // The inbox answers with no lines when there is nothing to read at this index.
            if (lines.isEmpty())
                return fail(cmsError(321)); // invalid memory index
            r.lines += lines;
            return true;
        }
        // Stays 0, received unread, when the command comes without a parameter, as 27.005 has it
        // for AT+CMGL.
        int stat = 0;
        if (set && m_cmgf) {
            if (!isQuoted(args))
                return fail(cmsError(305));
            stat = statusFromText(QString::fromLatin1(a.value(0)));
        } else if (set && !number(0, stat)) {
            // Sends a parameter that is not a number into the range check below, so that both
            // mistakes get the same error.
            stat = -1;
        }
        if (stat < 0 || stat > 4)
            return fail(cmsError(m_cmgf ? 305 : 304));
        r.lines += m_cmgf ? m_inbox.listText(stat, m_cscs, m_csdh) : m_inbox.listPdu(stat);
        return true;
    }
    if (name == "+CMGD") {
        if (test) {
            r.lines.append("+CMGD: (1-" + QByteArray::number(Inbox::kCapacity) + "),(0-4)");
            return true;
        }
        // The index has to be a number even where the flag makes it meaningless: AT+CMGD=1,4
        // deletes by flag 4, and the 1 appears merely in the log. A flag of 0, or none, deletes
        // the one message at the index.
        int index = 0, flag = 0;
        if (!set || !number(0, index) || (a.size() > 1 && !number(1, flag)) || flag < 0 || flag > 4)
            return fail(cmsError(302));
        if (flag > 0) {
            m_inbox.removeByFlag(flag);
        } else if (!m_inbox.remove(index)) {
            return fail(cmsError(321));
        }
        m_out.log(QStringLiteral("deleted message %1 (flag %2)").arg(index).arg(flag));
        return true;
    }
    if (name == "+CPMS") {
        // One store of messages, offered as the SIM (SM) and as all memories
        // (MT); ME is taken as another name for it but not offered, so that a
        // client listing every memory it is offered sees each message once.
        const QByteArray used = QByteArray::number(m_inbox.used());
        const QByteArray cap = QByteArray::number(Inbox::kCapacity);
        if (test) {
            r.lines.append("+CPMS: (\"SM\",\"MT\"),(\"SM\",\"MT\"),(\"SM\",\"MT\")");
        } else if (read) {
            // The read form puts the memory's name before each pair of used and capacity; the
            // answer to a set below carries the three pairs alone. The figures are the same in all
            // three places, there being one store.
            QByteArray l = "+CPMS: ";
            for (int i = 0; i < 3; ++i)
                l += (i ? "," : "") + ('"' + m_cpms[i] + "\",") + used + "," + cap;
            r.lines.append(l);
        } else if (set && a.size() <= 3) {
            // All names are checked before the first is stored, so a refused command leaves the
            // selection as it was.
            for (const QByteArray &mem : a)
                if (!QList<QByteArray>{"ME", "SM", "MT"}.contains(mem.toUpper()))
                    return fail(cmsError(302));
            // Fewer than three names change the leading places alone: AT+CPMS="SM" touches just
            // m_cpms[0]. The third place is the one named in +CMTI.
            for (int i = 0; i < a.size(); ++i)
                m_cpms[i] = a[i].toUpper();
            QByteArray l = "+CPMS: ";
            for (int i = 0; i < 3; ++i)
                l += (i ? "," : "") + used + "," + cap;
            r.lines.append(l);
        } else {
            return fail("ERROR");
        }
        return true;
    }
    if (name == "+CPIN") {
        if (read) {
            r.lines.append(pinMissing ? "+CPIN: SIM PIN" : "+CPIN: READY");
        } else if (set) {
            // Once unlocked, a PIN is accepted without being compared.
            if (!pinMissing)
                return true;
            if (QString::fromLatin1(a.value(0)) != m_b.pin)
                return fail(cmeError(16)); // incorrect password
            // Remembers which setting of the PIN this entry answered, not the PIN itself.
            m_pinEnteredAt = m_b.pinSet;
        } else if (!test) {
            return fail("ERROR");
        }
        return true;
    }
    // Chooses between the bare ERROR and the numbered form in cmeError.
    if (name == "+CMEE") {
        int v = 0;
        if (read)
            r.lines.append("+CMEE: " + QByteArray::number(m_cmee));
        else if (set && number(0, v) && v >= 0 && v <= 2)
            m_cmee = v;
        else if (test)
            r.lines.append("+CMEE: (0-2)");
        else
            return fail("ERROR");
        return true;
    }
    // Any form but the read answers OK and changes nothing; the address reported comes from the
    // smsc setting.
    if (name == "+CSCA") {
        if (read)
            r.lines.append("+CSCA: \"" + m_b.smsc.toLatin1() + "\",145");
        return true;
    }
    if (name == "+CSCS") {
        // Worked out anew for each command, so a change of the charsets setting shows at once. The
        // set in use, m_cscs, is not touched by such a change.
        const QStringList offered = offeredCharsets();
        if (test) {
            QByteArray l = "+CSCS: (";
            for (qsizetype i = 0; i < offered.size(); ++i)
                l += (i ? ",\"" : "\"") + offered[i].toLatin1() + "\"";
            r.lines.append(l + ")");
        } else if (read) {
            // Unlike the test form, the read form shows the set in use.
            r.lines.append("+CSCS: \"" + m_cscs.toLatin1() + "\"");
        } else if (set && isQuoted(args) && offered.contains(QString::fromLatin1(a.value(0)))) {
            m_cscs = QString::fromLatin1(a.value(0));
        } else {
            return fail(cmeError(4)); // operation not supported
        }
        return true;
    }
    if (name == "+CSMP") {
        // Of the four parameters, the first octet and the data coding scheme are kept for submit.
        // The validity and protocol values between them are not, and the read form shows a fixed
        // 167 and 0 in their place.
        int dcs = 0, fo = 0;
        if (read)
            r.lines.append("+CSMP: " + QByteArray::number(m_csmpFo) + ",167,0," +
                           QByteArray::number(m_csmpDcs));
        else if (set && a.size() >= 4 && number(3, dcs) && dcs >= 0 && dcs <= 255 &&
                 number(0, fo) && fo >= 0 && fo <= 255)
            m_csmpDcs = dcs, m_csmpFo = fo;
        else if (!(set || test))
            return fail("ERROR");
        return true;
    }
    // runQuery tells by its return value whether the command was one of its own, and by ok whether
    // it worked. ok must start as true, since runQuery writes it on failure alone.
    bool ok = true;
    if (runQuery(name, kind, a, r, ok))
        return ok;
    // Decides whether the text mode listings show the extra header fields; it is passed to the
    // inbox with each text mode read or list. The form without a parameter turns them off.
    if (name == "+CSDH") {
        if (read)
            r.lines.append(m_csdh ? "+CSDH: 1" : "+CSDH: 0");
        else if (test)
            r.lines.append("+CSDH: (0,1)");
        else if (exec || (set && (a.value(0) == "0" || a.value(0) == "1")))
            m_csdh = set && a.value(0) == "1";
        else
            return fail("ERROR");
        return true;
    }
    if (name == "+CMMS" || name == "+CFUN")
        return true; // accepted, nothing to simulate
    return fail("ERROR");
}

// The status numbers of +CREG in TS 27.007: 0 not searching, 1 home, 2 searching, 3 denied, 5
// roaming. The setting none falls through to the last 0.
int Engine::registrationStat() const
{
    if (pinLocked())
        return 0; // a locked SIM: the phone does not look for a network
    const QString &reg = m_b.registration;
    if (reg == QLatin1String("home"))
        return 1;
    if (reg == QLatin1String("searching"))
        return 2;
    if (reg == QLatin1String("denied"))
        return 3;
    if (reg == QLatin1String("roaming"))
        return 5;
    return 0;
}

// Returns true when the name is handled here, whether or not the command worked, and false to let
// runOne look further. A failure therefore returns true with ok false and the error in r.final,
// the reverse of what fail does in runOne.
bool Engine::runQuery(const QByteArray &name, const QByteArray &kind, const QList<QByteArray> &a,
                      Result &r, bool &ok)
{
    const bool set = kind == "=", read = kind == "?", test = kind == "=?", exec = kind.isEmpty();
    const bool pinMissing = pinLocked();
    auto fail = [&](const QByteArray &code) {
        r.final = code;
        ok = false;
        return true;
    };
    auto number = [&](int i, int &v) {
        bool isNumber = false;
        v = a.value(i).toInt(&isNumber);
        return isNumber;
    };
    auto quote = [](const QByteArray &s) { return '"' + s + '"'; };

    // Identification: the answer alone on its line, as TS 27.007 has it.
    static const QList<std::pair<QByteArray, QByteArray>> ident = {
        {"+CGMI", kManufacturer},  {"+GMI", kManufacturer},  {"+CGMM", kModel}, {"+GMM", kModel},
        {"+CGMR", ZARKEL_VERSION}, {"+GMR", ZARKEL_VERSION}, {"+CGSN", kImei},  {"+GSN", kImei}};
    // The bare command gives the answer, the test form just the final result; reading or setting
    // an identity is an error.
    for (const auto &[command, answer] : ident) {
        if (name != command)
            continue;
        if (exec)
            r.lines.append(answer);
        else if (!test)
            return fail("ERROR");
        return true;
    }
    // The subscriber number sits on the SIM, so all forms, the test form included, need the PIN
    // first.
    if (name == "+CIMI") {
        if (pinMissing)
            return fail(cmeError(11)); // SIM PIN required
        if (exec)
            r.lines.append(kImsi);
        else if (!test)
            return fail("ERROR");
        return true;
    }
    if (name == "+CSQ") {
        if (test)
            r.lines.append("+CSQ: (0-31,99),(0-7,99)");
        else if (exec)
            r.lines.append("+CSQ: " + QByteArray::number(m_b.rssi) + ",99");
        else
            return fail("ERROR");
        return true;
    }
    // mode refers to the member itself, so a set below is stored under the right command, while
    // the two keep separate modes.
    if (name == "+CREG" || name == "+CGREG") {
        // Circuit and packet registration follow the one network setting.
        int &mode = name == "+CREG" ? m_creg : m_cgreg;
        int n = 0;
        if (read) {
            QByteArray l = name + ": " + QByteArray::number(mode) + "," +
                           QByteArray::number(registrationStat());
            // Only mode 2 adds the place, and just while registered: at home +CREG reads
            // 2,1,"00A1","1B2C", in mode 1 it is 1,1.
            if (mode == 2 && registered())
                l += ",\"00A1\",\"1B2C\""; // location area and cell
            r.lines.append(l);
        } else if (test) {
            r.lines.append(name + ": (0-2)");
        } else if (set && number(0, n) && n >= 0 && n <= 2) {
            mode = n;
        } else {
            return fail(cmeError(4)); // operation not supported
        }
        return true;
    }
    // Follows the registration; a set is accepted but attaches or detaches nothing.
    if (name == "+CGATT") {
        if (read)
            r.lines.append(registered() ? "+CGATT: 1" : "+CGATT: 0");
        else if (test)
            r.lines.append("+CGATT: (0,1)");
        else if (!set)
            return fail("ERROR");
        return true;
    }
    if (name == "+COPS") {
        const QByteArray numeric = QByteArray(kImsi).left(5);
        const QByteArray op = m_b.operatorName.toLatin1();
        int mode = 0, format = 0;
        if (read) {
            if (!registered()) {
                // Without a network there is no operator to show, so the answer stops after the
                // mode.
                r.lines.append("+COPS: 0");
            } else {
                // Format 2 shows 00101; formats 0 and 1 both show the operator setting, as there
                // is no separate short name.
                const QByteArray shown = m_copsFormat == 2 ? numeric : op;
                r.lines.append("+COPS: 0," + QByteArray::number(m_copsFormat) + "," + quote(shown));
            }
        } else if (test) {
            if (pinMissing)
                return fail(cmeError(11));
            r.lines.append("+COPS: (2," + quote(op) + "," + quote(op) + "," + quote(numeric) +
                           "),,(0-4),(0-2)");
        } else if (set && number(0, mode) && mode >= 0 && mode <= 4) {
            // Mode and format are checked before anything is stored. The mode itself is not kept,
            // and without a second parameter the format stays as it was.
            if (a.size() > 1 && !(number(1, format) && format >= 0 && format <= 2))
                return fail(cmeError(4));
            if (a.size() > 1)
                m_copsFormat = format;
        } else {
            return fail(cmeError(4));
        }
        return true;
    }
    if (name == "+CNMI") {
        if (read)
            r.lines.append("+CNMI: " + m_cnmi);
        else if (test)
            r.lines.append("+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)");
        else if (set && !m_b.cnmi)
            return fail(cmsError(303));
        else if (set && !m_b.storedReports && a.value(3).trimmed() == "2")
            return fail(cmsError(303));
        else if (set) {
            // Parameters left out become 0 rather than keeping their old value: AT+CNMI=2,1 is
            // stored as 2,1,0,0,0. arrived and statusReport split this text again and rely on the
            // positions.
            QByteArray values;
            for (int i = 0; i < 5; ++i)
                values += (i ? "," : "") + (a.value(i).isEmpty() ? QByteArray("0") : a.value(i));
            m_cnmi = values;
        }
        return true;
    }
    if (name == "+CSMS") {
        if (read)
            r.lines.append("+CSMS: " + m_csms + ",1,1,1");
        else if (test)
            r.lines.append("+CSMS: (0,1)");
        else if (set && (a.value(0) == "0" || a.value(0) == "1")) {
            m_csms = a.value(0);
            r.lines.append("+CSMS: 1,1,1");
        } else
            return fail(cmsError(302));
        return true;
    }
    // Not a command of this group; runOne goes on with its own.
    return false;
}

// Handles a finished message in a fixed order: decode and check it, ask for a network, count it,
// apply the failures the settings call for, then record it and report success. The checks on
// content come first, so a malformed message gets its own error even without a network.
void Engine::submit()
{
    // Mode and body are copied and reset first, so each early return below leaves the engine ready
    // for commands and with no old text.
    const Mode mode = m_mode;
    m_mode = Mode::Command;
    const QByteArray body = m_body;
    m_body.clear();
    m_out.log(QStringLiteral("<< message text %1").arg(QString::fromLatin1(body)));

    QJsonObject entry;
    bool srr = false;
    QString recipient;
    if (mode == Mode::PduBody) {
        QString why;
        const std::optional<Submit> s = readSubmit(body, m_pduLength, why);
        if (!s) {
            m_out.log(QStringLiteral("refused PDU: %1").arg(why));
            reply({}, cmsError(304));
            return;
        }
        entry.insert(QStringLiteral("mode"), QStringLiteral("pdu"));
        entry.insert(QStringLiteral("number"), s->number);
        entry.insert(QStringLiteral("text"), s->text);
        entry.insert(QStringLiteral("dcs"), s->dcs);
        // A negative reference marks a message that is not part of a longer one; its concatenation
        // fields are then written as null.
        const bool concat = s->concat.ref >= 0;
        entry.insert(QStringLiteral("ref"), concat ? QJsonValue(s->concat.ref) : QJsonValue());
        entry.insert(QStringLiteral("part"), concat ? QJsonValue(s->concat.part) : QJsonValue());
        entry.insert(QStringLiteral("total"), concat ? QJsonValue(s->concat.total) : QJsonValue());
        entry.insert(QStringLiteral("ref16"), concat ? QJsonValue(s->concat.ref16) : QJsonValue());
        entry.insert(QStringLiteral("pdu"), QString::fromLatin1(body));
        entry.insert(QStringLiteral("srr"), s->statusReport);
        srr = s->statusReport;
        recipient = s->number;
    } else {
        // The text and the number come in the TE character set.
        const std::optional<QString> written = fromCharset(body, m_cscs);
        // The number was received in the same character set as the text, so under UCS2 both arrive
        // as hex digits and need the same decoding.
        const std::optional<QString> number = fromCharset(m_textNumber, m_cscs);
        if (!written || !number) {
            m_out.log(QStringLiteral("refused text: not in the %1 character set").arg(m_cscs));
            reply({}, cmsError(305));
            return;
        }
        // TS 23.038 4: DCS 0 is the 7-bit alphabet, 8 (bits 3-2 = 10) UCS-2.
        const bool ucs2 = (m_csmpDcs & 0xCC) == 0x08;
        // Filled in by gsmCarried, so the units below have to be counted after that call. The mask
        // above ignores the class bits: a scheme of 0x08 and one of 0x18 both give UCS-2, while
        // 0x48 does not.
        int septets = 0;
        const QString text = ucs2 ? *written : gsmCarried(*written, septets);
        const int units = ucs2 ? int(text.size()) : septets;
        // The room in a single message. Text mode does not split: 161 septets, or 71 UCS-2 units,
        // are refused as a whole. A character outside the basic plane counts as two units.
        if (units > (ucs2 ? 70 : 160)) {
            m_out.log(QStringLiteral("refused text: %1 %2")
                          .arg(units)
                          .arg(ucs2 ? QStringLiteral("UCS-2 units") : QStringLiteral("septets")));
            reply({}, cmsError(305));
            return;
        }
        entry.insert(QStringLiteral("mode"), QStringLiteral("text"));
        entry.insert(QStringLiteral("number"), *number);
        entry.insert(QStringLiteral("text"), text);
        entry.insert(QStringLiteral("dcs"), ucs2 ? QStringLiteral("ucs2") : QStringLiteral("gsm7"));
        entry.insert(QStringLiteral("cscs"), m_cscs);
        // The first octet of AT+CSMP: bit 5 asks for a status report.
        srr = m_csmpFo & 0x20;
        // The default first octet 17 gives false here; 49, which is 17 with bit 5 set, gives true.
        entry.insert(QStringLiteral("srr"), srr);
        recipient = *number;
        // Null as for a single PDU message, so that a reader of the outbox finds these keys in
        // both modes.
        entry.insert(QStringLiteral("ref"), QJsonValue());
        entry.insert(QStringLiteral("part"), QJsonValue());
        entry.insert(QStringLiteral("total"), QJsonValue());
        entry.insert(QStringLiteral("pdu"), QJsonValue());
    }

    if (!registered()) {
        m_out.log(QStringLiteral("refused message: not registered on a network"));
        reply({}, cmsError(331)); // no network service
        return;
    }

    // Counts the messages that passed the checks, including those dropped, left unanswered or
    // failed below. Refused ones do not shift the rhythm of fail-every.
    ++m_sends;
    // A dropped or silent send returns before the outbox is written, so the message leaves no
    // record there and uses up no reference number.
    if (m_b.dropAt == QLatin1String("send")) {
        m_out.log(QStringLiteral("dropping the connection instead of the send result"));
        m_out.drop();
        return;
    }
    if (m_b.silence == QLatin1String("send")) {
        m_out.log(QStringLiteral("staying silent on the send"));
        return;
    }
    // With fail-every at 3, sends 3, 6 and 9 fail. The test for 0 both switches this off and
    // guards the remainder against a division by zero.
    if (m_b.failEvery > 0 && m_sends % m_b.failEvery == 0) {
        m_out.log(QStringLiteral("failing send %1 on purpose").arg(m_sends));
        reply({}, m_b.failWith == QLatin1String("ERROR") ? QByteArray("ERROR")
                                                         : cmsError(m_b.failWith.toInt()));
        return;
    }
    // The message reference is one octet, so 255 is followed by 0.
    m_mr = (m_mr + 1) % 256;
    entry.insert(QStringLiteral("mr"), m_mr);
    const QDateTime now = QDateTime::currentDateTime();
    // A local time would be written without its offset; the conversion makes the ISO text carry
    // it, as in +02:00.
    entry.insert(QStringLiteral("time"),
                 now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate));
    // The record is handed over before the result, so a client that acts on the OK does not run
    // ahead of it.
    m_out.outbox(QJsonDocument(entry).toJson(QJsonDocument::Compact));
    reply({"+CMGS: " + QByteArray::number(m_mr)}, "OK", int(m_b.sendDelaySec * 1000));
    // Must come after the reply. A report held for the next reply would otherwise be taken up by
    // the +CMGS result itself.
    if (srr)
        statusReport(m_mr, recipient);
}

void Engine::statusReport(int mr, const QString &recipient)
{
    // AT+CNMI <ds>: 1 sends the report as +CDS, 2 stores it (+CDSI).
    const int ds = m_cnmi.split(',').value(3).toInt();
    if (ds != 1 && ds != 2) {
        m_out.log(
            QStringLiteral("status report for %1 not routed (AT+CNMI <ds> is %2)").arg(mr).arg(ds));
        return;
    }
    // One moment serves as both the time of sending and the time of delivery.
    const QDateTime now = QDateTime::currentDateTime();
    int length = 0;
    const QByteArray pdu =
        writeStatusReport(mr, recipient, now, now, m_b.reportStatus, m_b.smsc, length);
    if (ds == 1) {
        // Held like a code that comes while the line is busy: it goes out
        // in the middle of the next reply.
        m_out.log(
            QStringLiteral("status report for %1 as +CDS %2")
                .arg(mr)
                .arg(m_b.cdsIdle ? QStringLiteral("now") : QStringLiteral("in the next reply")));
        const bool held = !m_b.cdsIdle;
        if (m_cmgf == 1) {
            // Text mode: +CDS: <fo>,<mr>,<ra>,<tora>,<scts>,<dt>,<st>
            const QByteArray when = textModeTimestamp(now).toLatin1();
            // Address type 145 marks an international number, recognised by its plus sign; others
            // get 129.
            unsolicited("+CDS: 6," + QByteArray::number(mr) + ",\"" + recipient.toLatin1() + "\"," +
                            (recipient.startsWith(QLatin1Char('+')) ? "145" : "129") + ",\"" +
                            when + "\",\"" + when + "\"," + QByteArray::number(m_b.reportStatus),
                        held);
            return;
        }
        // Held, the header and the PDU are queued as two lines, and reply inserts them in this
        // order, one behind the other. Sent at once, they carry the same delay as the +CMGS result
        // written just before.
        if (held) {
            unsolicited("+CDS: " + QByteArray::number(length), true);
            unsolicited(pdu, true);
        } else {
            // One write, as a phone sends it; the chat layer must take the
            // PDU line with it although no command is open.
            m_out.write("\r\n+CDS: " + QByteArray::number(length) + "\r\n" + pdu + "\r\n",
                        m_b.replyDelayMs + int(m_b.sendDelaySec * 1000));
        }
        return;
    }
    QString why;
    QJsonObject o;
    o.insert(QStringLiteral("pdu"), QString::fromLatin1(pdu));
    // The report enters the inbox wrapped as a JSON object with a pdu field. If it is refused, no
    // +CDSI goes out, since there would be no index to announce.
    if (!m_inbox.addJson(QJsonDocument(o).toJson(QJsonDocument::Compact), m_b.smsc, now, why)) {
        m_out.log(QStringLiteral("status report for %1 not stored: %2").arg(mr).arg(why));
        return;
    }
    m_out.log(QStringLiteral("status report for %1 stored").arg(mr));
    m_out.write("\r\n+CDSI: \"ME\"," + QByteArray::number(m_inbox.lastIndex()) + "\r\n",
                m_b.replyDelayMs);
}

QStringList Engine::offeredCharsets() const
{
    QStringList out;
    for (const QString &c : m_b.charsets.split(QLatin1Char(','), Qt::SkipEmptyParts))
        out << c.trimmed();
    return out;
}

void Engine::prompt()
{
    if (!mute())
        m_out.write("\r\n> ", m_b.replyDelayMs);
}

// Leaves out CR, LF and the prompt sign, so the noise cannot end a line or pass for a prompt.
// garbage-any lifts that limit. Rejected bytes are drawn again, so the result has the full length
// either way.
QByteArray Engine::randomGarbage(int length) const
{
    if (m_b.garbageAny)
        return anyBytes(length);
    QByteArray g;
    while (g.size() < length) {
        const char c = char(QRandomGenerator::global()->bounded(256));
        if (c != '\r' && c != '\n' && c != '>')
            g.append(c);
    }
    return g;
}

// Builds the whole answer, with garbage in front and unsolicited codes among the lines, and sends
// it in one write. final is the result code; extraDelayMs comes on top of the reply delay.
void Engine::reply(QList<QByteArray> lines, const QByteArray &final, int extraDelayMs)
{
    // Leaves before anything is counted or taken, so codes waiting in m_pendingUrcs stay queued
    // for a later reply that is really sent.
    if (mute()) {
        m_out.log(QStringLiteral("silent: no reply"));
        return;
    }
    ++m_replies;
    QList<QByteArray> urcs = m_pendingUrcs;
    m_pendingUrcs.clear();
    // With urc-every at 2, replies 2, 4 and 6 carry the code, behind any that were held back.
    if (m_b.urcEvery > 0 && m_replies % m_b.urcEvery == 0)
        urcs.append(m_b.urc.toLatin1());
    if (!urcs.isEmpty()) {
        // After the first listed message (header and text), or the first line.
        qsizetype at = lines.isEmpty() ? 0 : 1;
        // A listed message is a header line and a body line, so codes go in at place 2, between
        // the first message and the second. Other answers take them at place 1, an answer without
        // lines at 0. The minimum keeps the place inside a list of one line.
        if (!lines.isEmpty() && (lines[0].startsWith("+CMGL:") || lines[0].startsWith("+CMGR:")))
            at = qMin<qsizetype>(2, lines.size());
        for (const QByteArray &u : urcs)
            lines.insert(at++, u);
    }
    QByteArray out;
    // The noise comes straight before the CR LF that opens the reply, so it is on the client's
    // line when the answer begins.
    if (m_b.garbageEvery > 0 && m_replies % m_b.garbageEvery == 0)
        out += randomGarbage(m_b.garbageLength);
    // V.250 verbose form: the information text as one block, then the result.
    if (!lines.isEmpty())
        out += "\r\n" + lines.join("\r\n") + "\r\n";
    out += "\r\n" + final + "\r\n";
    // simplified folds the line breaks into blanks for the log; the bytes sent are unchanged.
    m_out.log(QStringLiteral(">> %1").arg(QString::fromLatin1(out).simplified()));
    m_out.write(out, m_b.replyDelayMs + extraDelayMs);
}

// With midNextReply the line waits until reply puts it among its lines; otherwise it goes out at
// once as a line of its own.
void Engine::unsolicited(const QByteArray &line, bool midNextReply)
{
    if (midNextReply)
        m_pendingUrcs.append(line);
    else
        m_out.write("\r\n" + line + "\r\n", 0);
}

// Expects the inbox index of a message already stored, and either hands it over and deletes it,
// announces it, or just logs it.
void Engine::arrived(int index)
{
    if (m_b.directDelivery) {
        // Handed over as +CMT in the mode the phone is in, and not kept.
        const StoredMessage *m = m_inbox.find(index);
        if (!m)
            return;
        QByteArray out;
        // A line break in the text would end the +CMT body early, so it is turned into a blank.
        if (m_cmgf == 1) {
            out = "+CMT: \"" + toCharset(m->deliver.sender, m_cscs) + "\",,\"" +
                  textModeTimestamp(m->deliver.time).toLatin1() + "\"\r\n" +
                  toCharset(QString(m->deliver.text).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                            m_cscs);
        } else {
            out = "+CMT: ," + QByteArray::number(tpduLength(m->pdu)) + "\r\n" + m->pdu;
        }
        // Removed only after out is complete, because m points to the message held by the inbox.
        m_inbox.remove(index);
        m_out.log(QStringLiteral("message %1 handed over as +CMT").arg(index));
        unsolicited(out, false);
        return;
    }
    const QList<QByteArray> cnmi = m_cnmi.split(',');
    const int mode = cnmi.value(0).toInt();
    const int mt = cnmi.value(1).toInt();
    // A message is announced for a first value of 1 or 2 with a second of 1, as in 2,1,0,0,0.
    // Otherwise it stays in the inbox for the client to find by listing.
    if ((mode != 1 && mode != 2) || mt != 1) {
        m_out.log(QStringLiteral("message %1 stored, not announced (AT+CNMI is %2)")
                      .arg(index)
                      .arg(QString::fromLatin1(m_cnmi)));
        return;
    }
    m_out.log(QStringLiteral("message %1 stored and announced").arg(index));
    unsolicited("+CMTI: \"" + m_cpms[2] + "\"," + QByteArray::number(index), false);
}

void Engine::garbage(int length)
{
    m_out.write(randomGarbage(length), 0);
}

void Engine::longLine(qint64 length, bool ended)
{
    // Sent in pieces of 1 MiB, so even a huge length needs little memory here: 1500000 bytes go as
    // 1048576 and then 451424.
    constexpr qint64 kChunk = 1 << 20;
    for (qint64 done = 0; done < length; done += kChunk)
        m_out.write(QByteArray(int(std::min(kChunk, length - done)), 'x'), 0);
    // Without the line end the client is left with an open line, which whatever is written next
    // will continue.
    if (ended)
        m_out.write("\r\n", 0);
}

void Engine::randomBytes(qint64 length)
{
    // The same pieces of 1 MiB as in longLine; here CR, LF and the prompt sign can occur.
    constexpr qint64 kChunk = 1 << 20;
    for (qint64 done = 0; done < length; done += kChunk) {
        m_out.write(anyBytes(int(std::min(kChunk, length - done))), 0);
    }
}

void Engine::flood(int count, const QByteArray &line)
{
    const QByteArray one = "\r\n" + line + "\r\n";
    QByteArray chunk;
    for (int i = 0; i < count; ++i) {
        chunk += one;
        // Lines are gathered to about 1 MiB per write instead of one write for each. The second
        // condition sends the remainder with the last line; a count of 0 or less sends nothing.
        if (chunk.size() >= (1 << 20) || i + 1 == count) {
            m_out.write(chunk, 0);
            chunk.clear();
        }
    }
}

} // namespace modemsim
