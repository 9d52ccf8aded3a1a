/*
 * Creates, tracks and shows the module's windows. An accessor such as compose goes through single,
 * which returns the open window or makes, tracks and loads a new one; most show functions then
 * pass it to the host, which may put another object in its place. Closing or destroying a window
 * leads to forget, which empties its slot and takes it off the load-ordered list. Slots and lists
 * hold QPointers, so a deleted window reads as null.
 */
#include "ui/modulewindows.h"

#include "core/error.h"
#include "ui/frmAdmin.h"
#include "ui/frmImportNumbers.h"
#include "ui/frmMenu.h"
#include "ui/frmModemTest.h"
#include "ui/frmReadMessages.h"
#include "ui/frmSendSMS.h"
#include "ui/frmSendSMSWindow.h"
#include "ui/frmZarkelMain.h"

#include <algorithm>
#include <memory>

namespace zarkel::ui {

DesktopWindows::DesktopWindows(clsThisClass &module, QObject *parent) : QObject(parent)
{
    module.setWindows(this);
}

DesktopWindows::~DesktopWindows()
{
    // The windows still open do their closing work (sizes, check boxes)
    // while the module and its host are still there.
    closeAll();
    // Another object may have been registered since; that one is left in place.
    if (ModuleInstance && ModuleInstance->windows() == this)
        ModuleInstance->setWindows(nullptr);
    // A copy, because a delete comes back through forget and changes m_loaded.
    const QList<QPointer<QWidget>> windows = m_loaded;
    for (auto it = windows.crbegin(); it != windows.crend(); ++it)
        delete it->data();
    // Windows closed during a wait that the event loop did not get to delete
    // (the application ended first) go now, while the module is still there.
    for (const QPointer<QWidget> &w : std::as_const(m_closing))
        delete w.data();
}

DesktopWindows &DesktopWindows::current()
{
    auto *w = dynamic_cast<DesktopWindows *>(module().windows());
    if (!w)
        throw Error(QStringLiteral("No desktop is available for the Zarkel windows."));
    return *w;
}

void DesktopWindows::track(QWidget *window)
{
    m_loaded.append(window);
    connect(window, &QObject::destroyed, this, [this, window] { forget(window); });
    if (auto *mw = qobject_cast<ModuleWindow *>(window))
        connect(mw, &ModuleWindow::unloaded, this, &DesktopWindows::forget);
}

void DesktopWindows::forget(QWidget *window)
{
    // A held window outlives its close, so it is kept here for the destructor to find after it has
    // left m_loaded.
    if (auto *mw = qobject_cast<ModuleWindow *>(window); mw && mw->held())
        m_closing.append(mw);
    m_closing.removeIf([](const QPointer<QWidget> &w) { return !w; });
    const auto before = m_loaded.size();
    m_loaded.removeIf([window](const QPointer<QWidget> &w) { return !w || w.data() == window; });
    if (m_compose == window)
        m_compose = nullptr;
    if (m_admin == window)
        m_admin = nullptr;
    if (m_import == window)
        m_import = nullptr;
    if (m_send == window)
        m_send = nullptr;
    if (m_modem == window)
        m_modem = nullptr;
    if (m_modemTest == window)
        m_modemTest = nullptr;
    if (m_read == window)
        m_read = nullptr;
    // A window can come here twice, on unloaded and again on destroyed. The second time it is no
    // longer in the list, so the size is unchanged and windowClosed is not repeated.
    if (m_loaded.size() != before)
        Q_EMIT windowClosed(window);
}

template <class T> T &DesktopWindows::single(QPointer<T> &slot, const std::function<T *()> &make)
{
    if (slot)
        return *slot;
    // Until load returns, the unique_ptr owns the window. If load throws, the window is deleted,
    // its destroyed signal makes forget drop it from the list, and the slot stays empty.
    std::unique_ptr<T> w(make());
    track(w.get());
    w->load();
    slot = w.release();
    Q_EMIT windowLoaded(slot);
    return *slot;
}

template <class T> void DesktopWindows::showThroughHost(QPointer<T> &slot, T &window)
{
    // showwindow can change obj. A different window of type T is tracked if new and takes over the
    // slot; null or another type leaves the slot as it was.
    QObject *obj = &window;
    module().Program_().showwindow(obj);
    if (auto *other = qobject_cast<T *>(obj); other && other != &window) {
        if (!m_loaded.contains(other))
            track(other);
        slot = other;
    }
}

frmMenu &DesktopWindows::compose()
{
    return single<frmMenu>(m_compose, [] { return new frmMenu; });
}

frmAdmin &DesktopWindows::admin()
{
    return single<frmAdmin>(m_admin, [] { return new frmAdmin; });
}

frmImportNumbers &DesktopWindows::importNumbers()
{
    return single<frmImportNumbers>(m_import, [] { return new frmImportNumbers; });
}

frmReadMessages &DesktopWindows::readMessages()
{
    return single<frmReadMessages>(m_read, [] { return new frmReadMessages; });
}

void DesktopWindows::showReadMessages()
{
    // Read before readMessages fills the slot: a window made just now has been loaded already and
    // needs no reload.
    const bool open = m_read;
    frmReadMessages &w = readMessages();
    if (open)
        w.reload(); // what came in since it was opened
    showThroughHost(m_read, w);
}

void DesktopWindows::showCompose()
{
    showThroughHost(m_compose, compose());
}

void DesktopWindows::showAdmin()
{
    showThroughHost(m_admin, admin());
}

void DesktopWindows::showImportNumbers()
{
    showThroughHost(m_import, importNumbers());
}

frmSendSMSWindow *DesktopWindows::openSendWindow() const
{
    return m_send.data();
}

frmSendSMSWindow &DesktopWindows::sendWindow()
{
    return single<frmSendSMSWindow>(m_send, [] { return new frmSendSMSWindow; });
}

void DesktopWindows::showSendWindow(bool autoOpen)
{
    frmSendSMSWindow &w = sendWindow();
    w.setAutoReadSend(autoOpen);
    showThroughHost(m_send, w);
}

frmSendSMS &DesktopWindows::modem()
{
    return single<frmSendSMS>(m_modem, [] { return new frmSendSMS; });
}

frmModemTest &DesktopWindows::modemTest()
{
    return single<frmModemTest>(m_modemTest, [] { return new frmModemTest; });
}

void DesktopWindows::showModem()
{
    showThroughHost(m_modem, modem());
    if (m_modem)
        m_modem->EnableButtons();
}

void DesktopWindows::showModemTest()
{
    // A modeless window of its own, not handed to the host.
    frmModemTest &w = modemTest();
    w.show();
    w.raise();
}

void DesktopWindows::showDBUtils()
{
    clsThisClass *m = &module();
    m->Program_().db().ShowDBUtils(m);
    // The host may hand back another module object; it gets these windows only if it has none of
    // its own.
    if (m && m != ModuleInstance) {
        ModuleInstance = m;
        if (!m->windows())
            m->setWindows(this);
    }
}

void DesktopWindows::openMainWindow()
{
    auto w = std::make_unique<frmZarkelMain>();
    track(w.get());
    w->load();
    // The slot is local, so no member singles out one main window; it is found again through
    // m_loaded.
    QPointer<frmZarkelMain> slot = w.release();
    Q_EMIT windowLoaded(slot);
    showThroughHost(slot, *slot);
}

void DesktopWindows::showCompose(bool autoSend, const QString &text)
{
    if (!autoSend) {
        showCompose();
        return;
    }
    frmMenu &w = compose();
    w.show();
    showThroughHost(m_compose, w);
    // The text and the list go to the window the host settled on, not to one it replaced.
    frmMenu &shown = m_compose ? *m_compose : w;
    shown.setMessageText(text);
    shown.ListSubscribers();
}

void DesktopWindows::closeAll()
{
    // close leads to forget, which changes m_loaded, so the loop walks a copy. The pointer is
    // checked at each step, as closing one window may delete another.
    const QList<QPointer<QWidget>> windows = m_loaded;
    for (auto it = windows.crbegin(); it != windows.crend(); ++it)
        if (QWidget *w = it->data())
            w->close();
}

bool DesktopWindows::applyURL()
{
    const QList<frmZarkelMain *> mains = mainWindows();
    if (mains.isEmpty())
        return false;
    // With several main windows open, the one loaded last takes the address.
    mains.last()->ApplyURL();
    return true;
}

QList<QWidget *> DesktopWindows::loadedWindows() const
{
    QList<QWidget *> list;
    for (const QPointer<QWidget> &w : m_loaded)
        if (w)
            list << w.data();
    return list;
}

QList<frmZarkelMain *> DesktopWindows::mainWindows() const
{
    QList<frmZarkelMain *> list;
    for (const QPointer<QWidget> &w : m_loaded)
        if (auto *m = qobject_cast<frmZarkelMain *>(w.data()))
            list << m;
    return list;
}

} // namespace zarkel::ui
