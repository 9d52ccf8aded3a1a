// Running as a service: the headless send window reads its options again on
// SIGHUP, and ends cleanly on SIGTERM.

#include "support/cli.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>

using zarkel::test::CliWorkstation;

namespace {

TEST(SendWindowService, SighupReadsTheOptionsAgain)
{
    QTemporaryDir tmp;
    const CliWorkstation ws(tmp.path());
    // The database and the first interval must be in place before the window starts, since it
    // reads its options on starting.
    ASSERT_EQ(ws.run({QStringLiteral("install")}).code, 0);
    ASSERT_EQ(ws.run({QStringLiteral("option"), QStringLiteral("set"),
                      QStringLiteral("SendIntervalMins"), QStringLiteral("30")})
                  .code,
              0);
    QProcess window;
    ws.prepare(window, {QStringLiteral("send-window")});
    window.start();
    ASSERT_TRUE(window.waitForStarted());
    // Each read empties the process's buffer, so the pieces are gathered here; a text split over
    // two reads is still found.
    QByteArray log;
    auto logSays = [&](const char *text) {
        // Polls for up to 20 seconds while events go on being handled.
        return QTest::qWaitFor(
            [&] {
                log += window.readAllStandardError();
                return log.contains(text);
            },
            20000);
    };
    // Waiting for this line also shows the window is up before a signal is sent; an unhandled
    // SIGHUP would end it.
    ASSERT_TRUE(logSays("interval 30 minute(s)")) << log.toStdString();

    ASSERT_EQ(ws.run({QStringLiteral("option"), QStringLiteral("set"),
                      QStringLiteral("SendIntervalMins"), QStringLiteral("10")})
                  .code,
              0);
    ::kill(pid_t(window.processId()), SIGHUP);
    EXPECT_TRUE(logSays("Send window reloaded its options; interval 10 minute(s)."))
        << log.toStdString();
    EXPECT_EQ(window.state(), QProcess::Running);

    ::kill(pid_t(window.processId()), SIGTERM);
    ASSERT_TRUE(window.waitForFinished(20000));
    log += window.readAllStandardError();
    // A process killed by an unhandled SIGTERM would be reported as CrashExit, so this shows the
    // signal was caught.
    EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(window.exitCode(), 0) << log.toStdString();
    EXPECT_TRUE(log.contains("Send window stopped.")) << log.toStdString();
}

} // namespace
