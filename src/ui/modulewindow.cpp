/*
 * Supplies what the module's windows have in common: the wording of failure reports, the message
 * line and a close that waits for running work. A handler runs inside guard, which takes a hold,
 * clears the message line and passes an exception to reportFailure for the log and the line.
 * closeEvent runs the unload steps once and, while holds remain, turns off Qt's own deletion and
 * leaves it to the release that ends the last hold. The settings functions go through the host, so
 * they need a module that has one.
 */
#include "ui/modulewindow.h"

#include "core/clsthisclass.h"
#include "ui/screenfit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>
#include <QTimer>
#include <QtDebug>

namespace zarkel::ui {

QPushButton *namedButton(const char *name, const QString &caption)
{
    return named(new QPushButton(caption), name);
}

BusyCursor::BusyCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor()
{
    QApplication::restoreOverrideCursor();
}

Program &host()
{
    return module().Program_();
}

QString userSetting(const QString &key, const QString &defaultValue)
{
    Program &p = host();
    return p.utils().GetSetting(p.Name(), QStringLiteral("Zarkel"), key, defaultValue);
}

void saveUserSetting(const QString &key, const QString &value)
{
    Program &p = host();
    p.utils().SaveSetting(p.Name(), QStringLiteral("Zarkel"), key, value);
}

// Tries the fixed steps first, then the window's button, then a general phrase. With a button
// cmdSave captioned "&Save", "cmdSave_Click" loses its suffix, the button is found by its
// objectName and the result is "Save" in quotes.
QString handlerWords(const QWidget *window, const QString &handler)
{
    static const struct {
        const char *handler;
        const char *words;
    } steps[] = {
        {"Form_Load", "Opening the window"},
        {"Form_Unload", "Closing the window"},
        {"Timer1_Timer", "The timer's round"},
        {"RefreshControl", "Taking the choice from the list"},
        {"ApplyURL", "Applying the server address"},
        {"lblAdmin", "Opening the administration console"},
        {"txtLastAutoSMS", "The Auto-SMS round"},
    };
    for (const auto &s : steps)
        if (handler == QLatin1String(s.handler))
            return QString::fromLatin1(s.words);
    QString name = handler;
    for (const char *suffix : {"_Click", "_DblClick", "_Timer"})
        if (name.endsWith(QLatin1String(suffix)))
            name.chop(qsizetype(qstrlen(suffix)));
    // A button's handler: the button's caption, as the clerk reads it.
    if (window)
        if (const auto *b = window->findChild<QAbstractButton *>(name)) {
            QString caption = b->text();
            // In a Qt caption a doubled ampersand is a literal one and a single one marks the
            // shortcut key. Parking the pair as character 1 keeps it through the removal: "&Save
            // && Close" becomes "Save & Close".
            caption.replace(QLatin1String("&&"), QString(QChar(0x1)));
            caption.remove(QLatin1Char('&'));
            caption.replace(QChar(0x1), QLatin1Char('&'));
            caption = caption.trimmed();
            if (caption == QLatin1String("...") && !b->toolTip().isEmpty())
                caption = b->toolTip();
            if (!caption.isEmpty())
                return QStringLiteral("\"%1\"").arg(caption);
        }
    // A handler name with a space in it is taken as wording already fit to show.
    return handler.contains(QLatin1Char(' ')) ? handler : QStringLiteral("This step");
}

void reportFailure(QWidget *window, QLabel *line, const QString &handler, const QString &cause)
{
    // Plain words: the window's title and what the clerk did, no names
    // from the program.
    const QString shown = handlerWords(window, handler) + QStringLiteral(" failed: ") + cause;
    const QString title = window ? window->windowTitle().trimmed() : QString();
    const QString text = title.isEmpty() ? shown : title + QStringLiteral(": ") + shown;
    // A log that fails must not hide the failure itself: the text goes to Qt's warning output
    // instead, and the message line is still filled.
    try {
        if (ModuleInstance && ModuleInstance->program)
            ModuleInstance->program->addlog(text);
        else
            qWarning().noquote() << text;
    } catch (const std::exception &e) {
        qWarning().noquote() << text << "(log failed:" << describe(e) << ")";
    } catch (...) {
        qWarning().noquote() << text;
    }
    if (line) {
        line->setStyleSheet(QStringLiteral("color: #b00000;"));
        line->setText(shown);
        line->setVisible(true);
    }
}

ModuleWindow::ModuleWindow(const QString &name, QWidget *parent) : QWidget(parent)
{
    setObjectName(name);
    setAttribute(Qt::WA_DeleteOnClose);
    auto *outer = new QVBoxLayout(this);
    m_body = new QVBoxLayout;
    outer->addLayout(m_body, 1);
    m_messageLine = new QLabel(this);
    m_messageLine->setObjectName(QStringLiteral("lblMessageLine"));
    m_messageLine->setWordWrap(true);
    m_messageLine->setStyleSheet(QStringLiteral("color: #b00000;"));
    m_messageLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_messageLine->setVisible(false);
    outer->addWidget(m_messageLine);
    keepOnScreen(this);
}

void ModuleWindow::showMessage(const QString &text)
{
    // Set again on each call, since showStatus leaves the shared label green.
    m_messageLine->setStyleSheet(QStringLiteral("color: #b00000;"));
    m_messageLine->setText(text);
    m_messageLine->setVisible(!text.isEmpty());
}

void ModuleWindow::showStatus(const QString &text)
{
    m_messageLine->setStyleSheet(QStringLiteral("color: #006000;"));
    m_messageLine->setText(text);
    m_messageLine->setVisible(!text.isEmpty());
}

void ModuleWindow::clearMessage()
{
    showMessage(QString());
}

void ModuleWindow::hold()
{
    ++m_holds;
}

void ModuleWindow::release()
{
    // Holds nest: with two taken, the first release brings the count to 1 and returns.
    if (--m_holds > 0 || !m_deleteOnRelease)
        return;
    m_deleteOnRelease = false;
    // Deleted from the event loop, once the code that held the window has
    // returned; a hold taken again before then (a second pass of the same
    // tick) puts it off to that hold's end.
    QTimer::singleShot(0, this, [this] {
        if (m_holds > 0)
            m_deleteOnRelease = true;
        else
            delete this;
    });
}

void ModuleWindow::closeEvent(QCloseEvent *event)
{
    // A second close event must not repeat the closing steps or the signal.
    if (!m_unloaded) {
        m_unloaded = true;
        guard(QStringLiteral("Form_Unload"), [this] { unload(); });
        Q_EMIT unloaded(this);
    }
    if (m_holds > 0 && testAttribute(Qt::WA_DeleteOnClose)) {
        // Qt would delete the window at the next turn of the event loop, which
        // may come inside the work still running in it.
        setAttribute(Qt::WA_DeleteOnClose, false);
        // The guard below takes a hold of its own, but the outer one still counts when it ends, so
        // that release does not schedule the deletion.
        m_deleteOnRelease = true;
        guard(QStringLiteral("Form_Unload"), [this] { closedWhileHeld(); });
    }
    event->accept();
}

} // namespace zarkel::ui
