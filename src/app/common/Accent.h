#pragma once
// The application's indigo accent. Windows take it as their highlight, so
// selections, focus and the panel's hovered rows are indigo whatever the
// desktop's own colour is.
#include <QColor>
#include <QPalette>
#include <QWidget>

namespace talvoro {

inline QColor accentColour() { return QColor(88, 86, 214); }

inline void applyAccent(QWidget& window)
{
    QPalette palette = window.palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, accentColour());
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    window.setPalette(palette);
}

} // namespace talvoro
