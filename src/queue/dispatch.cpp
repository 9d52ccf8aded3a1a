#include "queue/dispatch.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "modem/pdu.h"
#include "queue/modemlink.h"
#include "queue/readerreports.h"
#include "queue/smslog.h"

#include <QEventLoop>
#include <QTimer>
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

void DrawReference(PDU &pdu)
{
    // The pair of the last long message: the next long one must differ.
    static int lastRef = 0;
    static int lastRef2 = 0;
    const bool multipart = pdu.TotalMsgs > 0;
    int a = 0;
    int b = 0;
    do {
        a = RandomInRange(1, 10);
        b = RandomInRange(1, 10);
    } while (multipart && a == lastRef && b == lastRef2);
    if (multipart) {
        lastRef = a;
        lastRef2 = b;
    }
    pdu.msgRef = qint16(a);
    pdu.msgRef2 = qint16(b);
}

QString SelectionQuery(bool resendFailed)
{
    // Both kinds pick only unsent rows; the age rule applies to failed rows
    // and to rows with empty remarks.
    return resendFailed
               ? QStringLiteral("select * from Zarkel.SMSLog where SentDATE is null and "
                                "SendRemarks like 'not able to send%' and CreateDATE >= ? and "
                                "CreateDATE < ? order by ID")
               : QStringLiteral("select * from Zarkel.SMSLog where SentDATE is null and "
                                "(SendRemarks is null or (SendRemarks = '' and CreateDATE >= ? "
                                "and CreateDATE < ?)) order by ID");
}

QVariantList SelectionParams(const QDate &today)
{
    // Created yesterday or today: [yesterday 00:00, tomorrow 00:00).
    return {QDateTime(today.addDays(-1), QTime(0, 0)), QDateTime(today.addDays(1), QTime(0, 0))};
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

void pauseBetweenParts()
{
    QEventLoop loop;
    QTimer::singleShot(dispatch::textModePartPause(), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

struct RunningFlag {
    explicit RunningFlag(bool &flag) : m_flag(flag) { m_flag = true; }
    ~RunningFlag() { m_flag = false; }
    bool &m_flag;
};

} // namespace

void ReconnectDatabase()
{
    try {
        module().Program_().db().Connect();
    } catch (const std::exception &) {
    }
}

bool DispatchRunning()
{
    return g_dispatchRunning;
}

void StopDispatch()
{
    if (g_dispatchRunning)
        g_stopRequested = true;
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
        return result;
    }
    RunningFlag running(g_dispatchRunning);
    g_stopRequested = false;
    Program *host = nullptr;
    try {
        clsThisClass &m = module();
        Program &p = m.Program_();
        host = &p;
        const QString query = dispatch::SelectionQuery(ResendFailed);
        const QVariantList age = dispatch::SelectionParams(p.utils().now().date());
        RecordSet rs;
        p.db().opentablesql(rs, query, age);
        for (; !rs.eof() && !g_stopRequested; rs.moveNext()) {
            const QVariant id = rs.value(QStringLiteral("ID"));
            const QString number = rs.field(QStringLiteral("ToNumber")).trimmed();
            if (number.isEmpty())
                continue;
            const QString to = dispatch::NormaliseNumber(number);
            if (!dispatch::MayBeSent(to, rs.field(QStringLiteral("CompanyTPX")), AllowAllProviders,
                                     m.UseOnlyNumbersStartWith, m.CompanyAllowAllNumbers)) {
                p.addlog(smslog::remarkNotSupported(), true);
                rs.setField(QStringLiteral("SendRemarks"), smslog::remarkNotSupported());
                rs.update();
                ++result.notSupported;
                continue;
            }
            const QString text = dispatch::BuildText(
                rs.field(QStringLiteral("SMSText")), rs.field(QStringLiteral("MessageTypeTPX")),
                rs.field(QStringLiteral("FromUserID")),
                rs.field(QStringLiteral("FromSubscriberNum")), p.CompanyName(), to);

            const bool ucs2 = ModemConnection::ucs2Allowed();
            const MessageParts cut = cutMessage(text, m.UsePDU, ucs2);
            if (QString lacking; !ucs2 && gsmLacks(text, &lacking))
                p.addlog(QStringLiteral("Row %1: UseUCS2 is 0, so %2 go as \"?\".")
                             .arg(id.toString(), lacking),
                         true);
            PDU &pdu = m.pdu();
            pdu.TotalMsgs = cut.concatenated ? qint16(cut.parts.size()) : qint16(0);
            pdu.MsgUCS2 = cut.ucs2;
            pdu.MsgNum = 0;
            dispatch::DrawReference(pdu);
            p.addlog(QStringLiteral("MsgRef: ") + QString::number(pdu.msgRef) +
                     QString::number(pdu.msgRef2) + QStringLiteral(". TotalMsgs:") +
                     QString::number(pdu.TotalMsgs));

            bool sent = true;
            for (qsizetype i = 0; i < cut.parts.size(); ++i) {
                const QString &part = cut.parts.at(i);
                ++pdu.MsgNum;
                p.addlog(QStringLiteral("Msg Part:") + part);
                p.addlog(QStringLiteral("Msg Num:") + QString::number(pdu.MsgNum));
                if (!SendPart(to, part)) {
                    sent = false;
                    break;
                }
                reports::partSent(id, to, pdu.MsgNum, int(cut.parts.size()));
                if (m.UsePDU == 0 && i + 1 < cut.parts.size())
                    pauseBetweenParts();
            }

            RecordSet row;
            p.db().opentablesql(row, QStringLiteral("select * from Zarkel.SMSLog where ID = ?"),
                                {id});
            if (!row.eof()) {
                if (sent) {
                    const QDateTime now = p.utils().now();
                    row.setField(QStringLiteral("SentDATE"), smslog::dateColumn(now));
                    row.setField(QStringLiteral("SentTIME"), smslog::timeColumn(now));
                    row.setField(QStringLiteral("SendRemarks"), smslog::remarkSent());
                } else {
                    const bool wasFailed =
                        row.field(QStringLiteral("SendRemarks")) == smslog::remarkFailed();
                    row.setField(QStringLiteral("SendRemarks"),
                                 wasFailed ? smslog::remarkRetried() : smslog::remarkFailed());
                }
                row.update();
            }
            row.close();
            sent ? ++result.sent : ++result.failed;
        }
        rs.close();
    } catch (const std::exception &e) {
        result.error = true;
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
