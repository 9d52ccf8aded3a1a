/*
 * Validates option values against a table with one rule per key, and reads or writes them in the
 * store that holds the key. checkOption finds the rule, trims the text where its kind calls for
 * that, and hands it to passes(); the caller gets back either the text to store or a sentence of
 * refusal. saveOption does no checking of its own, so checkOption has to run first and its value,
 * not the typed text, is what should be saved. The rule table is constant, so the checks share no
 * changing state.
 */
#include "db/optioncheck.h"

#include "core/clsthisclass.h"
#include "core/program.h"
#include "core/serveraddress.h"
#include "core/settings.h"
#include "db/schema.h"
#include "queue/numbercheck.h"

#include <QRegularExpression>
#include <QTime>
#include <cmath>

namespace zarkel::schema {

namespace {

// The kind selects the test in passes(), and Line also keeps checkOption from trimming. A new kind
// needs its own case in passes(); without one, its values are all refused.
enum class Kind {
    Flag,     // 0 or 1
    Whole,    // a whole number from low to high
    Minutes,  // a number of minutes above 0 up to high, fractions allowed
    Speed,    // one of the serial speeds
    Time,     // a time of day
    Prefixes, // three-digit network prefixes, comma-separated, or nothing
    Address,  // a server address without blanks, or nothing
    Device,   // an absolute device path, or nothing
    Line,     // any text on one line
    SslMode,  // a TLS mode of the client library, or nothing (verify-full)
    File,     // an absolute file path without ";", or nothing
    FollowUp, // nothing, "again", or one phone number
};

// One row per option key. The accepts text is shown to the user but never evaluated, so a changed
// bound or test must be changed in the words as well.
struct Rule {
    const char *key;
    Kind kind;
    const char *accepts; // the words of the message
    // Whole uses both bounds, each inclusive. Minutes uses only high, because its lower limit is
    // fixed at above 0; the other kinds read neither.
    int low = 0;
    int high = 0;
};

// The rows match the keys of optionKeys() one for one. A key listed there without a row here would
// be refused as unknown, although the refusal itself names it among the known keys.
const Rule kRules[] = {
    {"AutoStartServerProcessWindow", Kind::Flag, "1 (open the send window) or 0"},
    {"ServerURL", Kind::Address, "the central server's address (no blanks), or nothing"},
    {"ServerUser", Kind::Line, "a login name on one line"},
    {"ServerPassword", Kind::Line, "a password on one line"},
    {"ServerSslMode", Kind::SslMode,
     "verify-full (the server's certificate and name checked; the default, also when empty), "
     "verify-ca, require, prefer, allow or disable (each lowers the check; zarkel status flags "
     "it)"},
    {"ServerRootCert", Kind::File,
     "the absolute path of the certificate authority's file that signed the central server's "
     "certificate (no \";\"), or nothing for ~/.postgresql/root.crt"},
    {"DBPort", Kind::Whole, "a TCP port number from 1 to 65535", 1, 65535},
    {"CheckIntervalMins", Kind::Minutes, "a number of minutes above 0 up to 1440, such as 3 or .5",
     0, 1440},
    {"SendIntervalMins", Kind::Minutes, "a number of minutes above 0 up to 1440, such as 3 or .5",
     0, 1440},
    {"CheckAdmission", Kind::Flag, "1 or 0"},
    {"CheckLab", Kind::Flag, "1 or 0"},
    {"ModemPort", Kind::Whole, "a serial port number from 1 to 255", 1, 255},
    {"ModemWaitforOK", Kind::Flag, "1 (check the phone's replies) or 0 (do not check them)"},
    {"UseOnlyNumbersStartWith", Kind::Prefixes,
     "three-digit network prefixes separated by commas (such as 915,916,917), or nothing"},
    {"PortSpeed", Kind::Speed,
     "a serial speed in bits per second: 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, "
     "230400, 460800 or 921600"},
    {"UsePDU", Kind::Whole, "1 (PDU mode), 0 (text mode) or 2 (text mode, texts sent whole)", 0, 2},
    {"CompanyAllowAllNumbers", Kind::Line, "company names on one line, or nothing"},
    {"CheckBillTime", Kind::Time, "a time of day such as 8:00 AM, 8 PM or 20:00"},
    {"UseCellNumField", Kind::Flag, "1 or 0"},
    {"ModemDevice", Kind::Device,
     "the modem's device path (such as /dev/ttyUSB0), or nothing to use ModemPort"},
    {"ModemSendTimeoutSecs", Kind::Whole,
     "the seconds a message waits for the network's answer, from 1 to 3600 (default 60)", 1, 3600},
    {"LongReplyWaitHours", Kind::Whole,
     "the hours a long received message waits for its missing parts, from 0 to 720", 0, 720},
    {"RequestStatusReport", Kind::Flag, "1 (every message asks for a status report) or 0 (none)"},
    {"ReadOnArrival", Kind::Flag,
     "1 (the send window reads a message as soon as the phone announces it, keeping the port "
     "open) or 0 (it reads at the interval)"},
    {"ReplyWindowHours", Kind::Whole,
     "the hours after a notice within which a reply from its number answers it, from 1 to 720 "
     "(default 24)",
     1, 720},
    {"NoticeAskReply", Kind::Flag,
     "1 (admission and discharge notices end with a request for an answer and a reference) or 0"},
    {"ReplyConfirmWords", Kind::Line,
     "the replies that confirm a notice, separated by commas (default 1,OK,yes)"},
    {"ReplyFollowUpMins", Kind::Whole,
     "the minutes after which a notice without a reply is overdue, from 0 (never) to 10080", 0,
     10080},
    {"ReplyFollowUpSend", Kind::FollowUp,
     "what is done with an overdue notice: nothing (flag only), again (sent once more to its "
     "number) or one phone number to send it to once (digits, a leading + allowed)"},
    {"HookOnReceive", Kind::Line,
     "a program and its arguments run for each received message (no shell), or nothing"},
    {"HookOnSent", Kind::Line,
     "a program and its arguments run for each message sent (no shell), or nothing"},
    {"HookOnFailed", Kind::Line,
     "a program and its arguments run for each message that failed or whose outcome is not "
     "known (no shell), or nothing"},
    {"HookTimeoutSecs", Kind::Whole,
     "the seconds a hook may run before it is ended, from 1 to 3600 (default 30)", 1, 3600},
    {"UseUCS2", Kind::Flag,
     "1 (texts the GSM alphabet cannot carry go in UCS-2) or 0 (they go with \"?\")"},
};

// Scans the table without regard to case. The pointer refers to static data and stays valid; null
// means the key is unknown, and callers test for it.
const Rule *ruleFor(const QString &key)
{
    for (const Rule &r : kRules)
        if (key.compare(QLatin1String(r.key), Qt::CaseInsensitive) == 0)
            return &r;
    return nullptr;
}

// Refuses every control character, so a tab fails just as a line break does. Empty text passes.
bool oneLine(const QString &text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

// Expects text already prepared by checkOption: apart from Line, the kinds rely on outer blanks
// being gone, so " 1" would fail here as a Flag.
bool passes(const Rule &r, const QString &text)
{
    // At most nine digits, so the conversion to qlonglong cannot overflow before the range is
    // compared. A leading plus is allowed, a minus is not.
    static const QRegularExpression whole(QStringLiteral("^[+]?\\d{1,9}$"));
    // Digits may stand on either side of the point: "3", "3." and ".5" match, a lone "." does not.
    static const QRegularExpression decimal(
        QStringLiteral("^[+]?(?:\\d{1,9}(?:\\.\\d*)?|\\.\\d+)$"));
    // Blanks around the inner commas and one trailing comma are tolerated: "915, 916," matches,
    // "915,,916" does not.
    static const QRegularExpression prefixes(QStringLiteral("^\\d{3}(?:\\s*,\\s*\\d{3})*,?$"));
    switch (r.kind) {
    case Kind::Flag:
        return text == QLatin1String("0") || text == QLatin1String("1");
    case Kind::Whole: {
        if (!whole.match(text).hasMatch())
            return false;
        const qlonglong v = text.toLongLong();
        return v >= r.low && v <= r.high;
    }
    case Kind::Minutes: {
        if (!decimal.match(text).hasMatch())
            return false;
        // The limits apply to the result of fixedPoint4, so a value typed above 0 is still refused
        // if it comes out as 0.
        const double v = settings::fixedPoint4(text.toDouble());
        return v > 0 && v <= r.high;
    }
    case Kind::Speed: {
        static const int speeds[] = {1200,  2400,   4800,   9600,   19200, 38400,
                                     57600, 115200, 230400, 460800, 921600};
        // The comparison is numeric, so "+9600" counts as 9600; the digits check comes first
        // because toLongLong would turn other text into 0.
        if (!whole.match(text).hasMatch())
            return false;
        const qlonglong v = text.toLongLong();
        for (int s : speeds)
            if (v == s)
                return true;
        return false;
    }
    // The normalised time serves only for this test; checkOption returns the time as typed,
    // without outer blanks.
    case Kind::Time:
        return QTime::fromString(settings::normaliseTimeOfDay(text), QStringLiteral("h:mm:ss AP"))
            .isValid();
    case Kind::Prefixes:
        return text.isEmpty() || prefixes.match(text).hasMatch();
    // Outer blanks are already trimmed, so this refuses blanks inside the address. Empty text
    // contains none and passes.
    case Kind::Address:
        return oneLine(text) && !text.contains(QRegularExpression(QStringLiteral("\\s")));
    case Kind::Device:
        return text.isEmpty() || (text.startsWith(QLatin1Char('/')) && oneLine(text));
    case Kind::Line:
        return oneLine(text);
    case Kind::SslMode:
        // In any case, as the module reads it.
        return text.isEmpty() || sslModes().contains(text.toLower());
    case Kind::File:
        return text.isEmpty() || (text.startsWith(QLatin1Char('/')) && oneLine(text) &&
                                  !text.contains(QLatin1Char(';')));
    // "0" is accepted besides the values the message lists. The phone number test comes last and
    // is left to numbercheck.
    case Kind::FollowUp:
        return text.isEmpty() || text == QLatin1String("0") ||
               text.compare(QLatin1String("again"), Qt::CaseInsensitive) == 0 ||
               numbercheck::isPhoneNumber(text);
    }
    // Reached only if a kind has no case above; the value is then refused.
    return false;
}

} // namespace

// Exactly one of value and problem is filled, as ok tells. " 9600 " for PortSpeed yields "9600",
// while a ServerPassword keeps its blanks because they may belong to it.
OptionCheck checkOption(const QString &key, const QString &value)
{
    OptionCheck c;
    const Rule *r = ruleFor(key);
    if (!r) {
        c.problem = QStringLiteral("Unknown option key '%1'; known keys: %2.")
                        .arg(key, optionKeys().join(QStringLiteral(", ")));
        return c;
    }
    // Texts are stored as typed; everything else without surrounding blanks.
    const QString text = r->kind == Kind::Line ? value : value.trimmed();
    if (!passes(*r, text)) {
        const QString name = QLatin1String(r->key);
        // A secret's refusal leaves out the typed value, so it cannot end up on a screen or in a
        // log. All texts go into one arg() call, so a "%1" inside the value is not taken for a
        // placeholder.
        c.problem = isSecretOption(name)
                        ? QStringLiteral("%1 accepts %2.").arg(name, QLatin1String(r->accepts))
                        : QStringLiteral("%1 accepts %2, not '%3'.")
                              .arg(name, QLatin1String(r->accepts), value);
        return c;
    }
    c.ok = true;
    c.value = text;
    return c;
}

// Takes the words from the same row as checkOption's refusals, so a hint and an error agree.
QString optionAccepts(const QString &key)
{
    const Rule *r = ruleFor(key);
    return r ? QString::fromLatin1(r->accepts) : QString();
}

bool isSecretOption(const QString &key)
{
    return key.compare(QLatin1String("ServerPassword"), Qt::CaseInsensitive) == 0;
}

// HookTimeoutSecs is not among these keys: the hook commands stay on the workstation, but their
// time limit is kept in the shared option store.
bool isWorkstationOption(const QString &key)
{
    for (const char *k : {"HookOnReceive", "HookOnSent", "HookOnFailed"})
        if (key.compare(QLatin1String(k), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Must choose the store by the same test as saveOption, or a saved value would be looked for in
// the wrong place. The key is passed on as the caller spelled it.
QString loadOption(Program &p, const QString &key)
{
    if (isWorkstationOption(key))
        return p.utils().GetSetting(p.Name(), QStringLiteral("Zarkel"), key, {});
    return p.db().loadvalue(clsThisClass::OptionsSection(), key);
}

// Stores the value as given, even an empty one, and reports no refusal; an unknown key goes to the
// shared option store.
void saveOption(Program &p, const QString &key, const QString &value)
{
    if (isWorkstationOption(key))
        p.utils().SaveSetting(p.Name(), QStringLiteral("Zarkel"), key, value);
    else
        p.db().SaveValue(clsThisClass::OptionsSection(), key, value);
}

} // namespace zarkel::schema
