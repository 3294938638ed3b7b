#pragma once
// How much of its screen a top-level window may take for its contents.
#include <QSize>

class QWidget;

namespace talvoro {

// The free area of the window's screen (else the primary one) less the
// window manager's frame: the frame the window has once it is framed,
// before that what a frame and a title bar commonly take. Unbounded when
// there is no screen.
QSize roomOnScreen(const QWidget& window);

} // namespace talvoro
