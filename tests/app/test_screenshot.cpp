// `zarkel screenshot` renders a window with demo data, without a display.

#include "support/testhost.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Shot {
    int code;
    QString err;
};

// Runs the command with its configuration and data directories moved under dir, so the caller can
// look there for anything it writes to the default places.
Shot screenshot(const QTemporaryDir &dir, const QStringList &args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // A platform plugin chosen for the test run must not reach the command, which has to manage
    // without a display by itself.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("xdg")));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ZARKEL_CLI), QStringList{QStringLiteral("screenshot")} + args);
    EXPECT_TRUE(p.waitForFinished(120000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

TEST(Screenshot, RendersWindowsWithoutDisplayAndLeavesUserDataAlone)
{
    zarkel::test::ensureApp();
    QTemporaryDir dir;
    for (const char *window : {"frmLogin", "browse:SMSLog", "frmMenu"}) {
        // Five characters keep the names distinct and leave out the colon of "browse:SMSLog":
        // frmLo.png, brows.png, frmMe.png.
        const QString out = dir.filePath(QLatin1String(window).mid(0, 5) + QStringLiteral(".png"));
        const Shot s = screenshot(
            dir, {QStringLiteral("--window"), QLatin1String(window), QStringLiteral("--out"), out});
        ASSERT_EQ(s.code, 0) << window << ": " << s.err.toStdString();
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << window;
        // The first bytes of the PNG signature show that a real image was written, whatever the
        // file is called.
        EXPECT_TRUE(f.read(8).startsWith("\x89PNG")) << window;
        EXPECT_GT(f.size(), 1000) << window;
    }
    // The demo lived in a temporary dir: the default data dir stays untouched.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("xdg/zarkel"))));

    const Shot bad =
        screenshot(dir, {QStringLiteral("--window"), QStringLiteral("frmNothing"),
                         QStringLiteral("--out"), dir.filePath(QStringLiteral("x.png"))});
    // An unknown window ends with code 2 and is named in the error, so a typing mistake can be
    // told from a successful run.
    EXPECT_EQ(bad.code, 2);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("unknown window 'frmNothing'")));
}
