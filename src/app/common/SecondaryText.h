#pragma once
// The secondary text colour: the window text at 60 %, readable on the
// window's background in light and dark themes alike.
#include <QColor>
#include <QPalette>
#include <QWidget>

namespace talvoro {

inline void setSecondary(QWidget* widget)
{
    QPalette palette = widget->palette();
    QColor text = palette.color(QPalette::WindowText);
    text.setAlphaF(0.6);
    palette.setColor(QPalette::WindowText, text);
    widget->setPalette(palette);
}

} // namespace talvoro
