#include "app/common/PulsingDot.h"

#include "app/common/Dot.h"

#include <QEasingCurve>
#include <QPainter>

#include <cmath>

namespace talvoro {

PulsingDot::PulsingDot(QColor color, qreal size, QWidget* parent) : QWidget(parent), color_(color), size_(size)
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize PulsingDot::sizeHint() const
{
    const int side = qCeil(size_);
    return {side, side};
}

qreal PulsingDot::opacityAt(qint64 ms)
{
    // One cycle bright -> dim -> bright every 1.6 s, eased each way. The
    // opacity comes from the clock, so a late frame never drifts.
    const double phase = std::fmod(ms / 800.0, 2.0); // 0..2
    const double t = phase < 1.0 ? phase : 2.0 - phase; // 0 bright .. 1 dim
    static const QEasingCurve easing(QEasingCurve::InOutSine);
    return 1.0 - 0.7 * easing.valueForProgress(t);
}

void PulsingDot::advanceFrame()
{
    const qreal next = opacityAt(clock_.elapsed());
    // Drawn with 8-bit alpha: a change below one step shows nothing.
    if (std::lround(next * 255) == std::lround(opacity_ * 255)) return;
    opacity_ = next;
    update();
}

void PulsingDot::setOpaqueOnWindowColour(bool opaque)
{
    opaque_ = opaque;
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    update();
}

void PulsingDot::paintEvent(QPaintEvent*)
{
    const qreal ratio = devicePixelRatioF();
    if (dot_.isNull() || dot_.devicePixelRatio() != ratio) dot_ = dotPixmap(color_, size_, ratio);
    QPainter painter(this);
    if (opaque_) painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setOpacity(opacity_);
    painter.drawPixmap(QPointF((width() - size_) / 2, (height() - size_) / 2), dot_);
}

void PulsingDot::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    opacity_ = 1.0;
    clock_.start();
    frames_.start(this, [this] { advanceFrame(); });
}

void PulsingDot::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    frames_.stop();
    opacity_ = 1.0;
}

} // namespace talvoro
