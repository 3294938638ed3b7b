#include "app/common/ScreenRoom.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace talvoro {

QSize roomOnScreen(const QWidget& window)
{
    const QScreen* shownOn = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!shownOn)
        return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    QSize frame = window.frameGeometry().size() - window.size();
    // Until the window manager has framed the window (and where there is
    // none) its frame is unknown: leave room for a common one.
    if (!window.isVisible() || frame.isNull())
        frame = QSize(16, 48);
    return (shownOn->availableGeometry().size() - frame).expandedTo(QSize(1, 1));
}

} // namespace talvoro
