#pragma once

// The modem simulator for a benchmark: started with its arguments, its
// device read from the first line it prints, stopped at the end.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace zarkel::bench {

class Simulator {
public:
    explicit Simulator(const QStringList &args)
    {
        m_process.start(QStringLiteral(ZARKEL_MODEMSIM), args);
        m_process.waitForStarted(10000);
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
        }
        m_device = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    }
    ~Simulator()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;
    QString device() const { return m_device; }

private:
    QProcess m_process;
    QString m_device;
};

} // namespace zarkel::bench
