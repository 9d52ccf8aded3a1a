#pragma once

// The zarkel command line run as a user runs it, on a workstation of its own
// under one directory: the data in <dir>/data (--data), the configuration in
// <dir>/config (XDG_CONFIG_HOME), other user data in <dir>/xdg (XDG_DATA_HOME).
//
//   zarkel::test::CliWorkstation cli(dir.path());
//   const zarkel::test::CliRun r = cli.run({QStringLiteral("install")});
//   EXPECT_EQ(r.code, 0) << r.err.toStdString();

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace zarkel::test {

struct CliRun {
    int code = -1;
    QString out;
    QString err;
};

class CliWorkstation {
public:
    explicit CliWorkstation(QString dir);

    QString dataDir() const;
    // Sets p up to run `zarkel --data <data> args`; dataDir, when given,
    // replaces <dir>/data (a postgresql:// URL there runs the command on that
    // database: --db). Start it with p.start().
    void prepare(QProcess &p, const QStringList &args, const QString &dataDir = {}) const;
    // Runs it to the end with input on its standard input (then closed).
    CliRun run(const QStringList &args, const QByteArray &input = {},
               const QString &dataDir = {}) const;

private:
    QString m_dir;
};

} // namespace zarkel::test
