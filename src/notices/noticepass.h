#pragma once

// What the notice passes share: the running flags that keep a pass from
// overlapping itself, the counters, and the queue call of a system notice.

#include "notices/notices.h"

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
// when it was written.
void queueSystemMessage(const QString &toUserId, const QString &toNumber, const QString &text,
                        const QString &subType, const QString &recordId1, const QString &recordId2,
                        const QString &corrected);

// The error of a pass: counted, logged through the host, and the host's
// database connection made anew.
void logPassError(Program &p, const QString &line);

// Lets pending events run (timer ticks, clicks) between two rows of a pass.
void yieldToEvents();

} // namespace zarkel::notices::detail
