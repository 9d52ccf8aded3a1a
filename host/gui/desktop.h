#pragma once

// The reference host's desktop side: installs the window, browse, database
// utilities, log and beep hooks on a ReferenceHost, and keeps the live log
// that the host's main window shows. Removing the Desktop removes the hooks.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace zarkel {
class clsThisClass;
}
namespace zarkel::host {
class ReferenceHost;
}

namespace zarkel::host::gui {

struct LogLine {
    QString time; // hh:mm:ss of the host clock
    QString text;
    bool flagged = false;
    bool failure = false; // isFailureLine(text)
};

// True when a log line reports a failure: a window handler's failure
// ("frmMenu.cmdSend_Click: ..."), or a text with one of the words the
// module's and the host's failure lines use: error, fail(ed), cannot, can not,
// could not, not sent, no response, lost, refused, not found, may not exist,
// invalid, time-out, timed out, unknown, stopped at. Flagged lines without
// them are routine ("Reading messages...").
bool isFailureLine(const QString &text);

class Desktop : public QObject {
    Q_OBJECT
public:
    Desktop(ReferenceHost &host, clsThisClass &module, QObject *parent = nullptr);
    ~Desktop() override;

    ReferenceHost &host() const { return m_host; }
    clsThisClass &module() const { return *m_module; }

    // showwindow: a module window becomes a top-level window of the
    // application and is shown; a window shown again is raised. The same
    // object is handed back.
    void showWindow(QObject *&window);

    // The log lines kept for the main window (the last kMaxLines).
    const QList<LogLine> &logLines() const { return m_log; }
    static constexpr int kMaxLines = 5000;

Q_SIGNALS:
    void logAdded(const zarkel::host::gui::LogLine &line);

private:
    void addLog(const QString &text, bool flagged);

    ReferenceHost &m_host;
    clsThisClass *m_module;
    QList<LogLine> m_log;
};

} // namespace zarkel::host::gui
