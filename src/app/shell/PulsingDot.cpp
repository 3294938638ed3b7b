#include "app/shell/PulsingDot.h"

#include <QPainter>

namespace talvoro {

PulsingDot::PulsingDot(QColor color, qreal size, QWidget* parent) : QWidget(parent), color_(color), size_(size)
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // One cycle bright → dim → bright every 1.6 s, eased each way.
    animation_.setDuration(1600);
    animation_.setLoopCount(-1);
    animation_.setKeyValueAt(0.0, 1.0);
    animation_.setKeyValueAt(0.5, 0.3);
    animation_.setKeyValueAt(1.0, 1.0);
    animation_.setEasingCurve(QEasingCurve::Linear);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Ease in and out within each half of the cycle.
        const qreal t = (1.0 - value.toReal()) / 0.7; // 0 bright .. 1 dim
        const qreal eased = QEasingCurve(QEasingCurve::InOutSine).valueForProgress(std::clamp(t, 0.0, 1.0));
        opacity_ = 1.0 - 0.7 * eased;
        update();
    });
}

QSize PulsingDot::sizeHint() const
{
    const int side = qCeil(size_);
    return {side, side};
}

void PulsingDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(QRectF((width() - size_) / 2, (height() - size_) / 2, size_, size_));
}

void PulsingDot::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    opacity_ = 1.0;
    animation_.start();
}

void PulsingDot::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    animation_.stop();
    opacity_ = 1.0;
}

} // namespace talvoro
