/*
 * Keeps staff accounts as rows of one table and checks passwords against them. Two stored hash
 * forms coexist, and isArgon2Hash picks the route by the text's prefix: Argon2id text holds its
 * own salt and cost, while PBKDF2 rows keep salt and count in separate columns. StaffStore reads
 * rows through the host and maps them to StaffMember, which tells whether a login is possible but
 * does not carry the hash. New passwords pass passwordProblem and then hashPassword before a row
 * is written. LoginThrottle is separate from the store: its caller has to ask wait and report the
 * outcome of each login.
 */
#include "host/staff.h"

#include "core/error.h"
#include "core/recordset.h"
#include "host/referencehost.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <algorithm>
#include <sodium.h>

namespace zarkel::host::staff {

namespace {

// Table and column names are put into the SQL text with arg, because a placeholder can stand only
// for a value. Ids, names and hashes go in as ? parameters instead.
const QString kTable = QStringLiteral("Password.tbPasswordMain");
const QString kId = QStringLiteral("EmployeeID");
const QString kHash = QStringLiteral("PasswordHash");
const QString kSalt = QStringLiteral("PasswordSalt");
const QString kIterations = QStringLiteral("PasswordIterations");
const QString kAdmin = QStringLiteral("IsAdmin");

// Refuses counts that would make a login take forever or be worthless.
constexpr int kMinIterations = 1000;
// verifyPbkdf2 applies this upper bound to stored rows too, but not the lower one, so a row with a
// count of 500 can still log in although hashPbkdf2 would refuse to make it.
constexpr int kMaxIterations = 10000000;

// Text outside this list, including the empty text and "2", reads as false, so an unclear value
// does not make anyone an administrator.
bool readBool(const QString &text)
{
    const QString t = text.trimmed().toLower();
    return t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("y") ||
           t == QLatin1String("yes") || t == QLatin1String("-1");
}

StaffMember memberOf(const RecordSet &rs)
{
    StaffMember m;
    m.id = rs.field(kId);
    m.lastName = rs.field(QStringLiteral("LastName"));
    m.firstName = rs.field(QStringLiteral("FirstName"));
    m.admin = readBool(rs.field(kAdmin));
    const QString hash = rs.field(kHash);
    // An Argon2id text carries its salt, so it is enough alone. Any other hash is taken as PBKDF2
    // and cannot be checked without the salt column.
    m.canLogIn = isArgon2Hash(hash) || (!hash.isEmpty() && !rs.field(kSalt).isEmpty());
    return m;
}

void checkIterations(int iterations)
{
    if (iterations < kMinIterations || iterations > kMaxIterations)
        throw Error(QStringLiteral("Password hash iterations must be between %1 and %2.")
                        .arg(kMinIterations)
                        .arg(kMaxIterations));
}

void initSodium()
{
    // The local static makes sodium_init run once, even with several threads, and keeps its result
    // for later calls. It returns 0 on success and 1 when the library was already started, so only
    // a negative value is a failure.
    static const int ready = sodium_init();
    if (ready < 0)
        throw Error(QStringLiteral("The password library (libsodium) cannot start."));
}

} // namespace

HashCost defaultCost()
{
    return {crypto_pwhash_OPSLIMIT_MODERATE, crypto_pwhash_MEMLIMIT_MODERATE};
}

QString hashPassword(const QString &password, const HashCost &cost)
{
    initSodium();
    // The range is checked before hashing because crypto_pwhash_str_alg reports a bad cost and a
    // lack of memory by the same nonzero result. This way the message further down can name
    // memory.
    if (cost.passes < crypto_pwhash_OPSLIMIT_MIN || cost.passes > crypto_pwhash_OPSLIMIT_MAX ||
        cost.memoryBytes < crypto_pwhash_MEMLIMIT_MIN ||
        cost.memoryBytes > crypto_pwhash_MEMLIMIT_MAX)
        throw Error(QStringLiteral("The password hash cost is out of range."));
    QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    const int rc = crypto_pwhash_str_alg(out, utf8.constData(), quint64(utf8.size()), cost.passes,
                                         cost.memoryBytes, crypto_pwhash_ALG_ARGON2ID13);
    // The UTF-8 copy is wiped before rc is looked at, so the throw below cannot skip it.
    sodium_memzero(utf8.data(), size_t(utf8.size()));
    if (rc != 0)
        throw Error(QStringLiteral("The password cannot be hashed (not enough memory)."));
    return QString::fromLatin1(out);
}

// Looks at the prefix only. A damaged text that still begins this way takes the Argon2id route and
// fails in verifyPassword; it is not tried as PBKDF2.
bool isArgon2Hash(const QString &stored)
{
    return stored.startsWith(QLatin1String("$argon2id$"));
}

bool verifyPassword(const QString &password, const QString &encoded)
{
    initSodium();
    // crypto_pwhash_STRBYTES counts the closing zero, so a text of that many characters or more
    // cannot have come from hashPassword.
    if (!isArgon2Hash(encoded) || encoded.size() >= int(crypto_pwhash_STRBYTES))
        return false;
    const QByteArray stored = encoded.toLatin1();
    QByteArray utf8 = password.toUtf8();
    // Salt and cost are read from the stored text, so hashes made with another HashCost still
    // verify after defaultCost changes.
    const bool ok =
        crypto_pwhash_str_verify(stored.constData(), utf8.constData(), quint64(utf8.size())) == 0;
    sodium_memzero(utf8.data(), size_t(utf8.size()));
    return ok;
}

QByteArray pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations,
                        int keyLength)
{
    if (iterations < 1 || keyLength < 1)
        return {};
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, password);
    QByteArray key;
    key.reserve(keyLength);
    // Blocks are numbered from 1 and give 32 bytes each. A keyLength of 32 takes one block; 40
    // takes two, and the 64 bytes are cut to 40 after the loop.
    for (quint32 block = 1; key.size() < keyLength; ++block) {
        // PBKDF2 wants the block number as four bytes, highest first: block 1 is 00 00 00 01.
        // Another byte order would give keys that match no stored hash.
        QByteArray counter(4, '\0');
        counter[0] = char((block >> 24) & 0xff);
        counter[1] = char((block >> 16) & 0xff);
        counter[2] = char((block >> 8) & 0xff);
        counter[3] = char(block & 0xff);
        mac.reset();
        mac.addData(salt);
        mac.addData(counter);
        QByteArray u = mac.result();
        QByteArray t = u;
        // The loop starts at 1 because u already holds the first round: 1000 iterations mean 999
        // more here, and 1 means none. reset drops the message but keeps the password as key.
        for (int i = 1; i < iterations; ++i) {
            mac.reset();
            mac.addData(u);
            u = mac.result();
            for (qsizetype j = 0; j < t.size(); ++j)
                t[j] = char(t[j] ^ u[j]);
        }
        key += t;
    }
    key.truncate(keyLength);
    return key;
}

bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // Differences are gathered with OR and judged after the loop. Returning at the first unequal
    // byte would let the time taken show how much of the hash matched.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

PasswordHash hashPbkdf2(const QString &password, int iterations)
{
    checkIterations(iterations);
    PasswordHash h;
    h.salt.resize(16);
    // Fills the 16 salt bytes as four 32-bit numbers, the second pointer being the end of the
    // range. The salt must have its full size before this.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(h.salt.data()),
                                         reinterpret_cast<quint32 *>(h.salt.data() + 16));
    h.iterations = iterations;
    h.hash = pbkdf2Sha256(password.toUtf8(), h.salt, iterations);
    return h;
}

bool verifyPbkdf2(const QString &password, const PasswordHash &stored)
{
    if (stored.salt.isEmpty() || stored.hash.isEmpty() || stored.iterations < 1 ||
        stored.iterations > kMaxIterations)
        return false;
    // The derived key is made as long as the stored hash, since constantTimeEquals refuses unequal
    // lengths at once.
    const QByteArray derived =
        pbkdf2Sha256(password.toUtf8(), stored.salt, stored.iterations, int(stored.hash.size()));
    return constantTimeEquals(derived, stored.hash);
}

QString passwordProblem(const QString &staffId, const QString &password)
{
    if (password.size() < kMinPasswordLength)
        return QStringLiteral("The password needs at least %1 characters.").arg(kMinPasswordLength);
    if (password.trimmed().isEmpty())
        return QStringLiteral("The password cannot be blanks only.");
    if (password.compare(staffId, Qt::CaseInsensitive) == 0)
        return QStringLiteral("The password cannot be the staff id.");
    return {};
}

std::chrono::milliseconds LoginThrottle::wait(const QDateTime &now) const
{
    if (!m_nextTry.isValid() || now >= m_nextTry)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(now.msecsTo(m_nextTry));
}

void LoginThrottle::failed(const QDateTime &now)
{
    ++m_failures;
    // The waits run 1, 2, 4, 8 and 16 seconds; the sixth failure would give 32 and is held to 30.
    // The shift stops at 20, so a long row of failures cannot overflow it before the cap applies.
    const qint64 secs =
        std::min<qint64>(qint64(1) << std::min(m_failures - 1, 20), kMaxWait.count());
    m_nextTry = now.addSecs(secs);
}

void LoginThrottle::succeeded()
{
    m_failures = 0;
    m_nextTry = QDateTime();
}

StaffStore::StaffStore(ReferenceHost &host) : m_host(host) {}

QList<StaffMember> StaffStore::list()
{
    RecordSet rs;
    if (!m_host.opentablesql(rs, QStringLiteral("select * from %1 order by %2").arg(kTable, kId)))
        throw Error(QStringLiteral("The staff table %1 cannot be read.").arg(kTable));
    QList<StaffMember> out;
    for (; !rs.eof(); rs.moveNext())
        out << memberOf(rs);
    return out;
}

std::optional<StaffMember> StaffStore::find(const QString &id)
{
    RecordSet rs;
    if (!m_host.opentablesql(rs, QStringLiteral("select * from %1 where %2 = ?").arg(kTable, kId),
                             {id}))
        throw Error(QStringLiteral("The staff table %1 cannot be read.").arg(kTable));
    if (rs.eof())
        return std::nullopt;
    return memberOf(rs);
}

bool StaffStore::anyLogin()
{
    RecordSet rs;
    if (!m_host.opentablesql(rs,
                             QStringLiteral("select %2 from %1 where %3 is not null and %3 <> ''")
                                 .arg(kTable, kId, kHash)))
        throw Error(QStringLiteral("The staff table %1 cannot be read.").arg(kTable));
    return !rs.eof();
}

void StaffStore::add(const QString &id, const QString &lastName, const QString &firstName,
                     bool admin, const QString &password, const HashCost &cost)
{
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty())
        throw Error(QStringLiteral("The staff id cannot be empty."));
    if (trimmed != id)
        throw Error(QStringLiteral("The staff id cannot begin or end with blanks."));
    if (find(id))
        throw Error(QStringLiteral("The staff id %1 is already taken.").arg(id));
    const QString problem = passwordProblem(id, password);
    if (!problem.isEmpty())
        throw Error(problem);
    // Hashing is slow and takes much memory on purpose, so it comes after the checks that can
    // refuse the input.
    const QString hash = hashPassword(password, cost);
    QStringList parts{lastName.trimmed(), firstName.trimmed()};
    parts.removeAll(QString());
    // Name becomes "Doe, Jane" from both parts, "Jane" when the last name is blank, and the id
    // when both are.
    const QString name = parts.isEmpty() ? id : parts.join(QStringLiteral(", "));
    m_host.exec(QStringLiteral("insert into %1 (Name, %2, LastName, FirstName, %3, %4, %5, %6) "
                               "values (?, ?, ?, ?, ?, ?, ?, ?)")
                    .arg(kTable, kId, kHash, kSalt, kIterations, kAdmin),
                {name, id, lastName, firstName, hash, QString(), QVariant(), admin ? 1 : 0});
}

namespace {

// Does not report whether a row was hit. Both callers have read the row beforehand: setPassword
// through find, verify by its own query.
void storeHash(ReferenceHost &host, const QString &id, const QString &hash)
{
    // The PBKDF2 salt and count of an earlier hash go with it.
    host.exec(QStringLiteral("update %1 set %2 = ?, %3 = ?, %4 = ? where %5 = ?")
                  .arg(kTable, kHash, kSalt, kIterations, kId),
              {hash, QString(), QVariant(), id});
}

} // namespace

void StaffStore::setPassword(const QString &id, const QString &password, const HashCost &cost)
{
    if (!find(id))
        throw Error(QStringLiteral("There is no staff member %1.").arg(id));
    const QString problem = passwordProblem(id, password);
    if (!problem.isEmpty())
        throw Error(problem);
    storeHash(m_host, id, hashPassword(password, cost));
}

void StaffStore::setAdmin(const QString &id, bool admin)
{
    // An UPDATE that matches no row is not an SQL error, so an unknown id has to be found out
    // first.
    if (!find(id))
        throw Error(QStringLiteral("There is no staff member %1.").arg(id));
    m_host.exec(QStringLiteral("update %1 set %2 = ? where %3 = ?").arg(kTable, kAdmin, kId),
                {admin ? 1 : 0, id});
}

std::optional<StaffMember> StaffStore::verify(const QString &id, const QString &password,
                                              const HashCost &cost)
{
    RecordSet rs;
    // A failed read is not thrown here as it is in find; it leaves member empty and ends like an
    // unknown id, with the same hashing work.
    const bool read = m_host.opentablesql(
        rs, QStringLiteral("select * from %1 where %2 = ?").arg(kTable, kId), {id});
    std::optional<StaffMember> member;
    QString encoded;
    PasswordHash legacy;
    if (read && !rs.eof() && !id.isEmpty()) {
        member = memberOf(rs);
        encoded = rs.field(kHash);
        if (!isArgon2Hash(encoded)) {
            legacy.hash = QByteArray::fromBase64(encoded.toLatin1());
            legacy.salt = QByteArray::fromBase64(rs.field(kSalt).toLatin1());
            legacy.iterations = rs.field(kIterations).toInt();
        }
    }
    if (!member || !member->canLogIn) {
        // Same work as for a real account, so a reply's delay does not tell
        // which staff ids exist.
        hashPassword(password, cost);
        return std::nullopt;
    }
    if (isArgon2Hash(encoded))
        return verifyPassword(password, encoded) ? member : std::nullopt;
    if (!verifyPbkdf2(password, legacy))
        return std::nullopt;
    // An earlier version's hash: replaced now that the password is known.
    storeHash(m_host, member->id, hashPassword(password, cost));
    // member was read before the row was rewritten but is still right: it holds no hash, and
    // canLogIn is true for either form.
    return member;
}

} // namespace zarkel::host::staff
