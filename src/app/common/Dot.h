#pragma once
// A still, round, anti-aliased dot, as a pixmap or as a label (the tray
// panel's start row, the Record tab's system-audio row, the meters' bar caps).
#include <QColor>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace talvoro {

// A filled circle `side` points across, drawn for the given pixel ratio.
inline QPixmap dotPixmap(QColor colour, qreal side, qreal ratio)
{
    QPixmap pixmap(QSizeF(side * ratio, side * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(0, 0, side, side));
    return pixmap;
}

inline QLabel* dotLabel(QColor colour, int side, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(dotPixmap(colour, side, parent ? parent->devicePixelRatioF() : 1.0));
    label->setFixedSize(side, side);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace talvoro
