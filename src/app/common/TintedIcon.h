#pragma once
// A one-colour icon drawn in a colour of the caller's choice (the paused
// symbol in orange, a row's icon in white while the row is lit).
#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

namespace talvoro {

inline QPixmap tintedPixmap(const QString& path, int side, const QColor& colour, qreal ratio)
{
    QPixmap pixmap = QIcon(path).pixmap(QSize(side, side), ratio);
    pixmap.setDevicePixelRatio(ratio);
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, side, side), colour);
    return pixmap;
}

} // namespace talvoro
