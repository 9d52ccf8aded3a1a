#include "ui/modulewindow.h"

#include "core/clsthisclass.h"
#include "ui/screenfit.h"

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

void reportFailure(QWidget *window, QLabel *line, const QString &handler, const QString &cause)
{
    const QString text =
        window->objectName() + QLatin1Char('.') + handler + QStringLiteral(": ") + cause;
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
        line->setText(text);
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
    if (!m_unloaded) {
        m_unloaded = true;
        guard(QStringLiteral("Form_Unload"), [this] { unload(); });
        Q_EMIT unloaded(this);
    }
    if (m_holds > 0 && testAttribute(Qt::WA_DeleteOnClose)) {
        // Qt would delete the window at the next turn of the event loop, which
        // may come inside the work still running in it.
        setAttribute(Qt::WA_DeleteOnClose, false);
        m_deleteOnRelease = true;
        guard(QStringLiteral("Form_Unload"), [this] { closedWhileHeld(); });
    }
    event->accept();
}

} // namespace zarkel::ui
