/*
 * Settles which sender process may work on which queue row. SenderLock holds a file lock for one
 * modem device, and instanceId gives the sender a name that outlasts a restart while its file
 * remains. Claims marks a row with that name, a random token and a lease end; the later updates
 * require the same token, so a sender whose row was taken over changes nothing. Keeper renews the
 * lease while work goes on. Outcomes can also be kept as JSON in the settings and turned back into
 * the same guarded statements by keptStatement.
 */
#include "queue/claim.h"

#include "core/error.h"
#include "core/recordset.h"
#include "core/username.h"
#include "queue/smslog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zarkel::claim {

// Four random 32-bit words written as 32 hex digits. Claims uses the whole text as its token; the
// instance ids take the first eight digits.
QString newToken()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

// Orders the queue in Claims::next, lowest first. The subtype is tested before the type, so a
// composed message with subtype 'Admission' still ranks 0.
QString urgencySql()
{
    return QStringLiteral("(case when MessageSubTypeTPX = 'Admission' then 0 "
                          "when MessageTypeTPX = 'Composed' then 1 else 2 end)");
}

// --- the sender lock ---------------------------------------------------------------

namespace {

// Checks that the open file fd (at path) is a regular file of this user, and
// keeps it 0600; "" or why not.
QString checkOwn(int fd, const QString &path)
{
    struct stat st {};
    // Examines the open descriptor, not the path, so the answer holds for the very file that is
    // read or locked afterwards, even if the name is changed meanwhile.
    if (::fstat(fd, &st) != 0)
        return QStringLiteral("%1 cannot be examined").arg(path);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("%1 is not a regular file").arg(path);
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to %2, not to this user (%3)")
            .arg(path, userName(st.st_uid), userName(::geteuid()));
    // Failing to tighten the mode is not an error: the ownership test above has already passed.
    if ((st.st_mode & 0777) != 0600)
        (void)::fchmod(fd, 0600);
    return {};
}

// Waits in the event loop.
void pause(int ms)
{
    // Other timers and slots run during this wait, so the caller's objects can be called into
    // before it returns.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The instance id of dir: made once (written beside, then linked into
// place, so that two senders starting at once agree on it).
QString instanceOf(const QString &dir, QString *problem)
{
    const QString path = dir + QStringLiteral("/zarkel-instance");
    const QByteArray name = QFile::encodeName(path);
    // Two rounds are enough: the first reads the id or tries to create it, the second reads what
    // another sender created in between.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            const QString why = checkOwn(fd, path);
            char buf[16] = {};
            // Eight digits and a line end fit easily; -1 stands for a file that did not pass the
            // check and is not read.
            const ssize_t n = why.isEmpty() ? ::read(fd, buf, sizeof buf - 1) : -1;
            ::close(fd);
            const QByteArray id = n > 0 ? QByteArray(buf, int(n)).trimmed() : QByteArray();
            static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{8}$"));
            if (why.isEmpty() && hex.match(QString::fromLatin1(id)).hasMatch())
                return QString::fromLatin1(id);
            if (!why.isEmpty()) {
                *problem = why;
                return {};
            }
        } else if (errno != ENOENT) {
            *problem = QStringLiteral("%1 cannot be opened (%2)")
                           .arg(path, QString::fromLocal8Bit(::strerror(errno)));
            return {};
        }
        // Reached when the file is missing or holds no valid id. In the second case the link below
        // fails because the name exists, the next round ends the same way, and the caller gets the
        // message after the loop.
        const QString id = newToken().left(8);
        // The process number in the name keeps two senders from writing the same temporary file.
        const QByteArray temp =
            QFile::encodeName(path + QStringLiteral(".%1.new").arg(qint64(::getpid())));
        const int out =
            ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) {
            *problem = QStringLiteral("no instance id can be written in %1").arg(dir);
            return {};
        }
        const QByteArray line = id.toLatin1() + '\n';
        const bool written = ::write(out, line.constData(), size_t(line.size())) == line.size();
        ::close(out);
        // Linking after the complete write means no reader meets half an id. Unlike a rename, link
        // fails if the name already exists, so the first sender's id stands.
        const bool linked = written && ::link(temp.constData(), name.constData()) == 0;
        ::unlink(temp.constData());
        if (linked)
            return id;
        // Another sender made it first (or a broken one is there): read it.
    }
    *problem = QStringLiteral("%1 holds no instance id").arg(path);
    return {};
}

} // namespace

namespace {

// The places a sender keeps its lock, first choice first: the service's
// runtime directory, the user's, /run/lock, the temporary directory.
struct LockPlace {
    // Empty when the environment variable behind it is not set; usable is false then.
    QString dir;
    bool usable; // this process would keep its lock there
};

QList<LockPlace> lockPlaces()
{
    // The variable can list several directories separated by colons; the first is taken.
    const QString service =
        qEnvironmentVariable("RUNTIME_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    const QString user = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString runLock = QStringLiteral("/run/lock");
    // Unusable places stay in the list because heldOnThisMachine searches them too. The temporary
    // directory counts as usable in any case, so directory() finds a place.
    return {
        {service, !service.isEmpty() && QFileInfo(service).isDir()},
        {user, !user.isEmpty() && QFileInfo(user).isDir() && QFileInfo(user).isWritable()},
        {runLock, QFileInfo(runLock).isWritable()},
        {QDir::tempPath(), true},
    };
}

// The service's runtime directory (its unit's RuntimeDirectory=), as a
// process outside the service sees it.
const char kServiceRuntimeDir[] = "/run/zarkel";

} // namespace

// The answer depends on the process's environment: a service and a login session may get different
// directories, which is why heldOnThisMachine looks further than this one.
QString SenderLock::directory()
{
    for (const LockPlace &place : lockPlaces())
        if (place.usable)
            return place.dir;
    return QDir::tempPath();
}

QString SenderLock::path(const QString &device, const QString &dir)
{
    // Resolving links gives a device one lock file under its different names. A device that is not
    // present has no canonical path and keeps the name it was given.
    QString name = QFileInfo(device).canonicalFilePath();
    if (name.isEmpty())
        name = device;
    // Slashes and other special characters become underscores: "/dev/ttyUSB0" gives
    // "zarkel-sender-_dev_ttyUSB0.lock".
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    return dir + QStringLiteral("/zarkel-sender-") + name + QStringLiteral(".lock");
}

// Ends in one of three states: the lock is held and m_fd stays open; another process holds it and
// m_busyWith is set; or m_problem says what failed. In the last two m_fd is -1.
SenderLock::SenderLock(const QString &device)
{
    const QString path = SenderLock::path(device, directory());
    const QByteArray file = QFile::encodeName(path);
    // The file is opened without truncating it, since it may hold the process number of the
    // present holder.
    m_fd = ::open(file.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        m_problem = errno == ELOOP ? QStringLiteral("%1 is a symbolic link").arg(path)
                                   : QStringLiteral("%1 cannot be opened (%2)")
                                         .arg(path, QString::fromLocal8Bit(::strerror(errno)));
        return;
    }
    if (const QString why = checkOwn(m_fd, path); !why.isEmpty()) {
        m_problem = why;
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    // A pass that is just ending (its modem gone, say) lets go within
    // moments: try for a while, waiting in the event loop.
    QElapsedTimer waited;
    waited.start();
    int rc = 0;
    // LOCK_NB makes flock return at once, leaving the waiting to the event loop. Any error other
    // than a held lock ends the loop immediately.
    while ((rc = ::flock(m_fd, LOCK_EX | LOCK_NB)) != 0 && errno == EWOULDBLOCK &&
           waited.elapsed() < 2000)
        pause(100);
    if (rc == 0) {
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        // Written only once the lock is held, so a waiting process cannot overwrite the holder's
        // number. Emptying the file first keeps digits of a longer number from remaining. The
        // number merely informs others; the lock itself does the excluding.
        if (::ftruncate(m_fd, 0) == 0)
            (void)!::pwrite(m_fd, pid.constData(), size_t(pid.size()), 0);
        // The descriptor stays open on purpose: closing it would give up the lock.
        return;
    }
    if (errno == EWOULDBLOCK) {
        char buf[32] = {};
        const ssize_t n = ::pread(m_fd, buf, sizeof buf - 1, 0);
        bool ok = false;
        const qint64 pid = n > 0 ? QByteArray(buf, int(n)).trimmed().toLongLong(&ok) : 0;
        // -1 means that the lock is held but the holder's number could not be read, for instance
        // because it is not written yet.
        m_busyWith = ok && pid > 0 ? pid : -1;
    } else {
        m_problem = QStringLiteral("%1 cannot be locked").arg(path);
    }
    ::close(m_fd);
    m_fd = -1;
}

SenderLock::~SenderLock()
{
    // The file itself stays. If it were deleted, one process could hold the old file while another
    // locked a new one under the same name.
    if (m_fd >= 0)
        ::close(m_fd); // lets go of the lock
}

// Asks without taking the lock, so a sender about to start is not disturbed. True and false are
// answers; an empty result means that /proc/locks could not be read.
std::optional<bool> SenderLock::heldOnThisMachine(const QString &device)
{
    QStringList dirs{QString::fromLatin1(kServiceRuntimeDir)};
    for (const LockPlace &place : lockPlaces())
        if (!place.dir.isEmpty())
            dirs << place.dir;
    dirs.removeDuplicates();
    // "1: FLOCK  ADVISORY  WRITE 4242 00:1a:1234 0 EOF": each lock's file as
    // major:minor:inode, the device numbers in hex.
    QStringList files;
    for (const QString &dir : dirs) {
        struct stat st = {};
        // Written the way /proc/locks writes it, with at least two hex digits per device number:
        // device 8:1 with inode 1234 gives "08:01:1234".
        if (::stat(QFile::encodeName(path(device, dir)).constData(), &st) == 0)
            files << QStringLiteral("%1:%2:%3")
                         .arg(major(st.st_dev), 2, 16, QLatin1Char('0'))
                         .arg(minor(st.st_dev), 2, 16, QLatin1Char('0'))
                         .arg(quint64(st.st_ino));
    }
    if (files.isEmpty())
        return false; // no sender ever ran here (or the lock dirs were emptied at boot)
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    const QList<QByteArray> lines = locks.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // In the sample line above, field 1 is the lock's kind and field 5 its file. A process
        // still waiting for a lock has "->" in field 1 and so is not counted.
        if (f.size() >= 6 && f.at(1) == "FLOCK" && files.contains(QString::fromLatin1(f.at(5))))
            return true;
    }
    return false;
}

QString runInstance()
{
    // Made on the first call and the same until the process ends.
    static const QString own = newToken().left(8);
    return own;
}

QString instanceId(QString *problem)
{
    QString why;
    QString id = instanceOf(SenderLock::directory(), &why);
    // Without a usable file the sender still gets a name, valid for this process alone. The reason
    // goes to problem, which may be null and is set to an empty text on success.
    if (id.isEmpty())
        id = runInstance(); // it has no claims of an earlier run to take back
    if (problem)
        *problem = why;
    return id;
}

QString identity(const QString &hostDevice, const QString &instance)
{
    // keptKey cuts at the first '@' to get the host and device back, so hostDevice must not
    // contain one.
    return hostDevice + QLatin1Char('@') + instance;
}

// --- the claims --------------------------------------------------------------------

Claims::Claims(HostDatabase &db, HostUtils &clock, QString me, std::chrono::seconds lease)
    : m_db(db), m_clock(clock), m_me(std::move(me)), m_token(newToken()), m_lease(lease),
      m_pg(db.sqlDialect() == QLatin1String("postgresql"))
{
}

// Returns the SQL for the current time and appends the value it binds, if any. Call it exactly
// where its placeholder falls among the statement's question marks, or the values after it shift.
QString Claims::nowSql(QVariantList &params) const
{
    // PostgreSQL uses the server's clock, so leases compare correctly even when workstation clocks
    // differ. Elsewhere the program's clock is bound, also in UTC.
    if (m_pg)
        return QStringLiteral("(now() at time zone 'UTC')");
    params << m_clock.now().toUTC();
    return QStringLiteral("?");
}

// The end of a lease that starts now, under the same calling rule as nowSql. One value is bound in
// either case: the finished time, or the lease in seconds for the server to add.
QString Claims::untilSql(QVariantList &params) const
{
    if (!m_pg) {
        params << m_clock.now().toUTC().addSecs(m_lease.count());
        return QStringLiteral("?");
    }
    params << qint64(m_lease.count());
    return QStringLiteral("((now() at time zone 'UTC') + interval '1 second' * cast(? as "
                          "integer))");
}

namespace {

// A statement can fail by exception or by returning false; both become an Error here, so the
// callers have one kind of failure to handle.
void runOrThrow(HostDatabase &db, RecordSet &rs, const QString &sql, const QVariantList &params)
{
    bool ok = false;
    try {
        ok = db.opentablesql(rs, sql, params);
    } catch (const std::exception &e) {
        throw Error(describe(e));
    }
    if (!ok) {
        const QString why = db.lastQueryError();
        throw Error(why.isEmpty() ? QStringLiteral("A statement on the queue failed (see the log).")
                                  : why);
    }
}

} // namespace

// Claims the most urgent free row that meets selection and returns it in row; false when there is
// none. The selection is followed by "and", so an "or" in it needs its own parentheses.
bool Claims::next(RecordSet &row, const QString &selection, const QVariantList &selectionParams)
{
    // The values must follow the order of the question marks: name, token, lease end, the
    // selection's own, the current time, then name and token again.
    QVariantList params{m_me, m_token};
    const QString until = untilSql(params);
    params += selectionParams;
    const QString now = nowSql(params);
    params << m_me << m_token;
    // Choosing and marking happen in one statement. A row is free with no lease, with one that has
    // run out, or with this sender's own name from an earlier run. Rows bearing the present token
    // are left out, so one Claims object does not pick up again a row it has just released or
    // failed. On PostgreSQL, "skip locked" passes over a row another sender is claiming at that
    // moment instead of waiting for it.
    const QString sql =
        QStringLiteral("update Zarkel.SMSLog set ClaimedBy = ?, ClaimToken = ?, ClaimUntil = ") +
        until + QStringLiteral(" where ID = (select ID from Zarkel.SMSLog where ") + selection +
        QStringLiteral(" and (ClaimUntil is null or ClaimUntil < ") + now +
        QStringLiteral(" or ClaimedBy = ?) and (ClaimToken is null or ClaimToken <> ?) order by ") +
        urgencySql() + QStringLiteral(", ID limit 1") +
        (m_pg ? QStringLiteral(" for update skip locked") : QString()) +
        QStringLiteral(") returning *");
    runOrThrow(m_db, row, sql, params);
    return !row.eof();
}

// Each statement given here ends in "returning ID", so a row in the result means that its
// conditions held. False means that nothing was changed, for example because the claim has passed
// to another sender.
bool Claims::changed(const Statement &s)
{
    RecordSet rs;
    runOrThrow(m_db, rs, s.sql, s.params);
    return !rs.eof();
}

// Extends the lease. The test for a non-null ClaimUntil keeps a late timer tick from reviving a
// claim that has already been ended.
bool Claims::renew(const QVariant &id)
{
    QVariantList params;
    const QString until = untilSql(params);
    params << id << m_token;
    try {
        return changed({QStringLiteral("update Zarkel.SMSLog set ClaimUntil = ") + until +
                            QStringLiteral(" where ID = ? and ClaimToken = ? and ClaimUntil is "
                                           "not null returning ID"),
                        params});
    } catch (const std::exception &) {
        // Keeper calls this from a timer, where an exception must not escape into the event loop.
        // A database error therefore looks the same as a lost claim.
        return false;
    }
}

// Notes the part being sent and extends the lease in one step. The statements for sent, progress,
// failed and not known, as well as release, clear the number again, so one left behind marks a
// part without a recorded outcome.
bool Claims::partInFlight(const QVariant &id, int part)
{
    QVariantList params{part};
    const QString until = untilSql(params);
    params << id << m_token;
    return changed({QStringLiteral("update Zarkel.SMSLog set PartInFlight = ?, ClaimUntil = ") +
                        until +
                        QStringLiteral(" where ID = ? and ClaimToken = ? and SentDATE is null "
                                       "returning ID"),
                    params});
}

// Builds the statement without running it. Clearing ClaimUntil ends the claim, while the token
// stays in the row. Requiring an empty SentDATE means that a second run changes nothing and the
// first sending time stands.
Claims::Statement Claims::sentStatement(const QVariant &id, const QDateTime &at, int partsSent,
                                        const QString &refs, const QString &token) const
{
    return {QStringLiteral("update Zarkel.SMSLog set SentDATE = ?, SentTIME = ?, SendRemarks = ?, "
                           "PartsSent = ?, PartRefs = ?, PartInFlight = null, ClaimUntil = null "
                           "where ID = ? and ClaimToken = ? and SentDATE is null returning ID"),
            {smslog::dateColumn(at), smslog::timeColumn(at), smslog::remarkSent(), partsSent, refs,
             id, fence(token)}};
}

// Extends the lease instead of ending it, as further parts may follow. The count can only grow:
// with 2 stored, a report of 1 or 2 changes nothing and 3 is taken.
Claims::Statement Claims::progressStatement(const QVariant &id, int partsSent, const QString &refs,
                                            const QString &token) const
{
    QVariantList params{partsSent, refs};
    const QString until = untilSql(params);
    // partsSent is bound a second time here, for the comparison at the end of the statement.
    params << id << fence(token) << partsSent;
    return {QStringLiteral("update Zarkel.SMSLog set PartsSent = ?, PartRefs = ?, PartInFlight = "
                           "null, ClaimUntil = ") +
                until +
                QStringLiteral(" where ID = ? and ClaimToken = ? and SentDATE is null and "
                               "coalesce(PartsSent, 0) < ? returning ID"),
            params};
}

// SentDATE stays empty and the lease ends, so another claim can take the row if its selection
// still admits it.
Claims::Statement Claims::failedStatement(const QVariant &id, const QString &remark,
                                          const QString &token) const
{
    return {QStringLiteral("update Zarkel.SMSLog set SendRemarks = ?, PartInFlight = null, "
                           "ClaimUntil = null where ID = ? and ClaimToken = ? and SentDATE is "
                           "null returning ID"),
            {remark, id, fence(token)}};
}

// Stores the parts and references known so far together with the remark, and leaves SentDATE empty
// because the sending is not confirmed.
Claims::Statement Claims::notKnownStatement(const QVariant &id, int partsSent, const QString &refs,
                                            const QString &token) const
{
    return {QStringLiteral("update Zarkel.SMSLog set SendRemarks = ?, PartsSent = ?, PartRefs = ?, "
                           "PartInFlight = null, ClaimUntil = null where ID = ? and ClaimToken = ? "
                           "and SentDATE is null returning ID"),
            {smslog::remarkNotKnown(), partsSent, refs, id, fence(token)}};
}

bool Claims::notKnown(const QVariant &id, int partsSent, const QString &refs)
{
    return changed(notKnownStatement(id, partsSent, refs));
}

// Ends the claim with the given remark and leaves the part count and references as they are.
bool Claims::notSupported(const QVariant &id, const QString &remark)
{
    return changed({QStringLiteral("update Zarkel.SMSLog set SendRemarks = ?, ClaimUntil = null "
                                   "where ID = ? and ClaimToken = ? returning ID"),
                    {remark, id, m_token}});
}

// Gives the row back without an outcome. A claim already lost is no error here, so the result is
// dropped; a database failure still throws.
void Claims::release(const QVariant &id)
{
    changed({QStringLiteral("update Zarkel.SMSLog set ClaimUntil = null, PartInFlight = null "
                            "where ID = ? and ClaimToken = ? and SentDATE is null returning ID"),
             {id, m_token}});
}

// --- the keeper --------------------------------------------------------------------

Keeper::Keeper(Claims &claims, QVariant id) : m_claims(claims), m_id(std::move(id))
{
    const qint64 leaseMs = qint64(m_claims.lease().count()) * 1000;
    // Renewing at a third of the lease leaves room for a missed tick: a lease of 60 seconds is
    // renewed every 20. Very short leases are held to 250 ms between renewals.
    m_timer.setInterval(int(std::max<qint64>(250, leaseMs / 3)));
    // The timer fires only while an event loop runs, so work that blocks for longer than the lease
    // lets it run out. The callback holds this object's address, so the Keeper must stay where it
    // was built.
    QObject::connect(&m_timer, &QTimer::timeout, [this] { m_claims.renew(m_id); });
    m_timer.start();
}

Keeper::~Keeper()
{
    m_timer.stop();
}

// --- kept outcomes -----------------------------------------------------------------

namespace {

QString keptKey(const QString &me)
{
    // By host and device: a kept outcome outlives the instance id (a reboot).
    const QString hostDevice = me.section(QLatin1Char('@'), 0, 0);
    // The hash gives a setting name of plain hex digits, whatever characters the host and device
    // names contain.
    return QStringLiteral("KeptOutcomes_") +
           QString::fromLatin1(
               QCryptographicHash::hash(hostDevice.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// These words are stored in the settings and read back by loadKept. Changing one here alone would
// make it skip the entries written with it.
const char *kindName(KeptOutcome::Kind k)
{
    switch (k) {
    case KeptOutcome::Kind::Sent:
        return "sent";
    case KeptOutcome::Kind::Progress:
        return "progress";
    case KeptOutcome::Kind::Failed:
        return "failed";
    case KeptOutcome::Kind::NotKnown:
        return "not-known";
    }
    return "sent";
}

} // namespace

QList<KeptOutcome> loadKept(Program &p, const QString &me)
{
    QList<KeptOutcome> out;
    const QString text =
        p.utils().GetSetting(p.Name(), QStringLiteral("Zarkel"), keptKey(me), QString());
    if (text.isEmpty())
        return out;
    // Text that is not valid JSON gives an empty list, the same as nothing kept.
    const QJsonArray list = QJsonDocument::fromJson(text.toUtf8()).array();
    for (const QJsonValue &v : list) {
        const QJsonObject o = v.toObject();
        KeptOutcome k;
        const QString kind = o.value(QLatin1String("kind")).toString();
        if (kind == QLatin1String("sent"))
            k.kind = KeptOutcome::Kind::Sent;
        else if (kind == QLatin1String("progress"))
            k.kind = KeptOutcome::Kind::Progress;
        else if (kind == QLatin1String("failed"))
            k.kind = KeptOutcome::Kind::Failed;
        else if (kind == QLatin1String("not-known"))
            k.kind = KeptOutcome::Kind::NotKnown;
        else
            continue;
        k.id = o.value(QLatin1String("row")).toInteger();
        k.token = o.value(QLatin1String("token")).toString();
        k.partsSent = o.value(QLatin1String("partsSent")).toInt();
        k.refs = o.value(QLatin1String("refs")).toString();
        k.at = QDateTime::fromString(o.value(QLatin1String("at")).toString(), Qt::ISODate);
        k.remark = o.value(QLatin1String("remark")).toString();
        // An entry without a row number or token is dropped, since its statement could not match a
        // claimed row.
        if (k.id > 0 && !k.token.isEmpty())
            out.append(k);
    }
    return out;
}

// Replaces the whole stored list, so a caller adding one outcome must pass the earlier ones too.
// Times are stored to the second.
void saveKept(Program &p, const QString &me, const QList<KeptOutcome> &kept)
{
    QJsonArray list;
    for (const KeptOutcome &k : kept)
        list.append(QJsonObject{{QStringLiteral("kind"), QString::fromLatin1(kindName(k.kind))},
                                {QStringLiteral("row"), k.id},
                                {QStringLiteral("token"), k.token},
                                {QStringLiteral("partsSent"), k.partsSent},
                                {QStringLiteral("refs"), k.refs},
                                {QStringLiteral("at"), k.at.toString(Qt::ISODate)},
                                {QStringLiteral("remark"), k.remark}});
    // An empty list is stored as an empty text, which loadKept reads as nothing kept.
    p.utils().SaveSetting(
        p.Name(), QStringLiteral("Zarkel"), keptKey(me),
        kept.isEmpty() ? QString()
                       : QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
}

// Uses the token stored with the outcome, not that of the present Claims object. If another sender
// has claimed the row since, the statement matches nothing and the newer claim is left alone.
Claims::Statement keptStatement(const Claims &claims, const KeptOutcome &k)
{
    switch (k.kind) {
    case KeptOutcome::Kind::Sent:
        return claims.sentStatement(k.id, k.at, k.partsSent, k.refs, k.token);
    case KeptOutcome::Kind::Progress:
        return claims.progressStatement(k.id, k.partsSent, k.refs, k.token);
    case KeptOutcome::Kind::Failed:
        return claims.failedStatement(k.id, k.remark, k.token);
    case KeptOutcome::Kind::NotKnown:
        return claims.notKnownStatement(k.id, k.partsSent, k.refs, k.token);
    }
    return {};
}

} // namespace zarkel::claim
