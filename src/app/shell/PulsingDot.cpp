#include "app/shell/PulsingDot.h"
#include "app/shell/AnimationFrame.h"

#include <QEasingCurve>
#include <QPainter>

#include <cmath>

namespace talvoro {

PulsingDot::PulsingDot(QColor color, qreal size, QWidget* parent) : QWidget(parent), color_(color), size_(size)
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // One cycle bright -> dim -> bright every 1.6 s, eased each way. A slow
    // fade needs no more than 25 frames a second; the opacity comes from the
    // clock, so a late frame never drifts.
    makeAnimationTimer(timer_);
    connect(&timer_, &QTimer::timeout, this, [this] {
        const double phase = std::fmod(clock_.elapsed() / 800.0, 2.0); // 0..2
        const double t = phase < 1.0 ? phase : 2.0 - phase;            // 0 bright .. 1 dim
        const qreal eased = QEasingCurve(QEasingCurve::InOutSine).valueForProgress(t);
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
    clock_.start();
    timer_.start();
}

void PulsingDot::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    timer_.stop();
    opacity_ = 1.0;
}

} // namespace talvoro
