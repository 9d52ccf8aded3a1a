/*
 * Copies local SMSLog rows that have no server number to the central server, and later copies the
 * server's sent state back into them. A posting pass selects the unnumbered rows, applies the
 * server address, then for each row takes a number, inserts the server copy in a transaction,
 * saves the number locally and commits. A read-back pass follows that number from the local row to
 * the server's row, then reads the replies to notices. Each pass has a flag that turns away a
 * second entry, and both stand back while queued server copies are pending. Address and connection
 * state are shared through module().
 */
#include "queue/sync.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "core/settings.h"
#include "queue/central.h"
#include "queue/queue.h"
#include "queue/replies.h"
#include "queue/smslog.h"

#include <QSqlError>
#include <optional>

namespace zarkel {

namespace {

// Each flag guards its own pass only: a read-back may start while a posting is under way, and the
// reverse.
bool g_posting = false;
bool g_readingBack = false;

// Raises a flag for the life of a scope, so that each return and each exception out of a pass
// lowers it again. It clears the flag instead of restoring an earlier value, so it must be made
// only after the flag was tested as false.
struct Flag {
    explicit Flag(bool &f) : m_f(f) { m_f = true; }
    ~Flag() { m_f = false; }
    bool &m_f;
};

// For trouble with a single row on the server's side: the callers log it, count the row as failed
// and go on with the next.
void logServerError(Program &p, const std::exception &e)
{
    p.addlog(QStringLiteral("Can not send to remote SMS server - ") + describe(e), true);
}

} // namespace

QString StoredServerURL(Program &p)
{
    // Trimmed before the test, so an option that holds only blanks counts as empty and the
    // per-user address is used.
    const QString workstation =
        p.db().loadvalue(clsThisClass::OptionsSection(), QStringLiteral("ServerURL")).trimmed();
    if (!workstation.isEmpty())
        return workstation;
    return p.utils().GetSetting(p.Name(), QStringLiteral("Zarkel"),
                                QStringLiteral("ZarkelServerURL"), {});
}

void SaveServerURL(Program &p, const QString &address)
{
    p.db().SaveValue(clsThisClass::OptionsSection(), QStringLiteral("ServerURL"),
                     address.trimmed());
    // Written only when there is something to blank, so that a user without an older entry does
    // not gain an empty one.
    if (!p.utils()
             .GetSetting(p.Name(), QStringLiteral("Zarkel"), QStringLiteral("ZarkelServerURL"), {})
             .isEmpty())
        p.utils().SaveSetting(p.Name(), QStringLiteral("Zarkel"), QStringLiteral("ZarkelServerURL"),
                              QString());
}

void ApplyServerURL(const QString &address)
{
    clsThisClass &m = module();
    // CheckServer takes no argument, so the address must be in the module before the call. Callers
    // read the outcome from SMSServerConnected.
    m.ServerURL = address;
    m.CheckServer();
}

PostResult PostUnpostedMessages(const std::function<void()> &applyUrl)
{
    PostResult result;
    // Not while queued copies wait on the server connection for their host
    // transaction: posting's own transactions would end theirs.
    if (g_posting || ServerCopiesPending()) {
        result.skipped = true;
        return result;
    }
    Flag posting(g_posting);
    clsThisClass &m = module();
    Program &p = m.Program_();

    RecordSet rs;
    try {
        // Zero and null both mean unposted. A row whose commit fails is set back to 0 below, which
        // brings it into the next pass.
        p.db().opentablesql(rs, QStringLiteral("select * from Zarkel.SMSLog where SMSServerRecID "
                                               "= 0 or SMSServerRecID is null order by ID"));
        result.selected = rs.recordCount();
    } catch (const std::exception &) {
        result.error = true;
        m.CheckServer();
        try {
            p.db().Connect();
        } catch (const std::exception &) {
        }
        return result;
    }
    // With nothing to post the server is not contacted and connected stays false, so a caller has
    // to look at selected before it reads that as a lost server.
    if (rs.eof())
        return result;

    // An exception from applying the address does not decide anything: the module's connection
    // state, tested next, does.
    try {
        if (applyUrl)
            applyUrl();
        else
            ApplyServerURL(StoredServerURL(p));
    } catch (const std::exception &) {
    }
    result.connected = m.SMSServerConnected && !m.ServerURL.isEmpty();
    if (!result.connected) {
        result.failed = result.selected;
        return result;
    }

    QSqlDatabase con = m.ConSMSServer();
    // Prepared once for the pass, so that it outlives each row's transaction.
    std::optional<central::ServerSMSLog> serverLog;
    for (; !rs.eof(); rs.moveNext()) {
        qint32 number = 0;
        try {
            // Taken before the row's own transaction opens. A row that fails after this asks for a
            // new number in the next pass.
            number = central::NextMessageNumber(con);
        } catch (const std::exception &e) {
            logServerError(p, e);
            ++result.failed;
            continue;
        }
        // The server copy and the local mark stand or fall together: the copy
        // is committed only after the local row is saved as posted.
        try {
            // Made inside the try at the first row that gets a number. If preparing throws, only
            // that row fails and the next row tries again.
            if (!serverLog)
                serverLog.emplace(con);
            // Qt reports this failure by its return value; thrown as an Error, it takes the same
            // rollback and count as a failed insert.
            if (!con.transaction())
                throw Error(con.lastError().text().trimmed());
            FieldValues values;
            // A row this workstation has sent already goes to the server as sent,
            // so that the server's phone does not send it a second time.
            const bool sentHere = !rs.isNull(QStringLiteral("SentDATE"));
            for (const QString &c : central::ServerSMSLog::insertColumns()) {
                const bool sentState = c == QLatin1String("SentDATE") ||
                                       c == QLatin1String("SentTIME") ||
                                       c == QLatin1String("SendRemarks");
                // The number is appended below, since the local row still holds 0 or null. An
                // unsent row also leaves its remark behind, so a local "not able to send" does not
                // reach the server.
                if (c == QLatin1String("SMSServerRecID") || c == QLatin1String("Corrected") ||
                    (sentState && !sentHere))
                    continue;
                values.append({c, rs.value(c)});
            }
            values.append({QStringLiteral("SMSServerRecID"), number});
            serverLog->add(values);
        } catch (const std::exception &e) {
            con.rollback();
            logServerError(p, e);
            ++result.failed;
            continue;
        }
        try {
            rs.setField(QStringLiteral("SMSServerRecID"), number);
            rs.update();
        } catch (const std::exception &e) {
            // The local database is in trouble: drop the copy and end the pass.
            con.rollback();
            p.addlog(QStringLiteral("Error posting SMS - ") + describe(e), true);
            result.error = true;
            // Replaces the running count, so that the row in hand, the rows not reached and
            // earlier failures are all in it: 10 selected and 4 posted gives 6.
            result.failed = result.selected - result.posted;
            try {
                p.db().Connect();
            } catch (const std::exception &) {
            }
            return result;
        }
        if (!con.commit()) {
            logServerError(p, Error(con.lastError().text().trimmed()));
            ++result.failed;
            try {
                // The local row already carries the number. Back at 0 it counts as unposted again,
                // and read-back does not look for a server row that was not committed.
                rs.setField(QStringLiteral("SMSServerRecID"), 0);
                rs.update();
            } catch (const std::exception &) {
            }
            continue;
        }
        ++result.posted;
    }
    rs.close();
    return result;
}

QString ReadBackSelectionQuery()
{
    // In SQL a null number does not satisfy "<> 0", so unposted rows drop out either way. The
    // quoted remark must stay the same text as smslog::remarkFailed().
    return QStringLiteral("select * from Zarkel.SMSLog where SentDATE is null and SMSServerRecID "
                          "<> 0 and (SendRemarks is null or SendRemarks = '' or SendRemarks = "
                          "'not able to send') order by ID");
}

ReadBackResult ReadBackSentState()
{
    ReadBackResult result;
    if (g_readingBack || ServerCopiesPending()) {
        result.skipped = true;
        return result;
    }
    Flag reading(g_readingBack);
    clsThisClass &m = module();
    if (m.ServerURL.isEmpty())
        return result;
    Program &p = m.Program_();
    try {
        RecordSet rs;
        p.db().opentablesql(rs, ReadBackSelectionQuery());
        result.selected = rs.recordCount();
        // The server is checked only when there are rows to look up. With none, the pass still
        // goes on to the replies, and connected stays false.
        if (!rs.eof()) {
            m.CheckServer();
            if (!m.SMSServerConnected) {
                p.addlog(QStringLiteral("Cannot connect to remote server."));
                return result;
            }
            result.connected = true;
        }
        QSqlDatabase con = m.ConSMSServer();
        for (; !rs.eof(); rs.moveNext()) {
            const qint32 recId =
                qint32(settings::leadingNumericValue(rs.field(QStringLiteral("SMSServerRecID"))));
            if (recId == 0)
                continue;
            const auto server = central::FindByServerRecID(con, recId);
            if (!server) {
                p.addlog(QStringLiteral("Rec not found in SMS Server. ServerSMSID ") +
                             QString::number(recId),
                         true);
                // This remark is not among those the selection accepts, so the row is not looked
                // up again.
                rs.setField(QStringLiteral("SendRemarks"), smslog::remarkNotOnServer());
                rs.update();
                ++result.notFound;
                continue;
            }
            if (!server->SentDATE.isNull()) {
                rs.setField(QStringLiteral("SentDATE"), server->SentDATE);
                rs.setField(QStringLiteral("SentTIME"), server->SentTIME);
                ++result.sent;
            }
            // Copied whether or not the server has sent the message. A null becomes an empty
            // string, which the selection also accepts, so an unsent row stays in read-back.
            rs.setField(QStringLiteral("SendRemarks"), server->SendRemarks.isNull()
                                                           ? QStringLiteral("")
                                                           : server->SendRemarks.toString());
            rs.update();
            ++result.updated;
        }
        rs.close();
    } catch (const std::exception &e) {
        result.error = true;
        // Logging and reconnecting can throw as well; trapped here, they leave the caller with a
        // result. The replies are not read after such an error.
        try {
            p.addlog(QStringLiteral("Error reading the sent state from the SMS server - ") +
                     describe(e));
            p.db().Disconnect();
            p.db().Connect();
            m.CheckServer();
        } catch (const std::exception &) {
        }
        return result;
    }
    // The doctors' replies to this workstation's notices, read on the server:
    // the sent state above is saved whatever becomes of them.
    try {
        result.replies = replies::ReadBackLinks();
    } catch (const std::exception &e) {
        result.repliesError = true;
        try {
            p.addlog(QStringLiteral("The replies to notices could not be read back from the SMS "
                                    "server: ") +
                         describe(e),
                     true);
        } catch (const std::exception &) {
        }
    }
    return result;
}

} // namespace zarkel
