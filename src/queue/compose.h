#pragma once

// The compose window's rules, apart from its widgets: how picked rows become
// recipients, how typed numbers join them, the length limit of a message and
// the queries behind the browse windows' picks.

#include "core/program.h"
#include "core/types.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>

namespace zarkel::compose {

// The longest message the compose window accepts, in characters.
constexpr int MaxMessageLength = 499;

// The three recipient boxes of the compose window, lists separated by ";".
struct RecipientBoxes {
    QString UserIDs;
    QString Names;
    QString Numbers;
    bool operator==(const RecipientBoxes &) const = default;
};

// The entries of a ";" list as the queue walks it: "a;;b" has three entries
// (the middle one empty), a trailing ";" ends the list, "" has none.
QStringList entries(const QString &list);

// Adds the recipient of one row (fields UserID, Name, MobileNumber) to the
// boxes through the host's addtoformula. A row without a user id or without a
// number adds nothing and logs " No UserID or Number <number> <user id>"; a
// row whose number is in the boxes already (the same number in either form,
// "0917..." or "+63917...") adds nothing. A row without a name is named by
// its user id. Returns whether the row was added.
bool addRecipient(Program &program, RecipientBoxes &boxes, const RecordSet &row);

// Adds the current row of rs, or every row from the current one on when
// allRows is set. Returns the number of recipients added.
int addRecipients(Program &program, RecipientBoxes &boxes, RecordSet &rs, bool allRows);

// The recipients handed to the queue. Picked recipients keep their pairing
// (the n-th user id with the n-th number); every non-empty number typed
// beyond the picked user ids becomes a recipient of its own whose user id is
// the number itself. A number appears once: a later entry with a number
// already listed is dropped.
MessageRecipients buildRecipients(const RecipientBoxes &boxes);

// A template appended to a message: message, ". ", template (the host's
// addtoformula, so an empty message takes the template alone).
QString appendTemplate(Program &program, const QString &message, const QString &templateText);

// The length rule: a change that makes the text longer than
// MaxMessageLength keeps what fits of what it put in (the start of a paste,
// a template or a typed key), the text around it as it was; any other text
// is accepted. A character is never cut in half.
struct FittedText {
    QString text;
    int leftOut = 0; // characters (UTF-16 units) of the change left out
    int cursor = -1; // just after what was kept of the change (-1: unchanged)
};
FittedText fitText(const QString &text, const QString &lastAccepted);

// What a pick reported through RefreshControl asks for.
struct PickQuery {
    enum Kind { Recipients, Template };
    Kind kind = Recipients;
    QString sql;
    QVariantList params;
    bool allRows = false; // every row, or the first only
};

// The control name a pick ("lblSubscriber", "lblSubscriberGroup",
// "lblMessageTemplate", "lblDoctorID") or the "All Doctors" button
// ("AddAllDoctors") reports, with the key written into that control. Empty
// for any other name.
std::optional<PickQuery> pickQuery(const QString &controlName, const QString &key);

} // namespace zarkel::compose
