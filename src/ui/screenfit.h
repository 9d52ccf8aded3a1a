#pragma once

// Windows fitted to the screen they open on: a window (with its frame) is at
// most the screen's available geometry and lies inside it, so that the
// buttons along its bottom edge are always on the screen.

#include <QMargins>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace zarkel::ui {

// The geometry (of the client area) a window gets on a screen whose available
// geometry is available, given the geometry it asks for, whether that holds a
// position of its own (else it is centred on centreOn, or on the screen when
// centreOn is empty), and the room its frame takes. Never smaller than
// minimum where the screen has room for that.
QRect fittedGeometry(const QRect &wanted, bool positioned, const QRect &available,
                     const QMargins &frame, const QSize &minimum = {}, const QRect &centreOn = {});

// The room the window manager's frame takes around a window: measured once
// the window is shown, else an allowance for a title bar and borders.
QMargins frameAllowance(const QWidget *window);

// The screen a window opens on: the one under its stored position when it
// has one, else its parent's, else the one under the mouse pointer.
QScreen *screenFor(const QWidget *window, bool positioned);

// Fits a top-level window to its screen (see fittedGeometry). positioned:
// the window's position was given (a stored place), not left to the window
// manager.
void fitToScreen(QWidget *window, bool positioned);

// Fits the window each time it is shown (before it appears: positioned when
// its place was set, as by a stored size and place), and again once the
// window manager has framed it.
void keepOnScreen(QWidget *window);

} // namespace zarkel::ui
