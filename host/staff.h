#pragma once

// Staff accounts of the reference host: the rows of Password.tbPasswordMain
// that carry a salted PBKDF2-HMAC-SHA256 password hash. Passwords are never
// stored, logged or returned; only their hash, salt and iteration count are
// kept per row. Used by the desktop login and by `zarkel staff`.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace zarkel::host {

class ReferenceHost;

namespace staff {

// Iterations given to a new or changed password. Each row keeps its own
// count, so raising this later leaves existing passwords working.
constexpr int kDefaultIterations = 210000;
constexpr int kMinPasswordLength = 8;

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

// A fresh random salt (16 bytes from the system generator) and the hash.
PasswordHash hashPassword(const QString &password, int iterations = kDefaultIterations);
bool verifyPassword(const QString &password, const PasswordHash &stored);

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
             const QString &password, int iterations = kDefaultIterations);
    // Sets a new password for an existing staff member (throws when unknown).
    void setPassword(const QString &id, const QString &password,
                     int iterations = kDefaultIterations);
    void setAdmin(const QString &id, bool admin);

    // The staff member when id and password match; otherwise nothing. An
    // unknown id costs the same hashing work as a wrong password.
    std::optional<StaffMember> verify(const QString &id, const QString &password);

private:
    ReferenceHost &m_host;
};

} // namespace staff
} // namespace zarkel::host
