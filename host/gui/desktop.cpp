/*
 * Ties a ReferenceHost to the Qt desktop: the constructor hands the host callbacks for logging,
 * windows, browsing, database utilities and beeps, and the destructor replaces them with empty
 * ones. Log text comes in through addLog, which stamps and classifies it, stores it in a bounded
 * list and then signals it. The callbacks capture this and the destructor still uses the host, so
 * the host must outlive the Desktop.
 */
#include "host/gui/desktop.h"

#include <QRegularExpression>

#include "core/clsthisclass.h"
#include "core/error.h"
#include "host/gui/browsewindow.h"
#include "host/gui/dbutilsdialog.h"
#include "host/referencehost.h"

#include <QApplication>
#include <QWidget>

namespace zarkel::host::gui {

Desktop::Desktop(ReferenceHost &host, clsThisClass &module, QObject *parent)
    : QObject(parent), m_host(host), m_module(&module)
{
    m_host.setLogSink([this](const QString &text, bool flagged) { addLog(text, flagged); });
    m_host.setWindowHandler([this](QObject *&window) { showWindow(window); });
    m_host.setBrowseHandler(
        [this](const BrowseRequest &request) { BrowseWindow::open(m_host, request); });
    m_host.setDBUtilsHandler([this](clsThisClass *&module) {
        if (!module)
            throw Error(QStringLiteral("DB Utils needs the module object."));
        DBUtilsDialog dialog(m_host, *module, QApplication::activeWindow());
        dialog.exec();
        // The pointer came in by reference, so what it holds after the dialog becomes the module
        // that module() returns.
        m_module = module;
    });
    m_host.setBeepHook([](int, int) { QApplication::beep(); });
}

Desktop::~Desktop()
{
    m_host.setLogSink({});
    m_host.setWindowHandler({});
    m_host.setBrowseHandler({});
    m_host.setDBUtilsHandler({});
    m_host.setBeepHook({});
}

void Desktop::showWindow(QObject *&window)
{
    auto *w = qobject_cast<QWidget *>(window);
    // The cast gives null for a null pointer as well as for an object that is not a widget.
    if (!w)
        throw Error(QStringLiteral("showwindow: %1 is not a window.")
                        .arg(window ? window->objectName() : QStringLiteral("nothing")));
    // Changing the flag hides a visible widget, so this precedes the visibility test; the else
    // branch then shows it again.
    if (!w->isWindow())
        w->setWindowFlag(Qt::Window, true);
    if (w->isVisible()) {
        if (w->isMinimized())
            w->showNormal();
        w->raise();
    } else {
        w->show();
    }
    w->activateWindow();
}

bool isFailureLine(const QString &text)
{
    // Open-ended patterns catch word forms: "\bfail" matches "failed" and "failure".
    static const QRegularExpression failure(
        QStringLiteral("^frm\\w+\\.\\w+: |\\berror|\\bfail|\\bcannot\\b|\\bcan not\\b|"
                       "\\bcould not\\b|\\bnot sent\\b|\\bno response\\b|\\blost\\b|"
                       "\\brefused\\b|\\bnot found\\b|\\bmay not exist\\b|\\binvalid\\b|"
                       "\\btime-out\\b|\\btimed out\\b|\\bunknown\\b|\\bstopped at\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return failure.match(text).hasMatch();
}

void Desktop::addLog(const QString &text, bool flagged)
{
    LogLine line{m_host.now().toString(QStringLiteral("HH:mm:ss")), text, flagged,
                 isFailureLine(text)};
    m_log.append(line);
    if (m_log.size() > kMaxLines)
        m_log.remove(0, m_log.size() - kMaxLines);
    Q_EMIT logAdded(line);
}

} // namespace zarkel::host::gui
