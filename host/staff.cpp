#include "host/staff.h"

#include "core/error.h"
#include "core/recordset.h"
#include "host/referencehost.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <algorithm>

namespace zarkel::host::staff {

namespace {

const QString kTable = QStringLiteral("Password.tbPasswordMain");
const QString kId = QStringLiteral("EmployeeID");
const QString kHash = QStringLiteral("PasswordHash");
const QString kSalt = QStringLiteral("PasswordSalt");
const QString kIterations = QStringLiteral("PasswordIterations");
const QString kAdmin = QStringLiteral("IsAdmin");

// Refuses counts that would make a login take forever or be worthless.
constexpr int kMinIterations = 1000;
constexpr int kMaxIterations = 10000000;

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
    m.canLogIn = !rs.field(kHash).isEmpty() && !rs.field(kSalt).isEmpty();
    return m;
}

void checkIterations(int iterations)
{
    if (iterations < kMinIterations || iterations > kMaxIterations)
        throw Error(QStringLiteral("Password hash iterations must be between %1 and %2.")
                        .arg(kMinIterations)
                        .arg(kMaxIterations));
}

} // namespace

QByteArray pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations,
                        int keyLength)
{
    if (iterations < 1 || keyLength < 1)
        return {};
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, password);
    QByteArray key;
    key.reserve(keyLength);
    for (quint32 block = 1; key.size() < keyLength; ++block) {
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
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

PasswordHash hashPassword(const QString &password, int iterations)
{
    checkIterations(iterations);
    PasswordHash h;
    h.salt.resize(16);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(h.salt.data()),
                                         reinterpret_cast<quint32 *>(h.salt.data() + 16));
    h.iterations = iterations;
    h.hash = pbkdf2Sha256(password.toUtf8(), h.salt, iterations);
    return h;
}

bool verifyPassword(const QString &password, const PasswordHash &stored)
{
    if (stored.salt.isEmpty() || stored.hash.isEmpty() || stored.iterations < 1 ||
        stored.iterations > kMaxIterations)
        return false;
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
                     bool admin, const QString &password, int iterations)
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
    const PasswordHash h = hashPassword(password, iterations);
    QStringList parts{lastName.trimmed(), firstName.trimmed()};
    parts.removeAll(QString());
    const QString name = parts.isEmpty() ? id : parts.join(QStringLiteral(", "));
    m_host.exec(QStringLiteral("insert into %1 (Name, %2, LastName, FirstName, %3, %4, %5, %6) "
                               "values (?, ?, ?, ?, ?, ?, ?, ?)")
                    .arg(kTable, kId, kHash, kSalt, kIterations, kAdmin),
                {name, id, lastName, firstName, QString::fromLatin1(h.hash.toBase64()),
                 QString::fromLatin1(h.salt.toBase64()), h.iterations, admin ? 1 : 0});
}

void StaffStore::setPassword(const QString &id, const QString &password, int iterations)
{
    if (!find(id))
        throw Error(QStringLiteral("There is no staff member %1.").arg(id));
    const QString problem = passwordProblem(id, password);
    if (!problem.isEmpty())
        throw Error(problem);
    const PasswordHash h = hashPassword(password, iterations);
    m_host.exec(QStringLiteral("update %1 set %2 = ?, %3 = ?, %4 = ? where %5 = ?")
                    .arg(kTable, kHash, kSalt, kIterations, kId),
                {QString::fromLatin1(h.hash.toBase64()), QString::fromLatin1(h.salt.toBase64()),
                 h.iterations, id});
}

void StaffStore::setAdmin(const QString &id, bool admin)
{
    if (!find(id))
        throw Error(QStringLiteral("There is no staff member %1.").arg(id));
    m_host.exec(QStringLiteral("update %1 set %2 = ? where %3 = ?").arg(kTable, kAdmin, kId),
                {admin ? 1 : 0, id});
}

std::optional<StaffMember> StaffStore::verify(const QString &id, const QString &password)
{
    RecordSet rs;
    const bool read = m_host.opentablesql(
        rs, QStringLiteral("select * from %1 where %2 = ?").arg(kTable, kId), {id});
    PasswordHash stored;
    std::optional<StaffMember> member;
    if (read && !rs.eof() && !id.isEmpty()) {
        member = memberOf(rs);
        stored.hash = QByteArray::fromBase64(rs.field(kHash).toLatin1());
        stored.salt = QByteArray::fromBase64(rs.field(kSalt).toLatin1());
        stored.iterations = rs.field(kIterations).toInt();
    }
    if (!member || !member->canLogIn) {
        // Same work as for a real account, so a reply's delay does not tell
        // which staff ids exist.
        int iterations = kDefaultIterations;
        RecordSet other;
        if (m_host.opentablesql(
                other, QStringLiteral("select %2 from %1 where %3 is not null and %3 <> '' "
                                      "order by ID")
                           .arg(kTable, kIterations, kHash)) &&
            !other.eof())
            iterations =
                std::clamp(other.field(kIterations).toInt(), kMinIterations, kMaxIterations);
        static const QByteArray dummySalt(16, '\x5a');
        pbkdf2Sha256(password.toUtf8(), dummySalt, iterations);
        return std::nullopt;
    }
    if (!verifyPassword(password, stored))
        return std::nullopt;
    return member;
}

} // namespace zarkel::host::staff
