#pragma once

// What the notice passes share: the running flags that keep a pass from
// overlapping itself, the counters, and the queue call of a system notice.

#include "notices/notices.h"

#include <QDateTime>

namespace zarkel {
class Program;
}

namespace zarkel::notices::detail {

// Holds the running flag of one kind of pass for its lifetime. active() is
// false when a pass of that kind was already running: the caller then does
// nothing.
class PassGuard {
public:
    explicit PassGuard(Pass pass);
    ~PassGuard();
    PassGuard(const PassGuard &) = delete;
    PassGuard &operator=(const PassGuard &) = delete;
    bool active() const { return m_active; }

private:
    Pass m_pass;
    bool m_active;
};

// Queues one system message (sender "System") to one recipient and counts it
// when it was written. False when the queue gave up (nothing was written).
bool queueSystemMessage(const QString &toUserId, const QString &toNumber, const QString &text,
                        const QString &subType, const QString &recordId1, const QString &recordId2,
                        const QString &corrected);

// The moment from which a pass of the kind looks for admissions or
// discharges at now: today 00:00, or, when a complete pass of that kind ran
// the day before, the start of the last such pass (so that what came in
// between that pass and midnight, also when it was entered after midnight,
// is not missed; the duplicate checks keep it from being queued twice). The
// starts are kept in the host's option store (section "ZarkelPasses"),
// shared by every process on the database.
QDateTime coverageStart(Program &p, Pass pass, const QDateTime &now);
// Records the start of a pass of the kind that went over all its rows.
void recordPass(Program &p, Pass pass, const QDateTime &started);

// The error of a pass: counted, logged through the host, and the host's
// database connection made anew.
void logPassError(Program &p, const QString &line);

// Lets pending events run (timer ticks, clicks) between two rows of a pass.
void yieldToEvents();

} // namespace zarkel::notices::detail
