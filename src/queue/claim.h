#pragma once

// A sender's hold on the rows of SMSLog it works on.
//
// Several senders (processes, workstations) share one queue. A sender takes
// the next row in one statement (the claim), and holds it for a lease that
// it renews while it works. The rules that keep a message from going twice:
//
// - One clock: leases are set and judged on the database's clock where the
//   database has one (PostgreSQL's now()), so a workstation whose clock is
//   minutes off neither takes live claims nor keeps dead ones. On SQLite,
//   a file on one machine, the host's clock is the only one.
// - Names: a sender is its host name and device, plus an instance id kept in
//   its runtime directory (`ClaimedBy` "ward1:/dev/ttyUSB0@3f2a9c1d"). Two
//   machines made from one disk image have different instances; a sender
//   restarted on the same machine finds its instance again and takes its
//   own claims back at once (the sender lock shows that its predecessor is
//   gone). A sender without its lock is named by its run alone.
// - Fencing: each run has a token of its own (`ClaimToken`); every write
//   about the row is conditional on it. A write that finds the token gone
//   changes nothing, and the sender leaves the message.
// - The part in flight: before each part's text goes to the phone, the row
//   records that part (`PartInFlight`), in the same statement that confirms
//   the claim. A sender that takes over a row with a part in flight does not
//   send that part again: the phone may have it, so the row's outcome is not
//   known, and a person decides ("outcome not known").
// - Urgent first: the next row is chosen by class, then by age.
//
// The claim's statements, its token, the lease, the sender lock and the
// outcomes kept while the database is away live here; dispatch uses them.

#include "core/program.h"

#include <QDateTime>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantList>
#include <chrono>
#include <functional>
#include <optional>

namespace zarkel::claim {

// A fresh random token (32 hex digits).
QString newToken();

// The class of a row in the selection order, as an SQL expression over its
// columns: 0 doctors' notices (admissions, discharges, "DISREGARD:"), 1 staff
// messages, 2 the rest (bills, Auto-SMS).
QString urgencySql();

// The sender lock: one sender per modem and instance at a time. The kernel's
// lock (flock) on a file in the sender's runtime directory: the service's
// ($RUNTIME_DIRECTORY), the user's ($XDG_RUNTIME_DIR), else /run/lock or the
// temporary directory. The file is opened without following links, must be
// a regular file of this user, and is kept 0600; the directory's instance id
// lives beside it.
class SenderLock {
public:
    // device: the modem's device path as configured ("/dev/ttyUSB0").
    explicit SenderLock(const QString &device);
    ~SenderLock();
    SenderLock(const SenderLock &) = delete;
    SenderLock &operator=(const SenderLock &) = delete;

    bool held() const { return m_fd >= 0; }
    // The process holding it when another sender does (-1: not known).
    qint64 busyWith() const { return m_busyWith; }
    // Why there is no lock (a file of another user, no place for it): "" when
    // held or busy. The sender goes on without it (the claims still fence it).
    QString problem() const { return m_problem; }
    // The directory the lock lives in.
    static QString directory();
    // Whether a sender process of this machine holds the lock of device now,
    // in any place a sender keeps it (the service's runtime dir /run/zarkel,
    // $RUNTIME_DIRECTORY, this user's, /run/lock, the temporary dir), read
    // from the kernel's table of locks (/proc/locks) without taking it; not
    // known (nullopt) when that table cannot be read.
    static std::optional<bool> heldOnThisMachine(const QString &device);
    // The lock file of device in dir.
    static QString path(const QString &device, const QString &dir);

private:
    int m_fd = -1;
    qint64 m_busyWith = 0;
    QString m_problem;
};

// The instance id of the sender's runtime directory (8 hex digits), made
// there on first use. When it cannot be kept there (problem says why), a
// process-wide id of this run.
QString instanceId(QString *problem = nullptr);
// The process-wide id of this run (8 hex digits): the instance of a sender
// that does not hold its sender lock, so that it never passes for another
// process (nor takes back the claims of an earlier run).
QString runInstance();

// The identity written into the rows: "host:device@instance".
QString identity(const QString &hostDevice, const QString &instance);

// What a pass needs of its rows, on one database.
class Claims {
public:
    // me: the identity; lease: how long a claim holds unrenewed.
    Claims(HostDatabase &db, HostUtils &clock, QString me, std::chrono::seconds lease);

    const QString &me() const { return m_me; }
    const QString &token() const { return m_token; }
    std::chrono::seconds lease() const { return m_lease; }

    // Takes the next row of the selection (a where clause such as
    // dispatch::SelectionCondition, its bound values in selectionParams),
    // most urgent first, then oldest: rows unclaimed, with a lapsed claim,
    // or claimed by this sender's identity before; never a row this run has
    // had already (a failed row stays failed for the rest of the pass).
    // False when none is left. Throws on a database failure.
    bool next(RecordSet &row, const QString &selection, const QVariantList &selectionParams);

    // Renews the claim in the database; true when it is still this run's.
    // Never throws (a failure is "no").
    bool renew(const QVariant &id);
    // Records that part (1-based) is about to go, renewing the claim: true
    // when the claim still holds and the record is written, false when the
    // claim is gone. Throws on a database failure.
    bool partInFlight(const QVariant &id, int part);

    // The writes about a claimed row; each true when the claim still held
    // (the row was changed), false when it was gone (nothing changed).
    // Throw on a database failure.
    bool notKnown(const QVariant &id, int partsSent, const QString &refs);
    bool notSupported(const QVariant &id, const QString &remark);
    void release(const QVariant &id);

    // The statement and bound values of each write, for a write kept for
    // later (the caller runs them through its own retry).
    struct Statement {
        QString sql;
        QVariantList params;
    };
    // token: the run's token the write is fenced by (this run's when empty).
    Statement sentStatement(const QVariant &id, const QDateTime &at, int partsSent,
                            const QString &refs, const QString &token = {}) const;
    Statement progressStatement(const QVariant &id, int partsSent, const QString &refs,
                                const QString &token = {}) const;
    Statement failedStatement(const QVariant &id, const QString &remark,
                              const QString &token = {}) const;
    Statement notKnownStatement(const QVariant &id, int partsSent, const QString &refs,
                                const QString &token = {}) const;

    // Runs a statement with a RETURNING clause; true when it returned a row.
    bool changed(const Statement &s);

private:
    QString nowSql(QVariantList &params) const;
    QString untilSql(QVariantList &params) const;
    const QString &fence(const QString &token) const { return token.isEmpty() ? m_token : token; }

    HostDatabase &m_db;
    HostUtils &m_clock;
    QString m_me;
    QString m_token;
    std::chrono::seconds m_lease;
    bool m_pg = false;
};

// Renews a claim in the event loop while the sender waits for the phone (a
// send may wait longer than the lease), a third of the lease apart.
class Keeper {
public:
    Keeper(Claims &claims, QVariant id);
    ~Keeper();
    Keeper(const Keeper &) = delete;
    Keeper &operator=(const Keeper &) = delete;

private:
    Claims &m_claims;
    QVariant m_id;
    QTimer m_timer;
};

// An outcome the database did not take, kept as data (the row, what
// happened, the run's token) in the workstation's settings store under the
// sender's identity, and written first by the next pass of that sender.
struct KeptOutcome {
    enum class Kind { Sent, Progress, Failed, NotKnown };
    Kind kind = Kind::Sent;
    qint64 id = 0;
    QString token;
    int partsSent = 0;
    QString refs;
    QDateTime at;   // Sent: the moment it went (workstation time)
    QString remark; // Failed: the remark
};

QList<KeptOutcome> loadKept(Program &p, const QString &me);
void saveKept(Program &p, const QString &me, const QList<KeptOutcome> &kept);
// The statement that writes a kept outcome now: fenced by the token that was
// the row's when the outcome happened (a progress only ever goes forward).
Claims::Statement keptStatement(const Claims &claims, const KeptOutcome &k);

} // namespace zarkel::claim
