#pragma once

#include <QString>
#include <stdexcept>

namespace zarkel {

// The one exception type of the module and its hosts. An operation that does
// not trap its errors lets one of these reach its caller; the description is
// what the log line or the message box shows.
class Error : public std::runtime_error {
public:
    explicit Error(const QString &description)
        : std::runtime_error(description.toStdString()), m_description(description)
    {
    }
    QString description() const { return m_description; }

private:
    QString m_description;
};

// Description of any exception caught at a trapping boundary.
inline QString describe(const std::exception &e)
{
    if (auto *z = dynamic_cast<const Error *>(&e))
        return z->description();
    return QString::fromLocal8Bit(e.what());
}

} // namespace zarkel
