#include "app/common/PulsingDot.h"

#include "app/common/Dot.h"

#include <QEasingCurve>
#include <QEvent>
#include <QPainter>

#include <cmath>
#include <vector>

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
    if (opaque_
        && (backdrop_.isNull() || backdropAt_ != mapTo(window(), QPoint(0, 0))
            || backdrop_.devicePixelRatio() != devicePixelRatioF()))
        takeBackdrop();
    const qreal next = opacityAt(clock_.elapsed());
    // Drawn with 8-bit alpha: a change below one step shows nothing.
    if (std::lround(next * 255) == std::lround(opacity_ * 255)) return;
    opacity_ = next;
    update();
}

void PulsingDot::setOpaque(bool opaque)
{
    opaque_ = opaque;
    dropBackdrop();
}

void PulsingDot::takeBackdrop()
{
    // Outside any paint event (on a frame of the clock): each ancestor
    // paints itself, farthest first, into the picture.
    std::vector<QWidget*> below;
    for (QWidget* surface = parentWidget(); surface; surface = surface->isWindow() ? nullptr : surface->parentWidget())
        below.push_back(surface);
    const qreal ratio = devicePixelRatioF();
    QPixmap picture((QSizeF(size()) * ratio).toSize());
    picture.setDevicePixelRatio(ratio);
    picture.fill(palette().color(QPalette::Window));
    {
        QPainter painter(&picture);
        for (auto it = below.rbegin(); it != below.rend(); ++it) {
            QWidget* surface = *it;
            const QRect mine(mapTo(surface, QPoint(0, 0)), size());
            surface->render(&painter, QPoint(0, 0), QRegion(mine),
                            surface->isWindow() ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
        }
    }
    backdrop_ = picture;
    backdropAt_ = mapTo(window(), QPoint(0, 0));
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    update();
}

void PulsingDot::dropBackdrop()
{
    // Until the next frame takes a new picture, the surface paints itself
    // behind the dot again.
    backdrop_ = QPixmap();
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    update();
}

void PulsingDot::paintEvent(QPaintEvent*)
{
    const qreal ratio = devicePixelRatioF();
    if (dot_.isNull() || dot_.devicePixelRatio() != ratio) dot_ = dotPixmap(color_, size_, ratio);
    QPainter painter(this);
    if (!backdrop_.isNull()) painter.drawPixmap(0, 0, backdrop_);
    painter.setOpacity(opacity_);
    painter.drawPixmap(QPointF((width() - size_) / 2, (height() - size_) / 2), dot_);
}

void PulsingDot::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    opacity_ = 1.0;
    clock_.start();
    frames_.start(this, [this] { advanceFrame(); }, slowAnimationTicks);
}

void PulsingDot::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    frames_.stop();
    opacity_ = 1.0;
    if (opaque_) dropBackdrop();
}

void PulsingDot::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // What lies behind may look different now.
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ActivationChange:
    case QEvent::EnabledChange:
        if (opaque_) dropBackdrop();
        break;
    default:
        break;
    }
}

} // namespace talvoro
