#pragma once

// One host transaction for the lifetime of the object: begun (with its key
// lock) on construction, rolled back on destruction unless committed. Where
// the host has no transactions the work runs without one.
//
//   HostTransaction tx(p.db(), QStringLiteral("notice:") + idNum);
//   ... reads and writes ...
//   tx.commit();
//
// Work elsewhere that must stand or fall with what the host saves (the
// central server's copies of queued rows) follows the outcome of the
// outermost transaction open on that host:
//
//   HostTransaction::onOutcome(p.db(), [](bool committed) { ... });

#include "core/program.h"

#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace zarkel {

class HostTransaction {
public:
    explicit HostTransaction(HostDatabase &db, const QString &lockKey = {})
        : m_db(db), m_active(db.BeginTrans())
    {
        if (m_active && !lockKey.isEmpty()) {
            try {
                m_db.LockKey(lockKey);
            } catch (...) {
                m_db.RollbackTrans();
                throw;
            }
        }
        if (m_active)
            m_level = ++state(m_db).depth;
    }
    ~HostTransaction()
    {
        if (m_active) {
            try {
                m_db.RollbackTrans();
            } catch (...) {
            }
            settle(false);
        }
    }
    HostTransaction(const HostTransaction &) = delete;
    HostTransaction &operator=(const HostTransaction &) = delete;

    // True when the work runs inside a transaction.
    bool active() const { return m_active; }
    void commit()
    {
        if (!m_active)
            return;
        m_active = false;
        try {
            m_db.CommitTrans();
        } catch (...) {
            settle(false);
            throw;
        }
        settle(true);
    }

    // Runs finish(true) once the outermost transaction open now on db has
    // been committed, finish(false) as soon as the innermost one open now is
    // undone (or its commit fails); at once with true when none is open.
    // finish must not throw.
    static void onOutcome(HostDatabase &db, std::function<void(bool committed)> finish)
    {
        State &s = state(db);
        if (s.depth == 0) {
            finish(true);
            return;
        }
        s.waiting.emplace_back(s.depth, std::move(finish));
    }

    // True while a HostTransaction is open on db.
    static bool inTransaction(HostDatabase &db) { return state(db).depth > 0; }

private:
    struct State {
        int depth = 0;
        std::vector<std::pair<int, std::function<void(bool)>>> waiting;
    };
    static State &state(HostDatabase &db)
    {
        static std::map<HostDatabase *, State> states;
        return states[&db];
    }

    // This transaction has ended: what waits on it learns the outcome, or,
    // for a committed inner one, waits on the one around it.
    void settle(bool committed)
    {
        State &s = state(m_db);
        s.depth = m_level - 1;
        std::vector<std::function<void(bool)>> done;
        for (auto it = s.waiting.begin(); it != s.waiting.end();) {
            if (it->first < m_level) {
                ++it;
            } else if (committed && m_level > 1) {
                it->first = m_level - 1;
                ++it;
            } else {
                done.push_back(std::move(it->second));
                it = s.waiting.erase(it);
            }
        }
        for (auto &finish : done)
            finish(committed);
    }

    HostDatabase &m_db;
    bool m_active;
    int m_level = 0;
};

} // namespace zarkel
