#pragma once

// Replies that answer notices: a received message tied to the admission or
// discharge notice it answers (the table NoticeReplies), the request and
// reference a notice may end with, the notices still unanswered and their
// follow-up.

#include "core/program.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace zarkel {

namespace replies {

// The options, read from the option store each time.
struct Options {
    double windowHours = 24;  // "ReplyWindowHours": a reply links to a notice sent this recently
    bool askReply = false;    // "NoticeAskReply": notices end with a request and a reference
    QStringList confirmWords; // "ReplyConfirmWords": "1,OK,yes"
    int followUpMins = 0;     // "ReplyFollowUpMins": unanswered this long is overdue (0: never)
    QString followUpSend;     // "ReplyFollowUpSend": "" flag only, "again", or a number
};
Options options(Program &p);

// The text a notice is queued with: unchanged unless "NoticeAskReply" is 1;
// then the request and a reference no other notice to that number within
// the reply window carries ("Reply 1 to confirm. Ref 4821"), put in front
// of a trailing slot marker so the notice still ends with it.
QString withRequest(Program &p, const QString &text, const QString &toNumber,
                    const QString &slotMarker = {});

// The reference a notice's text carries ("Ref 4821"), or empty.
QString referenceOf(const QString &noticeText);

// True when the reply (without the reference it names) is one of the words.
bool isConfirmation(const QString &reply, const QStringList &words);

// The text of a stored ReadMessages row without a text-mode header line.
QString replyBody(const QString &stored);

// A message the reader stored (its ReadMessages ID, the Name column with the
// sender first, the stored text): once the storing transaction is committed,
// linked to the notice it answers (when linkable: the database has the
// table, as available() found once per reading) and handed to the
// on-receive hook. Traps its errors (logged); never holds up the reading.
void received(Program &p, const QVariant &readMessageId, const QString &name, const QString &stored,
              bool linkable);

// What received() does, at once: the link written (nothing when no notice
// to that number was sent within the window). Returns the notice's ID.
struct Link {
    QVariant noticeId;
    QString doctorId, idNum, matchedBy;
    bool confirmed = false;
};
std::optional<Link> linkReply(Program &p, const QVariant &readMessageId, const QString &sender,
                              const QString &text, const QDateTime &at);

// One notice and where its answer stands, for `zarkel replies`, the status
// report and the console.
struct NoticeState {
    QVariant id;
    QString toUserId, toNumber, text, doctorId, idNum;
    QString patient, doctorName; // filled when the names are asked for
    QDateTime sentAt;            // invalid: not sent yet
    QString state;               // "confirmed", "answered", "unanswered", "overdue", "not sent"
    QString replyText, replySender;
    QDateTime replyAt;
    QVariant followUpId;       // the follow-up row queued for it, when one was
    qlonglong serverRecId = 0; // its copy's number on the central server (0: not posted)

    // A reply came ("confirmed" or "answered").
    bool answered() const
    {
        return state == QLatin1String("confirmed") || state == QLatin1String("answered");
    }
    // Overdue and not followed up yet: what `zarkel status` counts.
    bool needsFollowUp() const
    {
        return state == QLatin1String("overdue") && !followUpId.isValid();
    }
};
// Notices (admission, discharge, "DISREGARD:") created within the last hours;
// withNames: also the patient's and the doctor's names, from the host's
// patient and doctor tables (empty where they are not found).
QList<NoticeState> noticeStates(Program &p, double hours, bool withNames = false);

// Where the answer of each of these SMSLog rows stands, for the rows that
// are notices or follow-ups (a follow-up's state is "follow-up" and its
// followUpId the notice it follows up).
QHash<qlonglong, NoticeState> statesOf(Program &p, const QList<qlonglong> &ids);

// The SMS log's "Reply" column, after the text: each notice's reply state. Traps its errors.
BrowseColumn logColumn(Program &p);

// The notices overdue now (state "overdue").
int overdueCount(Program &p);

// Queues the follow-up of every overdue notice that has none yet (once per
// notice, across processes), when "ReplyFollowUpSend" asks for one. Traps
// its errors. Returns how many were queued.
int FollowUpUnanswered();

// On a workstation that posts to the central server: the links the server
// holds for this workstation's posted notices of the reply window (replies
// read there, follow-ups queued there) copied into the local table, each
// once, so that the local windows and follow-up see them. Connects when it
// needs to; returns how many were copied. Errors reach the caller.
int ReadBackLinks();

// True when the database has the table (version 14).
bool available(Program &p);

} // namespace replies
} // namespace zarkel
