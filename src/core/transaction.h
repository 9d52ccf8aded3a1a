#pragma once

// One host transaction for the lifetime of the object: begun (with its key
// lock) on construction, rolled back on destruction unless committed. Where
// the host has no transactions the work runs without one.
//
//   HostTransaction tx(p.db(), QStringLiteral("notice:") + idNum);
//   ... reads and writes ...
//   tx.commit();

#include "core/program.h"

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
    }
    ~HostTransaction()
    {
        if (m_active) {
            try {
                m_db.RollbackTrans();
            } catch (...) {
            }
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
        m_db.CommitTrans();
    }

private:
    HostDatabase &m_db;
    bool m_active;
};

} // namespace zarkel
