// pdu encode / pdu decode: the SMS codec on the command line, without a
// database or a modem.

#include "command.h"

#include "core/error.h"
#include "modem/pdu.h"
#include "modem/smsdecode.h"

namespace zarkel::app {
namespace {

int encode(Context &ctx, const QCommandLineParser &parser, const QCommandLineOption &to,
           const QCommandLineOption &text, const QCommandLineOption &parts,
           const QCommandLineOption &ref1, const QCommandLineOption &ref2,
           const QCommandLineOption &noUcs2)
{
    // The word "encode" is itself the first positional argument, so one is the normal count. A
    // second one is often a text without quotes: --text Hello world leaves "world" over, and it is
    // refused here instead of being dropped from the message.
    if (parser.positionalArguments().size() > 1) {
        ctx.err << "zarkel pdu encode: unexpected argument '" << parser.positionalArguments().at(1)
                << "'" << Qt::endl;
        return 2;
    }
    // The number must not be empty, but the text need only be given: --text "" passes this check.
    if (parser.value(to).isEmpty() || !parser.isSet(text)) {
        ctx.err << "zarkel pdu encode: give --to NUMBER and --text TEXT" << Qt::endl;
        return 2;
    }
    // Each half of the reference is one octet, hence the range 0 to 255. The defaults 1 and 2
    // together make 1 * 256 + 2 = 258.
    int msgRef = 1, msgRef2 = 2;
    if (!ctx.number(parser, ref1, 0, 255, msgRef) || !ctx.number(parser, ref2, 0, 255, msgRef2))
        return 2;
    PDU pdu;
    pdu.msgRef = qint16(msgRef);
    pdu.msgRef2 = qint16(msgRef2);
    pdu.UseUCS2 = !parser.isSet(noUcs2);

    const QString number = parser.value(to);
    const QString message = parser.value(text);
    // --parts cuts as dispatch does (PDU mode); without it the text goes whole.
    const MessageParts cut = cutMessage(message, 1, pdu.UseUCS2);
    // The cut is made even without --parts, because its ucs2 flag also settles the coding of a
    // text sent whole. That flag is chosen once for the message, so all parts share one coding.
    const QStringList pieces = parser.isSet(parts) ? cut.parts : QStringList{composedText(message)};
    pdu.MsgUCS2 = cut.ucs2;
    // The choice of coding, as dispatch makes it.
    QStringList lines;
    // Filled by gsmLacks() with what the GSM alphabet cannot carry. The coding line is printed in
    // that case alone; a text that fits the alphabet gets none.
    QString lacking;
    if (gsmLacks(message, &lacking))
        lines << (pdu.UseUCS2 ? QStringLiteral("coding: UCS-2 (the GSM alphabet lacks %1)")
                              : QStringLiteral("coding: GSM 7-bit, %1 as \"?\" (--no-ucs2)"))
                     .arg(lacking);
    // Checked before anything is encoded, since part number and total are one octet each in the
    // header. This is a limit of the text and not a wrong call, so it returns 1 and not 2.
    if (pieces.size() > 255) {
        ctx.err << "zarkel pdu encode: the text makes " << pieces.size()
                << " parts; the concatenation header counts at most 255" << Qt::endl;
        return 1;
    }
    // 0 stands for a single message without a concatenation header; the choice of room below
    // relies on it.
    pdu.TotalMsgs = pieces.size() > 1 ? qint16(pieces.size()) : 0;

    // Output is collected in lines and printed after the loop. If a later part is too long or
    // EncodePDU throws, standard output stays empty instead of holding half a message.
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString &piece = pieces.at(i);
        const bool ucs2 = cut.ucs2;
        // UCS-2 is counted in QString's 16-bit units, so an emoji outside the basic plane takes
        // two. In 7-bit a character of the GSM extension table, such as the euro sign, takes two
        // septets, so size can exceed the number of characters.
        const int size = ucs2 ? int(piece.size()) : gsmSeptetCount(piece);
        // A part has less room than a whole message because the header takes space from the text.
        const int room = ucs2 ? (pdu.TotalMsgs > 0 ? kUcs2Part : kUcs2Whole)
                              : (pdu.TotalMsgs > 0 ? kSeptetsPduPart : kSeptetsWhole);
        const QString unit = ucs2 ? QStringLiteral("UCS-2 units") : QStringLiteral("septets");
        // Stops a text that was not cut: 161 septets without --parts is one more than a whole
        // message holds, and the hint about --parts is added.
        if (size > room) {
            ctx.err << "zarkel pdu encode: "
                    << (pieces.size() > 1 ? QStringLiteral("part %1 of the text").arg(i + 1)
                                          : QStringLiteral("the text"))
                    << " takes " << size << " " << unit << ", more than the " << room
                    << " one message holds"
                    << (parser.isSet(parts) ? "" : " (--parts cuts a long text as dispatch does)")
                    << Qt::endl;
            return 1;
        }
        // Parts are numbered from 1, while i counts from 0.
        pdu.MsgNum = qint16(i + 1);
        // EncodePDU returns the hex and fills length through the reference. By the standard the
        // figure for AT+CMGS counts octets without the service-centre field, so it need not be
        // half the length of the hex.
        qint16 length = 0;
        const QString hex = pdu.EncodePDU(piece, number, QString(), length);
        if (pieces.size() > 1)
            lines << QStringLiteral("part %1 of %2: %3 characters, %4 %5")
                         .arg(i + 1)
                         .arg(pieces.size())
                         .arg(piece.size())
                         .arg(size)
                         .arg(unit);
        // In 7-bit the receiver may see other characters than were typed; the extra line appears
        // only when the two differ.
        const QString shown = ucs2 ? piece : gsmShownText(piece);
        if (shown != piece)
            lines << QStringLiteral("shown as: ") + shown;
        lines << QStringLiteral("AT+CMGS=%1").arg(length) << hex;
    }
    for (const QString &line : lines)
        ctx.out << line << "\n";
    ctx.out.flush();
    return 0;
}

int decode(Context &ctx, const QCommandLineParser &parser, const QCommandLineOption &noSmsc)
{
    const QStringList args = parser.positionalArguments();
    // Two arguments are the word "decode" and the hex. Hex typed with blanks and no quotes arrives
    // as more and is refused.
    if (args.size() != 2) {
        ctx.err << "zarkel pdu decode: give the PDU in hex as one argument" << Qt::endl;
        return 2;
    }
    // The second argument says whether the PDU begins with the service-centre field, which is
    // assumed unless --no-smsc is given.
    const sms::DecodedPdu pdu = sms::decodePdu(args.at(1), !parser.isSet(noSmsc));
    ctx.out << sms::formatPdu(pdu) << Qt::endl;
    return 0;
}

int pdu(Context &ctx)
{
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("encode|decode"),
                                 QStringLiteral("encode a text, or decode a PDU given in hex"));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("encode: destination number (+ for international)."),
                                QStringLiteral("NUMBER"));
    const QCommandLineOption text(QStringLiteral("text"), QStringLiteral("encode: message text."),
                                  QStringLiteral("TEXT"));
    const QCommandLineOption parts(
        QStringLiteral("parts"),
        QStringLiteral("encode: cut a text of more than 160 septets into parts of up to 152 "
                       "septets with the concatenation header, as dispatch does."));
    const QCommandLineOption ref1(
        QStringLiteral("ref1"), QStringLiteral("encode: high octet of the reference (default 1)."),
        QStringLiteral("N"));
    const QCommandLineOption ref2(QStringLiteral("ref2"),
                                  QStringLiteral("encode: low octet of the reference (default 2)."),
                                  QStringLiteral("N"));
    const QCommandLineOption noSmsc(
        QStringLiteral("no-smsc"),
        QStringLiteral("decode: the PDU starts with the first octet, not the service-centre "
                       "field."));
    const QCommandLineOption noUcs2(
        QStringLiteral("no-ucs2"),
        QStringLiteral("encode: keep a text the GSM alphabet cannot carry in 7-bit, with \"?\" "
                       "(as the option UseUCS2 0 does)."));
    parser.addOptions({to, text, parts, ref1, ref2, noSmsc, noUcs2});
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("encode --to NUMBER --text TEXT [--parts] [--ref1 N] [--ref2 N] "
                                  "[--no-ucs2]\n"
                                  "   or: zarkel pdu decode [--no-smsc] HEX\n\n"
                                  "Encodes a text as the SMS-SUBMIT PDU that PDU mode sends, with "
                                  "the length for AT+CMGS=, or decodes an SMS-DELIVER or "
                                  "SMS-SUBMIT PDU."),
                   code))
        return code;
    // Empty when no argument was given; it then matches neither word and falls through to the
    // usage message and code 2.
    const QString sub = parser.positionalArguments().value(0);
    // An Error thrown from either branch ends here as code 1, which keeps it apart from the 2 of a
    // wrong call.
    try {
        if (sub == QLatin1String("encode"))
            return encode(ctx, parser, to, text, parts, ref1, ref2, noUcs2);
        if (sub == QLatin1String("decode"))
            return decode(ctx, parser, noSmsc);
    } catch (const Error &e) {
        ctx.err << "zarkel pdu " << sub << ": " << e.description() << Qt::endl;
        return 1;
    }
    ctx.err << "zarkel pdu: say encode or decode (see zarkel pdu --help)" << Qt::endl;
    return 2;
}

} // namespace

ZARKEL_COMMAND("pdu", "encode a text as a PDU, or decode a PDU", pdu);

} // namespace zarkel::app
