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

void queueSystemMessage(const QString &toUserId, const QString &toNumber, const QString &text,
                        const QString &subType, const QString &recordId1, const QString &recordId2,
                        const QString &corrected)
{
    MessageRecipients to;
    to.UserIDs = toUserId;
    to.Numbers = toNumber;
    if (QueueMessage(to, SenderInfo::system(), text, QStringLiteral("System"), subType, recordId1,
                     recordId2, corrected))
        ++g_counters.queued;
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
