#include "queue/dispatch.h"

#include "queue/claim.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "db/schema.h"
#include "modem/pdu.h"
#include "queue/hooks.h"
#include "queue/modemlink.h"
#include "queue/readerreports.h"
#include "queue/smslog.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSysInfo>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <random>

namespace zarkel {

namespace {

std::mt19937 &generator()
{
    static std::mt19937 gen{std::random_device{}()};
    return gen;
}

} // namespace

int RandomInRange(int low, int high)
{
    std::uniform_int_distribution<int> d(low, high);
    return d(generator());
}

namespace dispatch {

namespace {

const QString kServiceNumber = QStringLiteral("2870");
const QString kShortNumber = QStringLiteral("222");
std::chrono::milliseconds g_partPause{3000};

bool isServiceNumber(const QString &n)
{
    return n == kServiceNumber || n == kShortNumber;
}

} // namespace

QString NormaliseNumber(const QString &number)
{
    QString n = number;
    if (n.startsWith(QLatin1Char('0')))
        n.remove(0, 1);
    if (n.startsWith(QLatin1String("63")))
        n.prepend(QLatin1Char('+'));
    else if (!n.startsWith(QLatin1String("+63")) && n.size() > 4)
        n.prepend(QLatin1String("+63"));
    return n;
}

QString NetworkPrefix(const QString &normalised)
{
    return normalised.mid(3, 3);
}

bool occursIn(const QString &needle, const QString &haystack)
{
    if (haystack.isEmpty())
        return false;
    return haystack.contains(needle, Qt::CaseSensitive);
}

bool MayBeSent(const QString &normalised, const QString &companyTPX, bool allowAllProviders,
               const QString &useOnlyNumbersStartWith, const QString &companyAllowAllNumbers)
{
    return occursIn(NetworkPrefix(normalised), useOnlyNumbersStartWith) ||
           isServiceNumber(normalised) || allowAllProviders ||
           occursIn(companyTPX, companyAllowAllNumbers);
}

QString BuildText(const QString &smsText, const QString &messageType, const QString &fromUserId,
                  const QString &fromSubscriberNum, const QString &companyName,
                  const QString &normalised)
{
    QString text = smsText;
    if (!isServiceNumber(normalised)) {
        if (messageType == QLatin1String("Composed"))
            text = QStringLiteral("fr:") + fromUserId + QStringLiteral("(") + fromSubscriberNum +
                   QStringLiteral(")") + QStringLiteral("-") + text + QStringLiteral(".fr:") +
                   companyName;
        else
            text += QStringLiteral(".by:KORVAN");
    }
    if (text.isEmpty())
        text = QStringLiteral(" ");
    return text;
}

int TotalParts(const QString &text, qint16 usePdu, bool ucs2)
{
    const MessageParts cut = cutMessage(text, usePdu, ucs2);
    return cut.concatenated ? int(cut.parts.size()) : 0;
}

QStringList CutParts(const QString &text, qint16 usePdu, bool ucs2)
{
    return cutMessage(text, usePdu, ucs2).parts;
}

void SetReference(PDU &pdu, qint64 rowId)
{
    // 255 x 255 pairs, walked in ID order: the low octet changes from one row
    // to the next. Octets from 1 keep the pair clear of 0, which some phones
    // read as "no reference".
    const qint64 v = ((rowId - 1) % 65025 + 65025) % 65025;
    pdu.msgRef = qint16(v / 255 + 1);
    pdu.msgRef2 = qint16(v % 255 + 1);
    if (pdu.MsgUCS2) {
        // A UCS-2 message carries an 8-bit reference, (msgRef * 16 + msgRef2)
        // mod 256: the pair is set so that it is the row ID mod 256.
        const qint64 r = ((rowId % 256) + 256) % 256;
        pdu.msgRef = qint16(r / 16);
        pdu.msgRef2 = qint16(r % 16);
    }
}

QString SelectionCondition(Resend what)
{
    // Every kind picks only unsent rows with a number; the age rule applies
    // to failed rows, to rows of unknown outcome and to rows with empty
    // remarks.
    const QString unsent =
        QStringLiteral("SentDATE is null and trim(coalesce(ToNumber, '')) <> '' and ");
    switch (what) {
    case Resend::Failed:
        return unsent + QStringLiteral("SendRemarks like 'not able to send%' "
                                       "and CreateDATE >= ? and CreateDATE < ?");
    case Resend::NotKnown:
        return unsent + QStringLiteral("SendRemarks like 'outcome not known%' "
                                       "and CreateDATE >= ? and CreateDATE < ?");
    case Resend::None:
        break;
    }
    return unsent + QStringLiteral("(SendRemarks is null or "
                                   "(SendRemarks = '' and CreateDATE >= ? and CreateDATE < ?))");
}

QVariantList SelectionParams(const QDate &today)
{
    // Created yesterday or today: [yesterday 00:00, tomorrow 00:00).
    return {QDateTime(today.addDays(-1), QTime(0, 0)), QDateTime(today.addDays(1), QTime(0, 0))};
}

namespace {
std::chrono::seconds g_lease{120};
std::chrono::milliseconds g_retryBudget{30000};
std::chrono::milliseconds g_retryInterval{1000};
std::function<void(const Progress &)> g_progress;
} // namespace

void setClaimLease(std::chrono::seconds lease)
{
    g_lease = lease;
}
std::chrono::seconds claimLease()
{
    return g_lease;
}
void setRecordRetry(std::chrono::milliseconds budget, std::chrono::milliseconds interval)
{
    g_retryBudget = budget;
    g_retryInterval = interval;
}

void setTextModePartPause(std::chrono::milliseconds pause)
{
    g_partPause = pause;
}
std::chrono::milliseconds textModePartPause()
{
    return g_partPause;
}

void setProgressListener(std::function<void(const Progress &)> listener)
{
    g_progress = std::move(listener);
}

} // namespace dispatch

namespace {

bool g_dispatchRunning = false;
bool g_stopRequested = false;
QPointer<QEventLoop> g_pause;

// A failure of the database under the pass (as opposed to the modem's).
class DatabaseError : public Error {
public:
    using Error::Error;
};

// Outcomes the database did not take, in this process (a copy is kept in
// the workstation's settings store for the sender's next process).
QList<claim::KeptOutcome> g_kept;

struct RunningFlag {
    explicit RunningFlag(bool &flag) : m_flag(flag) { m_flag = true; }
    ~RunningFlag() { m_flag = false; }
    bool &m_flag;
};

// Waits in the event loop; StopDispatch ends a pause between parts at once.
void waitFor(std::chrono::milliseconds ms, bool stoppable)
{
    if (stoppable && g_stopRequested)
        return; // asked while the part was on its way
    QEventLoop loop;
    if (stoppable)
        g_pause = &loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    if (stoppable)
        g_pause = nullptr;
}

// A statement of the pass; any failure is a DatabaseError.
template <typename F> auto onQueue(F &&f)
{
    try {
        return f();
    } catch (const DatabaseError &) {
        throw;
    } catch (const std::exception &e) {
        throw DatabaseError(describe(e));
    }
}

void keep(Program &p, const QString &me, const claim::KeptOutcome &k)
{
    g_kept.append(k);
    try {
        QList<claim::KeptOutcome> stored = claim::loadKept(p, me);
        stored.append(k);
        claim::saveKept(p, me, stored);
    } catch (const std::exception &e) {
        p.addlog(QStringLiteral("The outcomes not written yet could not be kept on this "
                                "workstation: ") +
                     describe(e),
                 true);
    }
}

// Writes the outcome of a message the phone has seen. The database may be
// away for a moment (a restart): it is tried again, reconnecting, within
// the budget; after that the outcome is kept for the next pass. Either way
// a database that failed ends the pass. True when the claim still held (the
// row took the outcome), false when another sender had taken the row.
bool record(claim::Claims &claims, const claim::Claims::Statement &s,
            const claim::KeptOutcome &outcome)
{
    Program &p = module().Program_();
    QElapsedTimer spent;
    spent.start();
    QString firstError;
    bool held = false;
    for (;;) {
        try {
            held = claims.changed(s);
            break;
        } catch (const std::exception &e) {
            if (firstError.isEmpty())
                firstError = describe(e);
            if (spent.elapsed() >= dispatch::recordRetryBudget().count()) {
                keep(p, claims.me(), outcome);
                throw DatabaseError(
                    QStringLiteral("Message ID %1 reached the modem, but its row could not be "
                                   "updated: %2")
                        .arg(outcome.id)
                        .arg(describe(e)));
            }
        }
        waitFor(dispatch::recordRetryInterval(), false);
        ReconnectDatabase();
    }
    if (!firstError.isEmpty())
        throw DatabaseError(QStringLiteral("The database failed while message ID %1 was sent "
                                           "(%2); its outcome is written, and the pass ends.")
                                .arg(outcome.id)
                                .arg(firstError));
    return held;
}

// Outcomes of earlier passes that the database did not take: first of all.
// Each is fenced by the token its row had then: one whose row another
// sender has taken meanwhile changes nothing, and says so.
void flushKept(claim::Claims &claims)
{
    Program &p = module().Program_();
    QList<claim::KeptOutcome> all = claim::loadKept(p, claims.me());
    for (const claim::KeptOutcome &k : std::as_const(g_kept)) {
        const bool known = std::any_of(all.begin(), all.end(), [&](const auto &a) {
            return a.id == k.id && a.token == k.token && a.kind == k.kind &&
                   a.partsSent == k.partsSent;
        });
        if (!known)
            all.append(k);
    }
    while (!all.isEmpty()) {
        const claim::KeptOutcome k = all.first();
        const bool held = onQueue([&] { return claims.changed(claim::keptStatement(claims, k)); });
        if (held)
            p.addlog(QStringLiteral("The outcome of message ID %1 is written now.").arg(k.id));
        else
            p.addlog(QStringLiteral("The outcome of message ID %1 was not written: another "
                                    "sender has taken its row meanwhile.")
                         .arg(k.id),
                     true);
        all.removeFirst();
        g_kept.removeIf([&](const auto &g) { return g.id == k.id && g.token == k.token; });
        claim::saveKept(p, claims.me(), all);
    }
    g_kept.clear();
}

// The claim and progress columns: a database that has not been converted
// gets them on first use, so an upgraded sender works on it at once.
void ensureColumns()
{
    RecordSet rs;
    HostDatabase &db = module().Program_().db();
    QStringList cols;
    for (const auto &c : schema::dispatchColumns())
        cols << c.first;
    bool ok = false;
    try {
        ok = db.opentablesql(rs, QStringLiteral("select %1 from Zarkel.SMSLog where 1 = 0")
                                     .arg(cols.join(QStringLiteral(", "))));
    } catch (const std::exception &) {
    }
    if (ok)
        return;
    try {
        for (const auto &[field, type] : schema::dispatchColumns())
            db.addfield(QStringLiteral("Zarkel.SMSLog"), field, type);
    } catch (const std::exception &e) {
        throw DatabaseError(describe(e));
    }
    module().Program_().addlog(
        QStringLiteral("Zarkel.SMSLog has its claim and progress columns now."));
}

// Keeps the modem's port open for the pass (one wake-up, not one per
// message), and the options the connection reads, read once.
struct PortHold {
    explicit PortHold(ModemConnection &c) : m_c(c)
    {
        m_c.holdPortOpen(true);
        ModemConnection::keepOptions(true);
    }
    ~PortHold()
    {
        m_c.setCommitGuard({});
        ModemConnection::keepOptions(false);
        m_c.holdPortOpen(false);
    }
    ModemConnection &m_c;
};

// Whether the port itself failed the part (not opened, in use, lost, the
// modem silent): the phone never had the text, and the rows wait.
bool portTrouble(const ModemConnection &modem)
{
    return modem.modemSilent() || modem.lastOutcome() == ModemConnection::Outcome::NotSent ||
           modem.lastOutcome() == ModemConnection::Outcome::PortLost || !modem.isOpen();
}

} // namespace

namespace dispatch {
std::chrono::milliseconds recordRetryBudget()
{
    return g_retryBudget;
}
std::chrono::milliseconds recordRetryInterval()
{
    return g_retryInterval;
}
int unrecordedOutcomes()
{
    return int(g_kept.size());
}

void forgetUnrecordedOutcomes()
{
    g_kept.clear();
}
} // namespace dispatch

void ReconnectDatabase()
{
    try {
        module().Program_().db().Connect();
    } catch (const std::exception &) {
    }
}

bool DatabaseReachable()
{
    try {
        RecordSet rs;
        return module().Program_().db().opentablesql(
            rs, QStringLiteral("select ID from Zarkel.SMSLog where 1 = 0"));
    } catch (const std::exception &) {
        return false;
    }
}

std::optional<bool> SenderRunning(const QString &device)
{
    return claim::SenderLock::heldOnThisMachine(device);
}

namespace {

// The modem's device path as configured ("/dev/ttyUSB0"), else its port.
QString senderDevice(const ModemConnection &modem, const QString &modemPort)
{
    try {
        return modem.devicePath();
    } catch (const std::exception &) {
        return QStringLiteral("port ") + modemPort;
    }
}

QString withHost(const QString &device)
{
    return QSysInfo::machineHostName() + QLatin1Char(':') + device;
}

} // namespace

QString SenderHostDevice(const ModemConnection &modem, const QString &modemPort)
{
    return withHost(senderDevice(modem, modemPort));
}

QString SenderHostDevice()
{
    return SenderHostDevice(modemLink(), module().ModemPort);
}

QString SenderIdentity()
{
    return claim::identity(SenderHostDevice(), claim::instanceId());
}

bool DispatchRunning()
{
    return g_dispatchRunning;
}

void StopDispatch()
{
    if (!g_dispatchRunning)
        return;
    g_stopRequested = true;
    if (g_pause)
        g_pause->quit();
}

bool SendPart(const QString &number, const QString &part)
{
    QString n = number;
    QString text = part;
    return modemLink().SendSMS(n, text);
}

DispatchResult SendQueuedMessages(bool AllowAllProviders, bool ResendFailed)
{
    return SendQueuedMessages(AllowAllProviders,
                              ResendFailed ? dispatch::Resend::Failed : dispatch::Resend::None);
}

DispatchResult SendQueuedMessages(bool AllowAllProviders, dispatch::Resend what)
{
    DispatchResult result;
    if (g_dispatchRunning) {
        result.skipped = true;
        result.reason = QStringLiteral("a pass of this process is running");
        return result;
    }
    RunningFlag running(g_dispatchRunning);
    g_stopRequested = false;
    Program *host = nullptr;
    try {
        clsThisClass &m = module();
        Program &p = m.Program_();
        host = &p;
        // One sender per modem and instance: the lock names the device itself
        // (two names, links, of one modem are one).
        const QString device = senderDevice(modemLink(), m.ModemPort);
        const QString hostDevice = withHost(device);
        const claim::SenderLock lock(device);
        if (lock.busyWith()) {
            result.skipped = true;
            result.reason = QStringLiteral("another sender (process %1) is using this modem (%2)")
                                .arg(lock.busyWith() > 0 ? QString::number(lock.busyWith())
                                                         : QStringLiteral("unknown"))
                                .arg(hostDevice);
            p.addlog(QStringLiteral("Dispatch skipped: ") + result.reason + QLatin1Char('.'), true);
            return result;
        }
        // Without the lock nothing shows that no other process of this
        // instance is sending: the sender names itself by this run alone.
        QString instanceProblem;
        const QString me = claim::identity(
            hostDevice, lock.held() ? claim::instanceId(&instanceProblem) : claim::runInstance());
        if (!lock.problem().isEmpty() || !instanceProblem.isEmpty())
            p.addlog(QStringLiteral("The sender lock is not used: %1. This sender goes on "
                                    "without it and cannot take back the claims of an earlier "
                                    "run at once.")
                         .arg(lock.problem().isEmpty() ? instanceProblem : lock.problem()),
                     true);
        claim::Claims claims(p.db(), p.utils(), me, dispatch::claimLease());
        ensureColumns();
        flushKept(claims);

        const QVariantList age = dispatch::SelectionParams(p.utils().now().date());
        const QString selection = dispatch::SelectionCondition(what);
        int waiting = 0;
        {
            RecordSet rs;
            if (onQueue([&] {
                    return p.db().opentablesql(
                        rs,
                        QStringLiteral("select count(*) as n from Zarkel.SMSLog where ") +
                            selection,
                        age);
                }) &&
                !rs.eof())
                waiting = rs.value(QStringLiteral("n")).toInt();
        }

        const bool ucs2 = ModemConnection::ucs2Allowed();
        ModemConnection &modem = modemLink();
        const PortHold hold(modem);
        int message = 0;
        // The next row is claimed while the phone works on the last part of
        // the one in hand, so that its round trip to the database falls in
        // the wait for the network. A row claimed ahead that the pass does
        // not reach is released at its end.
        std::unique_ptr<RecordSet> ahead;
        QTimer claimAhead;
        claimAhead.setSingleShot(true);
        QObject::connect(&claimAhead, &QTimer::timeout, [&] {
            if (g_stopRequested || ahead)
                return;
            auto next = std::make_unique<RecordSet>();
            try {
                if (claims.next(*next, selection, age))
                    ahead = std::move(next);
            } catch (const std::exception &) {
                // The database is away: the pass's own statements say so.
            }
        });
        struct ReleaseAhead {
            claim::Claims &claims;
            std::unique_ptr<RecordSet> &ahead;
            ~ReleaseAhead()
            {
                if (!ahead)
                    return;
                try {
                    claims.release(ahead->value(QStringLiteral("ID")));
                } catch (const std::exception &) {
                    // Its lease runs out; this sender's next pass takes it back.
                }
            }
        } releaseAhead{claims, ahead};
        while (!g_stopRequested) {
            RecordSet row;
            if (ahead) {
                row = std::move(*ahead);
                ahead.reset();
            } else if (!onQueue([&] { return claims.next(row, selection, age); })) {
                break;
            }
            ++message;
            const QVariant id = row.value(QStringLiteral("ID"));
            const claim::Keeper keeper(claims, id);
            const int done =
                int(std::max<qint64>(0, row.value(QStringLiteral("PartsSent")).toLongLong()));
            QString refsText = row.field(QStringLiteral("PartRefs"));
            const QString to = dispatch::NormaliseNumber(row.field(QStringLiteral("ToNumber")));

            // A part its last sender handed to the phone without an answer
            // recorded: the phone may have sent it. It does not go again.
            if (!row.isNull(QStringLiteral("PartInFlight")) &&
                row.value(QStringLiteral("PartInFlight")).toLongLong() > done) {
                p.addlog(QStringLiteral("Message ID %1: part %2 was with the phone when its "
                                        "sender stopped; its outcome is not known, and it is "
                                        "not sent again.")
                             .arg(id.toString(), row.field(QStringLiteral("PartInFlight"))),
                         true);
                if (onQueue([&] { return claims.notKnown(id, done, refsText); })) {
                    ++result.notKnown;
                    hooks::rowOutcome(hooks::Event::NotKnown, row, to);
                }
                continue;
            }

            if (!dispatch::MayBeSent(to, row.field(QStringLiteral("CompanyTPX")), AllowAllProviders,
                                     m.UseOnlyNumbersStartWith, m.CompanyAllowAllNumbers)) {
                p.addlog(smslog::remarkNotSupported(), true);
                onQueue([&] { return claims.notSupported(id, smslog::remarkNotSupported()); });
                ++result.notSupported;
                continue;
            }
            const QString text = dispatch::BuildText(
                row.field(QStringLiteral("SMSText")), row.field(QStringLiteral("MessageTypeTPX")),
                row.field(QStringLiteral("FromUserID")),
                row.field(QStringLiteral("FromSubscriberNum")), p.CompanyName(), to);

            const MessageParts cut = cutMessage(text, m.UsePDU, ucs2);
            if (QString lacking; !ucs2 && gsmLacks(text, &lacking))
                p.addlog(QStringLiteral("Row %1: UseUCS2 is 0, so %2 go as \"?\".")
                             .arg(id.toString(), lacking),
                         true);
            PDU &pdu = m.pdu();
            const QStringList &parts = cut.parts;
            const int from = std::min<int>(done, int(parts.size()));
            QStringList refs = refsText.split(QLatin1Char(','), Qt::SkipEmptyParts);
            pdu.TotalMsgs = cut.concatenated ? qint16(parts.size()) : qint16(0);
            pdu.MsgUCS2 = cut.ucs2;
            pdu.MsgNum = qint16(from);
            dispatch::SetReference(pdu, id.toLongLong());
            p.addlog(QStringLiteral("MsgRef: ") + QString::number(pdu.reference(pdu.MsgUCS2)) +
                     QStringLiteral(". TotalMsgs:") + QString::number(pdu.TotalMsgs));
            if (from > 0)
                p.addlog(QStringLiteral("Message ID %1 goes on after part %2 of %3.")
                             .arg(id.toString())
                             .arg(from)
                             .arg(parts.size()));

            enum class End { Sent, Failed, Left, Lost, NotKnown, PortTrouble } end = End::Sent;
            bool marked = false; // the outcome's write held: the row is this sender's
            for (int k = from; k < parts.size(); ++k) {
                if (k > from && g_stopRequested) {
                    end = End::Left;
                    break;
                }
                const QString &part = parts[k];
                pdu.MsgNum = qint16(k + 1);
                p.addlog(QStringLiteral("Msg Part:") + part);
                p.addlog(QStringLiteral("Msg Num:") + QString::number(pdu.MsgNum));
                if (dispatch::g_progress)
                    dispatch::g_progress(
                        {id.toLongLong(), k + 1, int(parts.size()), message, waiting});
                // At the prompt, just before the text goes: the claim still
                // holds, and the row says that this part is with the phone.
                QString guardError;
                const bool lastPart = k + 1 == parts.size();
                modem.setCommitGuard([&claims, &id, k, &guardError, &claimAhead, lastPart] {
                    try {
                        const bool held = claims.partInFlight(id, k + 1);
                        if (held && lastPart)
                            claimAhead.start(0); // once the text is out
                        return held;
                    } catch (const std::exception &e) {
                        guardError = describe(e);
                        return false;
                    }
                });
                const bool accepted = SendPart(to, part);
                modem.setCommitGuard({});
                claimAhead.stop();
                if (!guardError.isEmpty())
                    throw DatabaseError(QStringLiteral("The database did not answer before part "
                                                       "%1 of message ID %2 went to the phone: "
                                                       "it did not go (%3).")
                                            .arg(k + 1)
                                            .arg(id.toString(), guardError));
                if (!accepted) {
                    switch (modem.lastSendEnd()) {
                    case ModemConnection::SendEnd::Withheld:
                        // The claim was gone at the prompt: the text did not go.
                        p.addlog(QStringLiteral("Message ID %1 is no longer this sender's (its "
                                                "claim ran out and another sender took it): "
                                                "this one leaves it.")
                                     .arg(id.toString()),
                                 true);
                        end = End::Lost;
                        break;
                    case ModemConnection::SendEnd::NotKnown:
                        end = End::NotKnown;
                        break;
                    case ModemConnection::SendEnd::NotTried:
                        end = portTrouble(modem) ? End::PortTrouble : End::Failed;
                        break;
                    default:
                        end = modem.modemSilent() ? End::PortTrouble : End::Failed;
                        break;
                    }
                    if (result.reason.isEmpty())
                        result.reason = modem.lastFailure();
                    break;
                }
                // Accepted: the one statement whose loss could send the part twice.
                refs << QString::number(modem.lastMessageReference());
                const QDateTime at = p.utils().now();
                const QString refList = refs.join(QLatin1Char(','));
                if (k + 1 == parts.size()) {
                    ++result.sent;
                    claim::KeptOutcome o{claim::KeptOutcome::Kind::Sent,
                                         id.toLongLong(),
                                         claims.token(),
                                         k + 1,
                                         refList,
                                         at,
                                         {}};
                    marked = record(claims, claims.sentStatement(id, at, k + 1, refList), o);
                    if (!marked)
                        p.addlog(QStringLiteral("Message ID %1 went to the phone, but another "
                                                "sender had taken its row over: the row is left "
                                                "as that sender wrote it.")
                                     .arg(id.toString()),
                                 true);
                    reports::partSent(id, to, pdu.MsgNum, int(parts.size()));
                    break;
                }
                claim::KeptOutcome o{claim::KeptOutcome::Kind::Progress,
                                     id.toLongLong(),
                                     claims.token(),
                                     k + 1,
                                     refList,
                                     at,
                                     {}};
                if (!record(claims, claims.progressStatement(id, k + 1, refList), o)) {
                    p.addlog(QStringLiteral("Message ID %1 was taken over by another sender "
                                            "after part %2; this one leaves it.")
                                 .arg(id.toString())
                                 .arg(k + 1),
                             true);
                    end = End::Lost;
                    break;
                }
                reports::partSent(id, to, pdu.MsgNum, int(parts.size()));
                if (m.UsePDU == 0)
                    waitFor(dispatch::textModePartPause(), true);
            }

            const int partsDone = int(refs.size());
            switch (end) {
            case End::Sent:
                if (marked)
                    hooks::rowOutcome(hooks::Event::Sent, row, to);
                break;
            case End::Failed: {
                const bool wasFailed =
                    row.field(QStringLiteral("SendRemarks")) == smslog::remarkFailed();
                const QString remark = wasFailed ? smslog::remarkRetried() : smslog::remarkFailed();
                ++result.failed;
                if (record(claims, claims.failedStatement(id, remark),
                           {claim::KeptOutcome::Kind::Failed,
                            id.toLongLong(),
                            claims.token(),
                            partsDone,
                            refs.join(QLatin1Char(',')),
                            {},
                            remark}))
                    hooks::rowOutcome(hooks::Event::Failed, row, to);
                break;
            }
            case End::NotKnown:
                ++result.notKnown;
                p.addlog(QStringLiteral("Message ID %1: the phone took part %2 but gave no "
                                        "answer (%3); its outcome is not known, and it is not "
                                        "sent again unless a person asks for it.")
                             .arg(id.toString())
                             .arg(partsDone + 1)
                             .arg(modem.lastFailure()),
                         true);
                if (record(claims,
                           claims.notKnownStatement(id, partsDone, refs.join(QLatin1Char(','))),
                           {claim::KeptOutcome::Kind::NotKnown,
                            id.toLongLong(),
                            claims.token(),
                            partsDone,
                            refs.join(QLatin1Char(',')),
                            {},
                            {}}))
                    hooks::rowOutcome(hooks::Event::NotKnown, row, to);
                break;
            case End::Left:
            case End::PortTrouble:
                onQueue([&] {
                    claims.release(id);
                    return true;
                });
                ++result.pending;
                break;
            case End::Lost:
                break; // said where it was found
            }
            if (end == End::PortTrouble ||
                (end == End::NotKnown &&
                 (modem.modemSilent() ||
                  modem.lastOutcome() == ModemConnection::Outcome::PortLost))) {
                // The rows not tried are not claimed: they wait as they are.
                result.modemSilent = modem.modemSilent();
                result.portTrouble = true;
                result.pending += std::max(0, waiting - message);
                if (result.modemSilent)
                    p.addlog(QStringLiteral("The modem does not answer: the pass ends, %1 "
                                            "message(s) wait for the next one.")
                                 .arg(result.pending),
                             true);
                else
                    p.addlog(QStringLiteral("The modem's port cannot be used (%1): the pass "
                                            "ends, %2 message(s) wait for the next one.")
                                 .arg(modem.lastFailure().isEmpty()
                                          ? QStringLiteral("no reason given")
                                          : modem.lastFailure())
                                 .arg(result.pending),
                             true);
                break;
            }
        }
        if (g_stopRequested && !result.portTrouble) {
            // The rows not reached yet stay as they are, for the next pass.
            result.pending += std::max(0, waiting - message);
            if (result.reason.isEmpty())
                result.reason = QStringLiteral("stopped before the end of the pass");
        }
    } catch (const std::exception &e) {
        result.error = true;
        // Errors of the host's other calls (an option read) count as the
        // database's when the queue no longer answers.
        result.databaseError =
            dynamic_cast<const DatabaseError *>(&e) != nullptr || (host && !DatabaseReachable());
        result.reason = describe(e);
        if (host) {
            try {
                host->addlog(QStringLiteral("Error on send messages."));
                host->addlog(describe(e));
            } catch (const std::exception &) {
            }
        }
        ReconnectDatabase();
    }
    return result;
}

} // namespace zarkel
