// replies: the notices of the last hours and the replies that answer them.

#include "road.h"

#include "core/error.h"
#include "queue/replies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace zarkel::app {
namespace {

// Lists recent notices with the state of their replies, as text lines or as one JSON array, and
// turns what it finds into an exit status. The command opens the module, queues follow-ups when
// asked, and only then reads the notice states, so the listing and the status are taken after that
// queueing. One loop updates the overdue flag, applies the filter, and prints or collects the
// notice. Both outputs format times through the same helper, which gives an empty string for an
// invalid time.
QString when(const QDateTime &t)
{
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

int replies(Context &ctx)
{
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print one JSON array."));
    const QCommandLineOption unanswered(
        QStringLiteral("unanswered"),
        QStringLiteral("Only the notices without a reply (unanswered, overdue, not sent)."));
    const QCommandLineOption hours(
        QStringLiteral("hours"),
        QStringLiteral("Notices created within the last HOURS (default: ReplyWindowHours, 24)."),
        QStringLiteral("HOURS"));
    const QCommandLineOption followUp(
        QStringLiteral("follow-up"),
        QStringLiteral("First queue the follow-up of the overdue notices (ReplyFollowUpSend)."));
    parser.addOptions({json, unanswered, hours, followUp});
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Lists the admission and discharge notices and their replies: "
                                  "confirmed, answered, unanswered, overdue. Exit status 1 when "
                                  "a notice is overdue and not followed up yet."),
                   code))
        return code;
    ctx.options().logToStderr = false;
    clsThisClass &m = roadModule(ctx, parser.isSet(followUp));
    Program &p = m.Program_();
    // Without the reply table there is nothing to list or follow up, so this test comes before the
    // window is read and before anything is queued.
    if (!replies::available(p)) {
        ctx.err << "zarkel replies: the database has no table of replies (version 14); run "
                   "zarkel convert"
                << Qt::endl;
        return 1;
    }
    // Stays 0 when --hours is not given. The accepted range is 1 to 8784 hours (366 days); a value
    // that number() refuses ends the command with status 2.
    int h = 0;
    if (!ctx.number(parser, hours, 1, 24 * 366, h))
        return 2;
    if (parser.isSet(followUp)) {
        const int queued = replies::FollowUpUnanswered();
        // With --json the count is left out, because standard output must hold the array and
        // nothing else.
        if (!parser.isSet(json))
            ctx.out << queued << " follow-up(s) queued." << Qt::endl;
    }
    // --hours 48 gives a window of 48; without the option h is 0 and the configured windowHours
    // applies.
    const double window = h > 0 ? h : replies::options(p).windowHours;
    QJsonArray rows;
    bool overdue = false;
    for (const replies::NoticeState &s : replies::noticeStates(p, window, true)) {
        // As `zarkel status`: overdue and not followed up yet.
        overdue = overdue || s.needsFollowUp();
        // The filter runs after the overdue flag is updated, so --unanswered changes what is
        // listed but not the exit status.
        if (parser.isSet(unanswered) && s.answered())
            continue;
        if (parser.isSet(json)) {
            QJsonObject o{{QStringLiteral("notice"), s.id.toLongLong()},
                          {QStringLiteral("state"), s.state},
                          {QStringLiteral("admission"), s.idNum},
                          {QStringLiteral("patient"), s.patient},
                          {QStringLiteral("doctor"), s.doctorId},
                          {QStringLiteral("doctorName"), s.doctorName},
                          {QStringLiteral("to"), s.toNumber},
                          {QStringLiteral("sent"), when(s.sentAt)},
                          {QStringLiteral("text"), s.text}};
            // The three reply keys exist only for an answered notice, so a reader of the JSON must
            // test for them. The same holds for followUp below.
            if (s.answered()) {
                o.insert(QStringLiteral("reply"), s.replyText);
                o.insert(QStringLiteral("replyFrom"), s.replySender);
                o.insert(QStringLiteral("replyAt"), when(s.replyAt));
            }
            if (s.followUpId.isValid())
                o.insert(QStringLiteral("followUp"), s.followUpId.toLongLong());
            rows.append(o);
            continue;
        }
        ctx.out << s.id.toString() << "  " << s.state.leftJustified(10) << "  admission "
                << s.idNum;
        if (!s.patient.isEmpty())
            ctx.out << " (" << s.patient << ')';
        ctx.out << "  doctor " << (s.doctorId.isEmpty() ? QStringLiteral("-") : s.doctorId);
        if (!s.doctorName.isEmpty())
            ctx.out << " (" << s.doctorName << ')';
        ctx.out << "  " << s.toNumber << "  sent "
                << (s.sentAt.isValid() ? when(s.sentAt) : QStringLiteral("-"));
        // simplified() turns line breaks and runs of spaces into single spaces, which keeps each
        // notice on one line. The JSON output carries the reply text as it came.
        if (s.answered())
            ctx.out << "  reply " << when(s.replyAt) << " \"" << s.replyText.simplified() << '"';
        // The ID has three cases: invalid means no follow-up, 0 means one on the SMS server, and
        // another value is a local row, so 57 prints "followed up (row 57)".
        if (s.followUpId.isValid())
            ctx.out << "  followed up ("
                    << (s.followUpId.toLongLong() == 0
                            ? QStringLiteral("on the SMS server")
                            : QStringLiteral("row ") + s.followUpId.toString())
                    << ')';
        ctx.out << Qt::endl;
    }
    // Printed even when no notice matched, so the output is still a valid document with an empty
    // array.
    if (parser.isSet(json))
        ctx.out << QString::fromUtf8(QJsonDocument(rows).toJson()) << Qt::flush;
    return overdue ? 1 : 0;
}

} // namespace

ZARKEL_COMMAND("replies", "notices and the replies that answer them (--json, --unanswered)",
               replies);

} // namespace zarkel::app
