#include "queue/dispatch.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "db/schema.h"
#include "modem/pdu.h"
#include "queue/modemlink.h"
#include "queue/readerreports.h"
#include "queue/smslog.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <random>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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
}

QString SelectionCondition(bool resendFailed)
{
    // Both kinds pick only unsent rows; the age rule applies to failed rows
    // and to rows with empty remarks.
    return resendFailed
               ? QStringLiteral("SentDATE is null and SendRemarks like 'not able to send%' "
                                "and CreateDATE >= ? and CreateDATE < ?")
               : QStringLiteral("SentDATE is null and (SendRemarks is null or "
                                "(SendRemarks = '' and CreateDATE >= ? and CreateDATE < "
                                "?))");
}

QString SelectionQuery(bool resendFailed)
{
    return QStringLiteral("select * from Zarkel.SMSLog where ") + SelectionCondition(resendFailed) +
           QStringLiteral(" order by ID");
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

// A statement whose outcome the database has not taken yet.
struct Unrecorded {
    QString sql;
    QVariantList params;
    QVariant id;
};
QList<Unrecorded> g_unrecorded;

// Outcomes the database did not take are also kept in the workstation's
// own settings store, under the sender's identity, so that they outlive the
// process: a one-shot `zarkel dispatch` that ends while the database is
// away hands them to the next pass of the same sender, which writes them
// before it claims anything (a restarted sender takes its own claims back
// at once, so without them it would send those messages again).
QString unrecordedKey(const QString &identity)
{
    return QStringLiteral("UnrecordedOutcomes_") +
           QString::fromLatin1(
               QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha1).toHex());
}

void saveUnrecorded()
{
    Program &p = module().Program_();
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << qint32(g_unrecorded.size());
        for (const Unrecorded &u : g_unrecorded)
            out << u.sql << u.params << u.id;
    }
    try {
        p.utils().SaveSetting(p.Name(), QStringLiteral("Zarkel"), unrecordedKey(SenderIdentity()),
                              g_unrecorded.isEmpty() ? QString()
                                                     : QString::fromLatin1(bytes.toBase64()));
    } catch (const std::exception &e) {
        p.addlog(QStringLiteral("The outcomes not written yet could not be kept on this "
                                "workstation: ") +
                     describe(e),
                 true);
    }
}

void loadUnrecorded()
{
    Program &p = module().Program_();
    const QString text = p.utils().GetSetting(p.Name(), QStringLiteral("Zarkel"),
                                              unrecordedKey(SenderIdentity()), QString());
    if (text.isEmpty())
        return;
    QDataStream in(QByteArray::fromBase64(text.toLatin1()));
    in.setVersion(QDataStream::Qt_6_0);
    qint32 n = 0;
    in >> n;
    QList<Unrecorded> kept;
    for (qint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
        Unrecorded u;
        in >> u.sql >> u.params >> u.id;
        if (in.status() == QDataStream::Ok)
            kept.append(u);
    }
    // What this process holds already is the same list, read back.
    for (const Unrecorded &u : kept) {
        const bool known =
            std::any_of(g_unrecorded.begin(), g_unrecorded.end(),
                        [&](const auto &g) { return g.sql == u.sql && g.params == u.params; });
        if (!known)
            g_unrecorded.append(u);
    }
}

struct RunningFlag {
    explicit RunningFlag(bool &flag) : m_flag(flag) { m_flag = true; }
    ~RunningFlag() { m_flag = false; }
    bool &m_flag;
};

// Waits in the event loop; StopDispatch ends a pause between parts at once.
void waitFor(std::chrono::milliseconds ms, bool stoppable)
{
    QEventLoop loop;
    if (stoppable)
        g_pause = &loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    if (stoppable)
        g_pause = nullptr;
}

// Runs one statement on the queue; any failure is a DatabaseError.
void run(RecordSet &rs, const QString &sql, const QVariantList &params = {})
{
    HostDatabase &db = module().Program_().db();
    bool ok = false;
    try {
        ok = db.opentablesql(rs, sql, params);
    } catch (const std::exception &e) {
        throw DatabaseError(describe(e));
    }
    if (!ok) {
        const QString why = db.lastQueryError();
        throw DatabaseError(
            why.isEmpty() ? QStringLiteral("A statement on the queue failed (see the log).") : why);
    }
}

void run(const QString &sql, const QVariantList &params = {})
{
    RecordSet rs;
    run(rs, sql, params);
}

// Writes the outcome of a message the phone has seen. The database may be
// away for a moment (a restart): it is tried again, reconnecting, within
// the budget; after that the outcome is kept for the next pass. Either way
// a database that failed ends the pass.
// out receives what the statement returns; keep is what to write later
// when the budget runs out (default: the statement itself).
void record(const QString &sql, const QVariantList &params, const QVariant &id,
            RecordSet *out = nullptr, const Unrecorded *keep = nullptr)
{
    QElapsedTimer spent;
    spent.start();
    QString firstError;
    RecordSet local;
    for (;;) {
        try {
            run(out ? *out : local, sql, params);
            break;
        } catch (const DatabaseError &e) {
            if (firstError.isEmpty())
                firstError = e.description();
            if (spent.elapsed() >= dispatch::recordRetryBudget().count()) {
                g_unrecorded.append(keep ? *keep : Unrecorded{sql, params, id});
                saveUnrecorded();
                throw DatabaseError(
                    QStringLiteral("Message ID %1 reached the modem, but its row could not be "
                                   "updated: %2")
                        .arg(id.toString(), e.description()));
            }
        }
        waitFor(dispatch::recordRetryInterval(), false);
        ReconnectDatabase();
    }
    if (!firstError.isEmpty())
        throw DatabaseError(QStringLiteral("The database failed while message ID %1 was sent "
                                           "(%2); its outcome is written, and the pass ends.")
                                .arg(id.toString(), firstError));
}

// Outcomes of earlier passes that the database did not take: first of all.
void flushUnrecorded()
{
    loadUnrecorded();
    while (!g_unrecorded.isEmpty()) {
        const Unrecorded &u = g_unrecorded.first();
        run(u.sql, u.params);
        module().Program_().addlog(
            QStringLiteral("The outcome of message ID %1 is written now.").arg(u.id.toString()));
        g_unrecorded.removeFirst();
        saveUnrecorded();
    }
}

// Keeps a claim alive while its sender works on the row: a send may wait
// for the network longer than the lease (ModemSendTimeoutSecs), and a
// sender that is still alive must not lose its row to another meanwhile.
// The renewal runs in the event loop during the waits for the phone; a
// sender that dies stops renewing, and its claim runs out as before. Only a
// claim still held is renewed (a finished or released row has no lease).
class ClaimKeeper {
public:
    ClaimKeeper(const QVariant &id, const QString &me) : m_id(id), m_me(me)
    {
        const auto lease =
            std::chrono::duration_cast<std::chrono::milliseconds>(dispatch::claimLease());
        m_timer.setInterval(std::max<qint64>(250, lease.count() / 3));
        QObject::connect(&m_timer, &QTimer::timeout, [this] { renew(); });
        m_timer.start();
    }
    ~ClaimKeeper() { m_timer.stop(); }
    ClaimKeeper(const ClaimKeeper &) = delete;
    ClaimKeeper &operator=(const ClaimKeeper &) = delete;

private:
    void renew()
    {
        try {
            Program &p = module().Program_();
            RecordSet rs;
            p.db().opentablesql(
                rs,
                QStringLiteral("update Zarkel.SMSLog set ClaimUntil = ? where ID = ? "
                               "and ClaimedBy = ? and ClaimUntil is not null"),
                {p.utils().now().toUTC().addSecs(dispatch::claimLease().count()), m_id, m_me});
        } catch (const std::exception &) {
            // The database is away: the statements of the pass say so.
        }
    }
    QVariant m_id;
    QString m_me;
    QTimer m_timer;
};

// The claim and progress columns (upgrade to version 12): a database that
// has not been converted gets them on first use, so an upgraded sender
// works on it at once.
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

// The lease's end, on the host's clock in UTC (workstations keep time).
QDateTime leaseEnd(const QDateTime &now)
{
    return now.addSecs(dispatch::claimLease().count());
}

// One sender per modem on this machine at a time: a second process on the
// same modem would take this one's claims for its own (same identity). The
// lock is the kernel's (flock) on a file in /run/lock: it goes with the
// process that holds it, however that process ends, so a lock file left by
// a killed sender never blocks the next one (a process id written in a
// file would, once the system hands that id to another process). The file
// holds the holder's process id for the message of the one that stands aside.
// Locked by the device itself: two names (links) of one modem are one.
QString lockIdentity(const QString &me)
{
    const QString device = me.section(QLatin1Char(':'), 1);
    const QString real = QFileInfo(device).canonicalFilePath();
    return real.isEmpty() ? me : QSysInfo::machineHostName() + QLatin1Char(':') + real;
}

QString senderLockPath(const QString &identity)
{
    QString dir = QStringLiteral("/run/lock");
    if (!QFileInfo(dir).isWritable())
        dir = QDir::tempPath();
    QString name = identity;
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    return dir + QStringLiteral("/zarkel-sender-") + name + QStringLiteral(".lock");
}

class SenderLock {
public:
    explicit SenderLock(const QString &identity)
    {
        const QByteArray path = QFile::encodeName(senderLockPath(identity));
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd < 0) // another user's file: a lock still, without the id
            m_fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) {
            m_unavailable = true; // no place for the lock: go on without it
            return;
        }
        // A pass that is just ending (its modem gone, say) lets go within
        // moments: try for a while, waiting in the event loop.
        QElapsedTimer waited;
        waited.start();
        int rc = 0;
        while ((rc = ::flock(m_fd, LOCK_EX | LOCK_NB)) != 0 && errno == EWOULDBLOCK &&
               waited.elapsed() < 2000)
            waitFor(std::chrono::milliseconds(100), false);
        if (rc == 0) {
            const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
            if (::ftruncate(m_fd, 0) == 0)
                (void)!::pwrite(m_fd, pid.constData(), size_t(pid.size()), 0);
            return;
        }
        if (errno == EWOULDBLOCK) {
            char buf[32] = {};
            const ssize_t n = ::pread(m_fd, buf, sizeof buf - 1, 0);
            bool ok = false;
            const qint64 pid = n > 0 ? QByteArray(buf, int(n)).trimmed().toLongLong(&ok) : 0;
            m_busyWith = ok && pid > 0 ? pid : -1;
        } else {
            m_unavailable = true;
        }
        ::close(m_fd);
        m_fd = -1;
    }
    ~SenderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // lets go of the lock
    }
    SenderLock(const SenderLock &) = delete;
    SenderLock &operator=(const SenderLock &) = delete;
    // The process holding the lock (-1 when it cannot be told; 0: this one
    // holds it, or nobody could).
    qint64 busyWith() const { return m_busyWith; }
    bool unavailable() const { return m_unavailable; }

private:
    int m_fd = -1;
    qint64 m_busyWith = 0;
    bool m_unavailable = false;
};

// Keeps the modem's port open for the pass (one wake-up, not one per message).
struct PortHold {
    explicit PortHold(ModemConnection &c) : m_c(c) { m_c.holdPortOpen(true); }
    ~PortHold() { m_c.holdPortOpen(false); }
    ModemConnection &m_c;
};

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
    return int(g_unrecorded.size());
}

void forgetUnrecordedOutcomes()
{
    g_unrecorded.clear();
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

std::optional<bool> SenderRunning(const QString &identity)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(senderLockPath(lockIdentity(identity))).constData(), &st) != 0)
        return false; // no sender ever ran here (or the lock dir was emptied at boot)
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    // "1: FLOCK  ADVISORY  WRITE 4242 00:1a:1234 0 EOF": the file as
    // major:minor:inode, the numbers of the device in hex.
    const QByteArray file = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(quint64(st.st_ino));
    const QList<QByteArray> lines = locks.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 6 && f.at(1) == "FLOCK" && f.at(5) == file)
            return true;
    }
    return false;
}

QString SenderIdentity()
{
    ModemConnection &c = modemLink();
    QString device;
    try {
        device = c.devicePath();
    } catch (const std::exception &) {
        device = QStringLiteral("port ") + module().ModemPort;
    }
    return QSysInfo::machineHostName() + QLatin1Char(':') + device;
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
        const QString me = SenderIdentity();
        const SenderLock lock(lockIdentity(me));
        if (lock.busyWith()) {
            result.skipped = true;
            result.reason = QStringLiteral("another sender (process %1) is using this modem (%2)")
                                .arg(lock.busyWith() > 0 ? QString::number(lock.busyWith())
                                                         : QStringLiteral("unknown"))
                                .arg(me);
            p.addlog(QStringLiteral("Dispatch skipped: ") + result.reason + QLatin1Char('.'), true);
            return result;
        }
        flushUnrecorded();
        ensureColumns();

        const QVariantList age = dispatch::SelectionParams(p.utils().now().date());
        RecordSet rs;
        run(rs, dispatch::SelectionQuery(ResendFailed), age);
        QVariantList ids;
        for (; !rs.eof(); rs.moveNext())
            if (!rs.field(QStringLiteral("ToNumber")).trimmed().isEmpty())
                ids << rs.value(QStringLiteral("ID"));
        rs.close();

        const QString claimSql =
            QStringLiteral("update Zarkel.SMSLog set ClaimedBy = ?, ClaimUntil = ? where ID = ? "
                           "and ") +
            dispatch::SelectionCondition(ResendFailed) +
            QStringLiteral(" and (ClaimUntil is null or ClaimUntil < ? or ClaimedBy = ?) "
                           "returning *");
        const QString releaseSql = QStringLiteral(
            "update Zarkel.SMSLog set ClaimUntil = null where ID = ? and ClaimedBy = ?");

        const bool ucs2 = ModemConnection::ucs2Allowed();
        ModemConnection &modem = modemLink();
        const PortHold hold(modem);
        qsizetype index = 0;
        for (; index < ids.size() && !g_stopRequested; ++index) {
            const QVariant id = ids[index];
            const QDateTime now = p.utils().now().toUTC();
            RecordSet row;
            run(row, claimSql, QVariantList{me, leaseEnd(now), id} + age + QVariantList{now, me});
            if (row.eof())
                continue; // sent, changed or claimed by another sender meanwhile
            const ClaimKeeper keeper(id, me);

            const QString to = dispatch::NormaliseNumber(row.field(QStringLiteral("ToNumber")));
            if (!dispatch::MayBeSent(to, row.field(QStringLiteral("CompanyTPX")), AllowAllProviders,
                                     m.UseOnlyNumbersStartWith, m.CompanyAllowAllNumbers)) {
                p.addlog(smslog::remarkNotSupported(), true);
                run(QStringLiteral("update Zarkel.SMSLog set SendRemarks = ?, ClaimUntil = null "
                                   "where ID = ?"),
                    {smslog::remarkNotSupported(), id});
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
            const int done = int(std::clamp<qint64>(
                row.value(QStringLiteral("PartsSent")).toLongLong(), 0, parts.size()));
            QStringList refs =
                row.field(QStringLiteral("PartRefs")).split(QLatin1Char(','), Qt::SkipEmptyParts);
            pdu.TotalMsgs = cut.concatenated ? qint16(parts.size()) : qint16(0);
            pdu.MsgUCS2 = cut.ucs2;
            pdu.MsgNum = qint16(done);
            dispatch::SetReference(pdu, id.toLongLong());
            p.addlog(QStringLiteral("MsgRef: ") + QString::number(pdu.msgRef) +
                     QString::number(pdu.msgRef2) + QStringLiteral(". TotalMsgs:") +
                     QString::number(pdu.TotalMsgs));
            if (done > 0)
                p.addlog(QStringLiteral("Message ID %1 goes on after part %2 of %3.")
                             .arg(id.toString())
                             .arg(done)
                             .arg(parts.size()));

            enum class End { Sent, Failed, Left, Lost } end = End::Sent;
            for (int k = done; k < parts.size(); ++k) {
                if (k > done && g_stopRequested) {
                    end = End::Left;
                    break;
                }
                const QString &part = parts[k];
                pdu.MsgNum = qint16(k + 1);
                p.addlog(QStringLiteral("Msg Part:") + part);
                p.addlog(QStringLiteral("Msg Num:") + QString::number(pdu.MsgNum));
                if (!SendPart(to, part)) {
                    end = modem.modemSilent() ? End::Left : End::Failed;
                    if (result.reason.isEmpty())
                        result.reason = modem.lastFailure();
                    break;
                }
                // Accepted: the one statement whose loss could send the part twice.
                refs << QString::number(modem.lastMessageReference());
                const QDateTime at = p.utils().now();
                if (k + 1 == parts.size()) {
                    ++result.sent;
                    record(QStringLiteral("update Zarkel.SMSLog set SentDATE = ?, SentTIME = ?, "
                                          "SendRemarks = ?, PartsSent = ?, PartRefs = ?, "
                                          "ClaimedBy = ?, ClaimUntil = null where ID = ?"),
                           {smslog::dateColumn(at), smslog::timeColumn(at), smslog::remarkSent(),
                            k + 1, refs.join(QLatin1Char(',')), me, id},
                           id);
                    reports::partSent(id, to, pdu.MsgNum, int(parts.size()));
                    break;
                }
                // Progress and a renewed claim; no row back means another
                // sender took the message over (this one was away too long).
                // Kept for later (the claim may have run out by then): only
                // the progress, never going back.
                const Unrecorded progress{
                    QStringLiteral("update Zarkel.SMSLog set PartsSent = ?, PartRefs = ? where "
                                   "ID = ? and SentDATE is null and coalesce(PartsSent, 0) < ?"),
                    {k + 1, refs.join(QLatin1Char(',')), id, k + 1},
                    id};
                RecordSet kept;
                record(QStringLiteral("update Zarkel.SMSLog set PartsSent = ?, PartRefs = ?, "
                                      "ClaimUntil = ? where ID = ? and ClaimedBy = ? returning ID"),
                       {k + 1, refs.join(QLatin1Char(',')), leaseEnd(at.toUTC()), id, me}, id,
                       &kept, &progress);
                if (kept.eof()) {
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

            switch (end) {
            case End::Sent:
                break;
            case End::Failed: {
                const bool wasFailed =
                    row.field(QStringLiteral("SendRemarks")) == smslog::remarkFailed();
                ++result.failed;
                record(QStringLiteral("update Zarkel.SMSLog set SendRemarks = ?, ClaimUntil = "
                                      "null where ID = ?"),
                       {wasFailed ? smslog::remarkRetried() : smslog::remarkFailed(), id}, id);
                break;
            }
            case End::Left:
                run(releaseSql, {id, me});
                ++result.pending;
                break;
            case End::Lost:
                break;
            }
            if (end == End::Left && modem.modemSilent()) {
                result.modemSilent = true;
                result.pending += int(ids.size() - index - 1);
                p.addlog(QStringLiteral("The modem does not answer: the pass ends, %1 message(s) "
                                        "wait for the next one.")
                             .arg(result.pending),
                         true);
                break;
            }
        }
        if (g_stopRequested && !result.modemSilent) {
            // The rows not reached yet stay as they are, for the next pass.
            result.pending += int(ids.size() - index);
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
