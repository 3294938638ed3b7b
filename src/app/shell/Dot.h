#pragma once
// A still, round, anti-aliased dot as a label (the tray panel's start row,
// the Record tab's system-audio row).
#include <QColor>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace talvoro {

inline QLabel* dotLabel(QColor colour, int side, QWidget* parent)
{
    const qreal ratio = parent ? parent->devicePixelRatioF() : 1.0;
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(0, 0, side, side));
    }
    auto* label = new QLabel(parent);
    label->setPixmap(pixmap);
    label->setFixedSize(side, side);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace talvoro
