#pragma once

// The simulator's side of a pseudo-terminal: the master end, read through a
// socket notifier and written through an ordered queue that waits each
// segment's delay and paces bytes at the simulated line speed.

#include <QByteArray>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QTimer>

class QSocketNotifier;

namespace modemsim {

class Pty : public QObject {
    Q_OBJECT
public:
    Pty();
    ~Pty() override;

    // Opens the pair; false with why. The master is raw and non-blocking;
    // the simulator keeps the slave open itself, so that the master does
    // not report a hang-up each time the module closes its port.
    bool open(QString &why);
    QString slavePath() const { return m_slavePath; }

    void write(const QByteArray &data, int delayMs);
    void dropAfterQueued();
    void setBaud(int baud) { m_baud = baud; }

Q_SIGNALS:
    void received(const QByteArray &data);
    void dropped();

private:
    struct Segment {
        QByteArray data;
        int delayMs = 0;
        bool drop = false;
    };
    void readMaster();
    void next();
    void pump();
    void hangUp();

    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QSocketNotifier *m_reader = nullptr;
    QSocketNotifier *m_writer = nullptr;
    QQueue<Segment> m_queue;
    QByteArray m_current; // bytes of the segment being written
    bool m_busy = false;
    bool m_delaying = false;
    QTimer m_timer;
    int m_baud = 0;
};

} // namespace modemsim
