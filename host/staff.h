#pragma once

// Staff accounts of the reference host: the rows of Password.tbPasswordMain
// that carry a password hash. New and changed passwords are hashed with
// Argon2id (libsodium's crypto_pwhash_str: the whole encoded hash, with its
// salt and cost, in PasswordHash); rows of earlier versions hold a salted
// PBKDF2-HMAC-SHA256 hash (PasswordHash, PasswordSalt, PasswordIterations),
// which still logs in and is replaced by an Argon2id hash at that login.
// Passwords are never stored, logged or returned. Used by the desktop login
// and by `zarkel staff`.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <chrono>
#include <cstddef>
#include <optional>

namespace zarkel::host {

class ReferenceHost;

namespace staff {

// The Argon2id cost of a new hash: passes over memory, and the memory.
struct HashCost {
    unsigned long long passes = 0;
    std::size_t memoryBytes = 0;
};
// libsodium's moderate limits (3 passes over 256 MiB, about half a second
// on a workstation). Tests use less.
HashCost defaultCost();

constexpr int kMinPasswordLength = 8;

// An Argon2id hash of password, encoded with its random salt and cost.
QString hashPassword(const QString &password, const HashCost &cost = defaultCost());
// True when password matches an encoded Argon2id hash.
bool verifyPassword(const QString &password, const QString &encoded);
// True for the encoded form hashPassword writes.
bool isArgon2Hash(const QString &stored);

// Hashes of earlier versions.
// PBKDF2 (RFC 8018) with HMAC-SHA256; keyLength bytes of derived key.
QByteArray pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations,
                        int keyLength = 32);

// Compares two byte strings in time that depends only on their lengths.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b);

struct PasswordHash {
    QByteArray salt;
    int iterations = 0;
    QByteArray hash;
};

// A PBKDF2 hash as earlier versions stored it (a fresh 16-byte salt).
PasswordHash hashPbkdf2(const QString &password, int iterations);
bool verifyPbkdf2(const QString &password, const PasswordHash &stored);

// Slows repeated wrong logins: after the n-th wrong login in a row the next
// try is taken only after 2^(n-1) seconds, at most kMaxWait. The login asks
// how long to wait and says so; nothing sleeps.
class LoginThrottle {
public:
    static constexpr std::chrono::seconds kMaxWait{30};
    // How long from now until the next try is taken (zero: now).
    std::chrono::milliseconds wait(const QDateTime &now) const;
    void failed(const QDateTime &now);
    void succeeded();
    int failures() const { return m_failures; }

private:
    int m_failures = 0;
    QDateTime m_nextTry;
};

// Why a new password is not accepted, or an empty text when it is.
QString passwordProblem(const QString &staffId, const QString &password);

struct StaffMember {
    QString id; // EmployeeID
    QString lastName;
    QString firstName;
    bool admin = false;
    bool canLogIn = false; // has a password hash
};

// Staff accounts over a host's Password catalog.
class StaffStore {
public:
    explicit StaffStore(ReferenceHost &host);

    QList<StaffMember> list();
    std::optional<StaffMember> find(const QString &id);
    // True when at least one staff member can log in.
    bool anyLogin();

    // Adds a staff member with a password. Throws Error when the id is
    // taken or empty, or the password is refused (passwordProblem).
    void add(const QString &id, const QString &lastName, const QString &firstName, bool admin,
             const QString &password, const HashCost &cost = defaultCost());
    // Sets a new password for an existing staff member (throws when unknown).
    void setPassword(const QString &id, const QString &password,
                     const HashCost &cost = defaultCost());
    void setAdmin(const QString &id, bool admin);

    // The staff member when id and password match; otherwise nothing. An
    // unknown id costs the same hashing work as a wrong password. A matching
    // PBKDF2 row gets an Argon2id hash of cost instead.
    std::optional<StaffMember> verify(const QString &id, const QString &password,
                                      const HashCost &cost = defaultCost());

private:
    ReferenceHost &m_host;
};

} // namespace staff
} // namespace zarkel::host
