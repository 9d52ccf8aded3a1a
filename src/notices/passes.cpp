#include "notices/noticepass.h"

#include "core/clsthisclass.h"
#include "queue/numbercheck.h"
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
    // A number from the hospital's tables that no phone takes is named in
    // the log; the notice waits for the next pass (the number may be mended).
    if (const QString why = numbercheck::numberProblem(toNumber.trimmed()); !why.isEmpty()) {
        module().Program_().addlog(QStringLiteral("Not queued for ") + toUserId +
                                       QStringLiteral(": ") + why + QLatin1Char('.'),
                                   true);
        return false;
    }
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

// The start of the last complete pass of the kind, and of the last one of
// the day before that pass's day ("<kind>.DayBefore").
QDateTime storedPass(Program &p, const QString &key)
{
    return QDateTime::fromString(p.db().loadvalue(kPassSection, key), Qt::ISODate);
}

QString dayBeforeKey(Pass pass)
{
    return passKey(pass) + QStringLiteral(".DayBefore");
}

} // namespace

QDateTime coverageStart(Program &p, Pass pass, const QDateTime &now)
{
    const QDateTime today(now.date(), QTime(0, 0));
    const QDateTime yesterday = today.addDays(-1);
    auto yesterdays = [&](const QDateTime &t) {
        return t.isValid() && t >= yesterday && t < today;
    };
    try {
        // The first pass of the day: from the last pass, which ran yesterday.
        const QDateTime last = storedPass(p, passKey(pass));
        if (yesterdays(last))
            return last;
        // Later passes: still from yesterday's last pass, so that what was
        // entered late with a time before midnight is not missed either.
        const QDateTime dayBefore = storedPass(p, dayBeforeKey(pass));
        if (yesterdays(dayBefore) && last.isValid() && last >= today)
            return dayBefore;
    } catch (const std::exception &) {
        // No record to go by: today alone, as before any pass was recorded.
    }
    return today;
}

void recordPass(Program &p, Pass pass, const QDateTime &started)
{
    // Only ever forward: a pass that started earlier and ended later than
    // another one's does not move the record back.
    const QDateTime last = storedPass(p, passKey(pass));
    if (last.isValid() && last >= started)
        return;
    if (last.isValid() && last.date() < started.date())
        p.db().SaveValue(kPassSection, dayBeforeKey(pass), last.toString(Qt::ISODateWithMs));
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
