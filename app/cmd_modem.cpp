// modem: talk to the GSM modem (or the simulator) through the module's
// modem connection, as the modem window does.

#include "command.h"
#include "road.h"

#include "core/error.h"
#include "modem/atreply.h"
#include "modem/modemconnection.h"
#include "modem/modemconsole.h"
#include "modem/smsdecode.h"

#include <QRegularExpression>

namespace zarkel::app {
namespace {

// Runs one modem action per call through the module's own connection and turns its result into an
// exit status. The command line is checked completely first, so a usage error returns 2 before the
// database or the port is touched. Then the stored settings are loaded, the options for this run
// are laid over them, and the chosen action leaves its success in one flag. A false flag leads to
// a single failure message and status 1, whichever action it was. Listings are decoded separately,
// so that one bad message does not spoil the rest.
const char kSummary[] =
    "Talks to the GSM modem named by the option ModemDevice (or ModemPort) with the module's "
    "settings (PortSpeed, ModemWaitforOK, UsePDU):\n"
    "  test                        open the port, send AT, close it\n"
    "  at COMMAND                  send one command line, print the reply\n"
    "  send --to NUMBER --text T   send one message (PDU or text mode, as UsePDU says)\n"
    "  list [--raw]                print the phone's messages, one a line: index, status,\n"
    "                              sender, time, text, decoded from the PDU listing in both\n"
    "                              modes (--raw: the listing of the mode UsePDU says, as\n"
    "                              received)\n"
    "  delete INDEX                delete one message from the phone\n"
    "The exit status is 0 only when the phone accepted.";

// Returns the status as well as printing, so that callers can report and leave in one statement.
int usage(Context &ctx, const QString &why)
{
    ctx.err << "zarkel modem: " << why << " (see zarkel modem --help)" << Qt::endl;
    return 2;
}

// One line per listed message: index, status, sender, time, text.
void printListing(Context &ctx, const QString &listing, bool pduMode)
{
    // Takes a copy because replace() edits in place. Carriage returns are dropped and line feeds
    // become " / ", so "Hi\r\nthere" prints as "Hi / there" and each message stays on its own
    // line.
    auto oneLine = [](QString t) {
        return t.replace(QLatin1Char('\r'), QString())
            .replace(QLatin1Char('\n'), QStringLiteral(" / "));
    };
    if (!pduMode) {
        for (const at::ListedMessage &m : at::parseCmglText(listing))
            ctx.out << m.index << '\t' << m.stat << '\t' << m.address << '\t' << m.timestamp << '\t'
                    << oneLine(m.body) << '\n';
    } else {
        for (const at::ListedMessage &m : at::parseCmglPdu(listing)) {
            ctx.out << m.index << '\t' << m.stat << '\t';
            // Caught for each message, so one that cannot be decoded does not end the listing.
            // Decoding comes before any further column is printed; on failure the two tabs leave
            // sender and time empty and put the note in the text column.
            try {
                const sms::DecodedPdu d = sms::decodePdu(m.body);
                // The service centre time is optional; without one the column is left empty so
                // that the later columns keep their place.
                ctx.out << d.address.number << '\t'
                        << (d.serviceCentreTime ? d.serviceCentreTime->toString() : QString())
                        << '\t' << oneLine(d.text);
                if (d.type == sms::MessageType::StatusReport)
                    ctx.out << "(status report on message reference " << d.messageReference
                            << ": TP-ST " << d.status << ")";
                // The part note follows a tab of its own, as a sixth column that appears only for
                // messages split into parts.
                if (d.concatenation)
                    ctx.out << "\t(part " << d.concatenation->sequence << " of "
                            << d.concatenation->total << ", reference "
                            << d.concatenation->reference << ")";
            } catch (const std::exception &e) {
                ctx.out << "\t\t(cannot decode: " << describe(e) << ")";
            }
            ctx.out << '\n';
        }
    }
    ctx.out.flush();
}

int modem(Context &ctx)
{
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("action"),
                                 QStringLiteral("test | at COMMAND | send | list | delete INDEX"));
    const QCommandLineOption to(QStringLiteral("to"), QStringLiteral("Destination number (send)."),
                                QStringLiteral("NUMBER"));
    const QCommandLineOption text(QStringLiteral("text"), QStringLiteral("Message text (send)."),
                                  QStringLiteral("TEXT"));
    const QCommandLineOption device(
        QStringLiteral("device"),
        QStringLiteral("Device path for this run instead of ModemDevice."), QStringLiteral("PATH"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Seconds to wait for each reply (default 20)."),
                                     QStringLiteral("SEC"));
    const QCommandLineOption raw(QStringLiteral("raw"),
                                 QStringLiteral("list: print the listing as the phone sent it."));
    parser.addOptions({to, text, device, timeout, raw});
    int code = 0;
    if (!ctx.parse(parser, QString::fromLatin1(kSummary), code))
        return code;
    const QStringList pos = parser.positionalArguments();
    const QString action = pos.value(0);

    // The number of words is part of the test. The command for "at" must arrive as one argument,
    // so one with spaces has to be quoted in the shell, and stray words after "list" are refused.
    const bool known = (action == QLatin1String("test") && pos.size() == 1) ||
                       (action == QLatin1String("at") && pos.size() == 2) ||
                       (action == QLatin1String("send") && pos.size() == 1) ||
                       (action == QLatin1String("list") && pos.size() == 1) ||
                       (action == QLatin1String("delete") && pos.size() == 2);
    if (!known)
        return usage(ctx, QStringLiteral("expected test, at COMMAND, send, list or delete INDEX"));
    if (action == QLatin1String("send") && (!parser.isSet(to) || !parser.isSet(text)))
        return usage(ctx, QStringLiteral("send needs --to NUMBER and --text TEXT"));
    // Only digits pass, which refuses a sign, a range or a word. The index stays text because that
    // is how it is handed on to DeleteSMS.
    if (action == QLatin1String("delete") &&
        !QRegularExpression(QStringLiteral("^\\d+$")).match(pos[1]).hasMatch())
        return usage(ctx, QStringLiteral("delete needs a message index, not '%1'").arg(pos[1]));
    int timeoutMs = 20000;
    if (parser.isSet(timeout)) {
        bool ok = false;
        const double s = parser.value(timeout).toDouble(&ok);
        if (!ok || s <= 0 || s > 3600)
            return usage(
                ctx,
                QStringLiteral("--timeout needs seconds, not '%1'").arg(parser.value(timeout)));
        // The limit of 3600 seconds gives at most 3600000 milliseconds, well within an int; 0.5
        // becomes 500.
        timeoutMs = int(s * 1000);
    }

    requireModuleTables(ctx);
    clsThisClass &m = ctx.module();
    // The mode, as ShowMenu loads it (an unreadable UsePDU stops here).
    m.loadMenuSettings();
    ModemConnection &conn = m.modem();
    // Loading comes first, so that the device and timeout given for this run are set on top of the
    // stored settings.
    conn.loadSettings();
    if (parser.isSet(device))
        conn.setModemDevice(parser.value(device));
    conn.setReplyTimeout(timeoutMs);

    // Starts as false and is set by the action that runs; the shared check at the end turns it
    // into the message and the status.
    bool ok = false;
    if (action == QLatin1String("test")) {
        ok = conn.TestSMS();
        if (ok)
            ctx.out << "The modem answers." << Qt::endl;
    } else if (action == QLatin1String("at")) {
        QString reply;
        // The reply is printed whether or not the command succeeded, since a refusal by the phone
        // is often explained in it.
        ok = m.modemConsole().RunCommandLine(pos[1], reply);
        ctx.out << reply.trimmed() << Qt::endl;
    } else if (action == QLatin1String("send")) {
        QString number = parser.value(to), message = parser.value(text);
        ok = conn.SendSMS(number, message);
        if (ok)
            ctx.out << "Sent (message reference " << conn.lastMessageReference() << ")."
                    << Qt::endl;
    } else if (action == QLatin1String("list")) {
        // The raw listing comes back as bare text, so success has to be read from the connection's
        // last outcome; the decoded branch gets a flag along with its text.
        if (parser.isSet(raw)) {
            const QString listing = conn.ReadMessages();
            ok = conn.lastOutcome() == ModemConnection::Outcome::Ok;
            ctx.out << listing.trimmed() << Qt::endl;
        } else {
            // Listed in PDU form in both modes, as the reader lists.
            const ModemConnection::Listing listing = conn.ListMessages();
            ok = listing.ok;
            // The listing says itself whether it is in PDU form, and that flag, not the UsePDU
            // option, picks the parser.
            printListing(ctx, listing.text, listing.pdu);
        }
        // Closes the port after both kinds of listing, also when the listing failed.
        conn.ClosePort();
    } else {
        // Exactly 1 counts as deleted; any other result is reported as a refusal.
        ok = conn.DeleteSMS(pos[1]) == 1;
    }
    // The reason is added in brackets only when the connection has one, which avoids an empty
    // pair.
    if (!ok) {
        const QString why = conn.lastFailure();
        ctx.err << "zarkel modem " << action << ": the phone did not accept"
                << (why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why)) << Qt::endl;
        return 1;
    }
    return 0;
}

} // namespace

ZARKEL_COMMAND("modem", "talk to the GSM modem: test, at, send, list, delete", modem);

} // namespace zarkel::app
