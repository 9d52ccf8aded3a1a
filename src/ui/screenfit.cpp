/*
 * Keeps windows, frame included, inside the usable area of a screen. keepOnScreen attaches an
 * event filter that reacts to the window being shown; it calls fitToScreen, which picks a screen,
 * measures or assumes a frame, and hands plain rectangles to fittedGeometry. That function does
 * the arithmetic without touching a widget, so it can be called with made-up screens. The fit runs
 * once before the window appears and twice afterwards, because the real frame size is not known
 * until the window manager has answered.
 */
#include "ui/screenfit.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace zarkel::ui {

namespace {

// A title bar and thin borders, for a window not shown yet.
const QMargins kFrameAllowance(6, 32, 6, 6);

// Fits its window when it is shown.
class FitOnShow : public QObject {
public:
    // The window is the filter's parent, so the filter is deleted with it and needs no other
    // owner.
    explicit FitOnShow(QWidget *window) : QObject(window) { window->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Spontaneous show events come from the window system, for instance on restoring a
        // minimised window, and must not move the window.
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            QPointer<QWidget> w = static_cast<QWidget *>(watched);
            if (!w->isWindow() || w->isMaximized() || w->isFullScreen())
                return false;
            fitToScreen(w, w->testAttribute(Qt::WA_Moved));
            // The frame arrives from the window manager a little after the
            // window is mapped.
            for (int ms : {0, 250})
                QTimer::singleShot(ms, w, [w] {
                    // The window may be closed, hidden or maximised within the 250 ms, so its
                    // state is tested again. By now it has a place, hence positioned is true and
                    // it is not centred anew.
                    if (w && w->isVisible() && !w->isMaximized() && !w->isFullScreen())
                        fitToScreen(w, true);
                });
        }
        return false;
    }
};

} // namespace

QRect fittedGeometry(const QRect &wanted, bool positioned, const QRect &available,
                     const QMargins &frame, const QSize &minimum, const QRect &centreOn)
{
    if (!available.isValid())
        return wanted;
    const QRect room = available.marginsRemoved(frame);
    QSize size = wanted.size();
    if (!size.isValid() || size.isEmpty())
        size = minimum.expandedTo(QSize(1, 1));
    // The screen's limit is applied last, so it wins over the minimum when the two conflict. It
    // also keeps the bounds of the clamps below in order, which std::clamp requires.
    size = size.expandedTo(minimum).boundedTo(room.size());
    QPoint at;
    if (positioned) {
        at = wanted.topLeft();
    } else {
        const QRect over = centreOn.isValid() ? centreOn : room;
        at = over.topLeft() +
             QPoint((over.width() - size.width()) / 2, (over.height() - size.height()) / 2);
    }
    // QRect::right() is left + width - 1, hence the + 1. With 1920 pixels available and 6 taken at
    // both sides, room runs from 6 to 1913; a window 800 wide asking for x = 1500 is moved to 1914
    // - 800 = 1114.
    at.setX(std::clamp(at.x(), room.left(), room.right() + 1 - size.width()));
    at.setY(std::clamp(at.y(), room.top(), room.bottom() + 1 - size.height()));
    return QRect(at, size);
}

QMargins frameAllowance(const QWidget *window)
{
    if (window->isVisible()) {
        const QRect f = window->frameGeometry();
        const QRect g = window->geometry();
        const QMargins m(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(),
                         f.bottom() - g.bottom());
        // A visible window that has not been framed yet reports equal rectangles, thus margins of
        // zero; the allowance is used until a real frame shows.
        if (m.top() > 0 || m.left() > 0)
            return m;
    }
    return kFrameAllowance;
}

QScreen *screenFor(const QWidget *window, bool positioned)
{
    QScreen *s = nullptr;
    if (positioned)
        s = QGuiApplication::screenAt(window->geometry().center());
    if (!s && window->parentWidget())
        s = window->parentWidget()->window()->screen();
    if (!s)
        s = QGuiApplication::screenAt(QCursor::pos());
    if (!s)
        s = QGuiApplication::primaryScreen();
    return s;
}

void fitToScreen(QWidget *window, bool positioned)
{
    QScreen *screen = screenFor(window, positioned);
    if (!screen)
        return;
    QRect centreOn;
    if (!positioned && window->parentWidget())
        centreOn = window->parentWidget()->window()->geometry();
    const QRect g = fittedGeometry(window->geometry(), positioned, screen->availableGeometry(),
                                   frameAllowance(window), window->minimumSizeHint(), centreOn);
    if (g != window->geometry())
        window->setGeometry(g);
}

void keepOnScreen(QWidget *window)
{
    new FitOnShow(window);
}

} // namespace zarkel::ui
