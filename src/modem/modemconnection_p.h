#pragma once

// What the files of the modem connection share (modemconnection.cpp: the
// port and the dialogue; modemsend.cpp: sending; modemstore.cpp: the
// phone's message store).

#include "modem/modemconnection.h"

#include <QString>

namespace zarkel {
namespace modemconn {

constexpr char kCtrlZ = 26;
constexpr char kEsc = 27;

inline QString optionsSection()
{
    return QStringLiteral("ZarkelOptions");
}

} // namespace modemconn

// Refuses an operation that a window event starts while a command waits.
class ModemConnection::OperationGuard {
public:
    explicit OperationGuard(ModemConnection &c) : m_ok(!c.m_waiting)
    {
        if (!m_ok)
            c.logPlain(QStringLiteral("Com Out: The modem is busy with another command."));
    }
    explicit operator bool() const { return m_ok; }

private:
    bool m_ok;
};

} // namespace zarkel
