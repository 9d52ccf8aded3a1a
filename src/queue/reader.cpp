#include "queue/reader.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "modem/smsdecode.h"
#include "queue/modemlink.h"

namespace zarkel {

namespace reader {

namespace {

int hexDigit(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    const QChar u = c.toUpper();
    if (u >= QLatin1Char('A') && u <= QLatin1Char('F'))
        return u.unicode() - 'A' + 10;
    return -1;
}

// The value of the text's leading hex digits (0 when there are none).
int leadingHex(const QString &text)
{
    int v = 0;
    for (QChar c : text) {
        const int d = hexDigit(c);
        if (d < 0)
            break;
        v = v * 16 + d;
    }
    return v;
}

} // namespace

long long LeadingNumber(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    long long v = 0;
    for (; i < text.size() && text[i].isDigit() && text[i].unicode() < 128; ++i) {
        v = v * 10 + (text[i].unicode() - '0');
        if (v > (1LL << 40))
            break;
    }
    return v;
}

UserDataField LocateUserData(const QString &entry)
{
    // "0000": the protocol identifier and data coding scheme; then the
    // 14-digit service-centre time stamp and the user data length.
    const qsizetype at = entry.indexOf(QLatin1String("0000"));
    const qsizetype base = at < 0 ? -1 : at;
    UserDataField f;
    f.length = leadingHex(entry.mid(base + 18, 2));
    f.hex = entry.mid(base + 20);
    return f;
}

} // namespace reader

namespace {

bool g_reading = false;

constexpr int kMessageColumn = 500; // ReadMessages.Message
constexpr int kNameColumn = 50;

// The sender and time stamp of a PDU-mode entry, for the row's Name; empty
// when the entry's PDU line does not decode.
QString senderOf(const QString &entry)
{
    const QStringList lines = entry.split(QLatin1Char('\n'));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        try {
            const sms::DecodedPdu pdu = sms::decodePdu(line, true);
            QString name = pdu.address.number;
            if (pdu.serviceCentreTime)
                name += QLatin1Char(' ') + pdu.serviceCentreTime->toString();
            return name.left(kNameColumn);
        } catch (const std::exception &) {
            return {};
        }
    }
    return {};
}

} // namespace

void ReadPhoneMessages()
{
    if (g_reading)
        return;
    g_reading = true;
    struct Reset {
        ~Reset() { g_reading = false; }
    } reset;

    clsThisClass &m = module();
    Program &p = m.Program_();
    p.addlog(QStringLiteral("Reading messages..."), true);
    QString listing = modemLink().ReadMessages();
    p.addlog(listing);
    if (listing.isEmpty())
        return;
    RecordSet rs;
    p.db().opentable(rs, QStringLiteral("Zarkel.ReadMessages"));
    while (!listing.isEmpty()) {
        QString entry = p.utils().getword(listing, QStringLiteral("+CMGL: "));
        p.addlog(entry, true);
        const QString index = entry;
        if (reader::LeadingNumber(entry) <= 0)
            continue;
        if (!entry.contains(QLatin1String("2870"))) {
            QString name;
            if (m.UsePDU == 1) {
                name = senderOf(entry);
                const reader::UserDataField ud = reader::LocateUserData(entry);
                entry = sms::DecodeUserData(ud.hex, ud.length);
            }
            if (entry.size() > kMessageColumn) {
                // Stored cut, so that one long entry cannot block every later reading.
                p.addlog(QStringLiteral("Message longer than %1 characters, stored cut to fit: ")
                                 .arg(kMessageColumn) +
                             index.left(index.indexOf(QLatin1Char(','))),
                         true);
                entry.truncate(kMessageColumn);
            }
            rs.addnew();
            rs.setField(QStringLiteral("Message"), entry);
            if (!name.isEmpty())
                rs.setField(QStringLiteral("Name"), name);
            rs.update();
            p.addlog(entry, true);
        }
        p.addlog(QStringLiteral("deleting.."));
        modemLink().DeleteSMS(index);
    }
    rs.close();
}

} // namespace zarkel
