#pragma once

// The modem simulator (tools/modemsim) run by a test, on a pseudo-terminal
// of its own.
//
//   zarkel::test::SimModem sim({"--reply-delay", "50"});
//   ASSERT_TRUE(sim.start()) << sim.error();
//   host.SaveValue("ZarkelOptions", "ModemDevice", sim.device());
//   ...                                          // talk to it through the module
//   EXPECT_EQ(sim.outbox().value(0).value("text").toString(), "Hello");
//   sim.control("inbox {\"text\": \"Hi\"}");    // waits for the simulator's "ok:"
//
// The simulator writes its outbox in the simulator's temp dir, reads control
// commands from a FIFO there and ends with the object (SIGTERM), or at once
// when the test process dies. With a link path, device() is that link: a
// second simulator started on the same link takes the place of the first.

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace zarkel::test {

class SimModem {
public:
    explicit SimModem(QStringList args = {}, QString linkPath = {});
    ~SimModem();
    SimModem(const SimModem &) = delete;
    SimModem &operator=(const SimModem &) = delete;

    // Starts the simulator and waits (up to 10 s) for its device path.
    bool start();
    QString error() const { return m_error; }

    QString device() const; // the link when one was given, else the pty
    QString pty() const { return m_pty; }
    QString dir() const { return m_dir.path(); }
    QString outboxPath() const;
    // The accepted messages so far, one object per line of the outbox.
    QList<QJsonObject> outbox() const;

    // Sends a control command and waits (up to 10 s) for its answer; false
    // with error() on "error: ..." or no answer.
    bool control(const QString &command);
    // Waits (up to ms) for the simulator to end, as after a dropped connection.
    bool waitForExit(int ms = 10000);
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // Stops (SIGSTOP) or resumes (SIGCONT) the simulator: while stopped it
    // reads nothing, and what is written to the port fills the
    // pseudo-terminal's buffer until a write no longer goes.
    bool freeze(bool on);
    // What the simulator wrote on standard error (its log with --verbose).
    QString stderrText();

private:
    bool readLine(QString &line, int ms);

    QTemporaryDir m_dir;
    QStringList m_args;
    QString m_link;
    QString m_pty;
    QString m_error;
    QProcess m_process;
    QByteArray m_stdout;
};

} // namespace zarkel::test
