/*
 * Runs the command line program as a child process whose configuration and data directories lie
 * under one given directory. Each run builds a fresh process, feeds it the input, waits for its
 * end and returns the exit code with both output streams.
 */
#include "support/cli.h"

#include "support/testhost.h"

#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace zarkel::test {

CliWorkstation::CliWorkstation(QString dir) : m_dir(std::move(dir))
{
    ensureApp();
}

QString CliWorkstation::dataDir() const
{
    return m_dir + QStringLiteral("/data");
}

void CliWorkstation::prepare(QProcess &p, const QStringList &args, const QString &dataDir) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir + QStringLiteral("/xdg"));
    p.setProcessEnvironment(env);
    p.setProgram(QStringLiteral(ZARKEL_CLI));
    // The database choice goes before the caller's arguments: with m_dir /tmp/a and install, the
    // child gets --data /tmp/a/data install.
    const bool url = dataDir.startsWith(QLatin1String("postgresql://"));
    p.setArguments(QStringList{url ? QStringLiteral("--db") : QStringLiteral("--data"),
                               dataDir.isEmpty() ? this->dataDir() : dataDir} +
                   args);
}

CliRun CliWorkstation::run(const QStringList &args, const QByteArray &input,
                           const QString &dataDir) const
{
    QProcess p;
    prepare(p, args, dataDir);
    p.start();
    EXPECT_TRUE(p.waitForStarted());
    if (!input.isEmpty())
        p.write(input);
    // Closing the channel gives the child end of file; a command that reads its input to the end
    // would otherwise wait until the timeout.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(120000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

} // namespace zarkel::test
