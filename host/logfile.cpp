// The log file of the reference host: addlog's one line per call (to the
// file and standard error, and to the log sink), the file kept open between
// lines and reopened when its name points elsewhere, and its rotation
// (zarkel.log -> .1 -> .2 -> .3) before a line would take it past the size.

#include "core/error.h"
#include "host/referencehost_p.h"
#include "host/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarkel::host {

void ReferenceHost::Impl::writeLog(const QString &path, const QByteArray &line)
{
    if (o.readOnly)
        return;
    // Reopened when the path names another file now (moved away by log
    // rotation, or deleted), so lines never go to a file nobody reads.
    if (logFile.isOpen()) {
        struct stat named = {};
        struct stat held = {};
        if (logPath != path || ::lstat(QFile::encodeName(path).constData(), &named) != 0 ||
            ::fstat(logFile.handle(), &held) != 0 || named.st_ino != held.st_ino ||
            named.st_dev != held.st_dev)
            logFile.close();
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!logFile.isOpen()) {
            if (!QFileInfo(path).absoluteDir().exists())
                return;
            try {
                const int fd = safefile::open(path, O_WRONLY | O_APPEND, true);
                if (!logFile.open(fd, QIODevice::WriteOnly | QIODevice::Append,
                                  QFileDevice::AutoCloseHandle)) {
                    ::close(fd);
                    return;
                }
                logPath = path;
            } catch (const std::exception &e) {
                if (!logRefused)
                    std::fprintf(stderr, "zarkel: the log is not written: %s\n",
                                 qPrintable(describe(e)));
                logRefused = true;
                return;
            }
        }
        struct stat held = {};
        if (attempt > 0 || o.logMaxBytes <= 0 || ::fstat(logFile.handle(), &held) != 0 ||
            held.st_size == 0 || held.st_size + line.size() <= o.logMaxBytes)
            break;
        rotateLog(path);
        logFile.close();
    }
    logFile.write(line);
    logFile.flush();
}

void ReferenceHost::Impl::rotateLog(const QString &path)
{
    // Only the file this process holds is moved: another process may have
    // rotated it a moment ago.
    struct stat named = {};
    struct stat held = {};
    if (::lstat(QFile::encodeName(path).constData(), &named) != 0 ||
        ::fstat(logFile.handle(), &held) != 0 || named.st_ino != held.st_ino)
        return;
    // rename moves names, never what a link points to.
    constexpr int kKept = 3;
    for (int i = kKept - 1; i >= 1; --i)
        ::rename(QFile::encodeName(path + QStringLiteral(".%1").arg(i)).constData(),
                 QFile::encodeName(path + QStringLiteral(".%1").arg(i + 1)).constData());
    ::rename(QFile::encodeName(path).constData(),
             QFile::encodeName(path + QStringLiteral(".1")).constData());
}

QString ReferenceHost::logFilePath() const
{
    if (!d->o.logFile.isEmpty())
        return d->o.logFile;
    return d->dataDir() + QStringLiteral("/zarkel.log");
}

void ReferenceHost::addlog(const QString &text, bool flagged)
{
    // One line: the moment, the flag, the text with its line breaks as " | ".
    QString line;
    line.reserve(text.size() + 24);
    line += now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    line += flagged ? QLatin1String(" ! ") : QLatin1String("   ");
    const qsizetype textStart = line.size();
    line += text;
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) {
        QString oneLine = text;
        oneLine.replace(QStringLiteral("\r\n"), QStringLiteral(" | "));
        oneLine.replace(QLatin1Char('\n'), QStringLiteral(" | "));
        oneLine.replace(QLatin1Char('\r'), QStringLiteral(" | "));
        line.truncate(textStart);
        line += oneLine;
    }
    line += QLatin1Char('\n');
    const QByteArray bytes = line.toUtf8();
    d->writeLog(logFilePath(), bytes);
    if (d->o.logToStderr) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }
    if (d->sink)
        d->sink(text, flagged);
}

} // namespace zarkel::host
