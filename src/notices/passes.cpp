#include "notices/noticepass.h"

#include "core/clsthisclass.h"
#include "queue/queue.h"

#include <QCoreApplication>

namespace zarkel::notices {

namespace {
bool g_running[3] = {false, false, false};
Counters g_counters;
} // namespace

bool passRunning(Pass pass)
{
    return g_running[int(pass)];
}

const Counters &counters()
{
    return g_counters;
}

namespace detail {

PassGuard::PassGuard(Pass pass) : m_pass(pass), m_active(!g_running[int(pass)])
{
    if (m_active)
        g_running[int(pass)] = true;
    else
        ++g_counters.skipped;
}

PassGuard::~PassGuard()
{
    if (m_active)
        g_running[int(m_pass)] = false;
}

bool queueSystemMessage(const QString &toUserId, const QString &toNumber, const QString &text,
                        const QString &subType, const QString &recordId1, const QString &recordId2,
                        const QString &corrected)
{
    MessageRecipients to;
    to.UserIDs = toUserId;
    to.Numbers = toNumber;
    if (!QueueMessage(to, SenderInfo::system(), text, QStringLiteral("System"), subType, recordId1,
                      recordId2, corrected))
        return false;
    ++g_counters.queued;
    return true;
}

namespace {

const QString kPassSection = QStringLiteral("ZarkelPasses");

QString passKey(Pass pass)
{
    switch (pass) {
    case Pass::Admissions:
        return QStringLiteral("Admissions");
    case Pass::Discharges:
        return QStringLiteral("Discharges");
    case Pass::Bills:
        break;
    }
    return QStringLiteral("Bills");
}

QDateTime lastPass(Program &p, Pass pass)
{
    return QDateTime::fromString(p.db().loadvalue(kPassSection, passKey(pass)), Qt::ISODate);
}

} // namespace

QDateTime coverageStart(Program &p, Pass pass, const QDateTime &now)
{
    const QDateTime today(now.date(), QTime(0, 0));
    QDateTime last;
    try {
        last = lastPass(p, pass);
    } catch (const std::exception &) {
        // No record to go by: today alone, as before any pass was recorded.
    }
    if (last.isValid() && last < today && last >= today.addDays(-1))
        return last;
    return today;
}

void recordPass(Program &p, Pass pass, const QDateTime &started)
{
    // Only ever forward: a pass that started earlier and ended later than
    // another one's does not move the record back.
    const QDateTime last = lastPass(p, pass);
    if (last.isValid() && last >= started)
        return;
    p.db().SaveValue(kPassSection, passKey(pass), started.toString(Qt::ISODateWithMs));
}

void logPassError(Program &p, const QString &line)
{
    ++g_counters.errors;
    try {
        p.addlog(line);
    } catch (const std::exception &) {
    }
    // The database connection is made anew; when that fails too, the next
    // pass meets the same connection and logs its own error.
    try {
        p.db().Disconnect();
        p.db().Connect();
    } catch (const std::exception &) {
    }
}

void yieldToEvents()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

} // namespace detail

} // namespace zarkel::notices
