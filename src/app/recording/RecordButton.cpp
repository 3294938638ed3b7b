/*
 * Draws and drives the round record button: a red core that morphs between circle and rounded
 * square, a ring, and, while recording, a halo that grows and fades every two seconds. Two
 * property animations feed morph_ and hoverScale_ and repaint on each value. The halo runs on an
 * animation-clock subscription that updateHalo starts and stops from the recording flag and
 * visibility. At rest, paintEvent copies cached pixmaps: one body picture keyed by everything that
 * shapes it, and one halo ring per device-pixel radius. It draws vectors only while the core or
 * hover scale moves.
 */
#include "app/recording/RecordButton.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QPaintEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace talvoro {

namespace {
constexpr qreal buttonSide = 74.0;
constexpr qreal haloGrowth = 1.45;
const QColor systemRed(255, 59, 48);
} // namespace

RecordButton::RecordButton(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Fixed to the hint so the halo always has room; see sizeHint.
    setFixedSize(sizeHint());

    morph_animation_.setDuration(300);
    morph_animation_.setEasingCurve(QEasingCurve::OutCubic); // critically damped: no overshoot
    connect(&morph_animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        morph_ = v.toReal();
        update();
    });
    hover_animation_.setDuration(150);
    hover_animation_.setEasingCurve(QEasingCurve::OutQuad);
    connect(&hover_animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        hoverScale_ = v.toReal();
        update();
    });
    updateAccessibleName();
}

QSize RecordButton::sizeHint() const
{
    // 74 × 1.45 = 107.3 rounds up to 108, plus 4 gives a 112 pixel square; the largest halo at
    // hover scale, 36 × 1.45 × 1.04 ≈ 54.3, stays under its half of 56.
    const int side = qCeil(buttonSide * haloGrowth) + 4;
    return {side, side};
}

void RecordButton::setRecording(bool recording)
{
    // A repeated call changes nothing, so an animation in progress is not restarted.
    if (recording == recording_) return;
    recording_ = recording;
    morph_animation_.stop();
    // Starting from the current morph_ lets a stop during a start turn back from wherever the
    // shape is.
    morph_animation_.setStartValue(morph_);
    morph_animation_.setEndValue(recording ? 1.0 : 0.0);
    // A hidden button jumps straight to the end shape, since its animation frames would go unseen.
    if (isVisible())
        morph_animation_.start();
    else
        morph_ = recording ? 1.0 : 0.0;
    updateHalo();
    updateAccessibleName();
    update();
}

void RecordButton::setDisabledLook(bool disabled)
{
    if (disabled == disabledLook_) return;
    disabledLook_ = disabled;
    // Disabled for keys and clicks alike; the look is painted here.
    setEnabled(!disabled);
    setCursor(disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
    if (disabled) hoverScale_ = 1.0;
    update();
}

void RecordButton::updateAccessibleName()
{
    setAccessibleName(recording_ ? tr("Stop recording") : tr("Start recording"));
}

void RecordButton::updateHalo()
{
    // The halo runs only while recording and visible; otherwise the subscription stops and the
    // phase resets so the next start begins small.
    if (recording_ && isVisible()) {
        if (!halo_.isActive()) {
            // The clock restarts only when the subscription was off, so repeated calls while
            // running keep the cycle's timing.
            haloClock_.start();
            halo_.start(this, [this] { advanceHalo(); }, slowAnimationTicks);
        }
    } else {
        halo_.stop();
        haloPhase_ = 0.0;
    }
}

namespace {
// The halo as drawn: its radius in whole pixels and its 8-bit alpha.
QPair<long, long> haloStep(qreal phase)
{
    // Example: phase 0 gives radius 36 and alpha round(0.28 × 255) = 71; phase 1 gives radius 52
    // and alpha 0.
    const qreal radius = (buttonSide / 2 - 1) * (1.0 + (haloGrowth - 1.0) * phase);
    return {std::lround(radius), std::lround(0.4 * 0.7 * (1.0 - phase) * 255)};
}
} // namespace

void RecordButton::advanceHalo()
{
    // Grows from the edge to 1.45 times while fading out, every 2 s, always
    // restarting from the small, visible state.
    const double t = std::fmod(haloClock_.elapsed() / 2000.0, 1.0);
    static const QEasingCurve easing(QEasingCurve::OutQuad);
    const qreal next = easing.valueForProgress(t);
    // A frame that moves neither the rounded radius nor the 8-bit alpha is skipped: no phase
    // change, no count, no repaint.
    if (haloStep(next) == haloStep(haloPhase_)) return;
    haloPhase_ = next;
    ++haloFrames_;
    // Only the ring around the core changes; the core is one copied pixmap.
    update();
}

bool RecordButton::event(QEvent* event)
{
    const bool handled = QAbstractButton::event(event);
    // It stands on the window colour and fills its square with it, so the
    // halo's frames repaint nothing behind it. Set after the style's polish,
    // which clears this flag on buttons.
    if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange)
        setAttribute(Qt::WA_OpaquePaintEvent);
    return handled;
}

void RecordButton::showEvent(QShowEvent* event)
{
    QAbstractButton::showEvent(event);
    updateHalo();
}

void RecordButton::hideEvent(QHideEvent* event)
{
    QAbstractButton::hideEvent(event);
    updateHalo();
}

bool RecordButton::hitButton(const QPoint& pos) const
{
    if (disabledLook_) return false;
    const QPointF centre = QRectF(rect()).center();
    const QPointF d = QPointF(pos) - centre;
    // Only points inside the 37 pixel circle of the core's outer ring count, so the square's
    // corners and the halo area do not click; an offset of (30, 30) gives 1800 > 1369 and misses.
    return d.x() * d.x() + d.y() * d.y() <= (buttonSide / 2) * (buttonSide / 2);
}

void RecordButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    if (disabledLook_) return;
    hover_animation_.stop();
    hover_animation_.setStartValue(hoverScale_);
    hover_animation_.setEndValue(1.04);
    hover_animation_.start();
}

void RecordButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    // Leaving always animates back to 1.0 from wherever the scale is, also mid-growth.
    hover_animation_.stop();
    hover_animation_.setStartValue(hoverScale_);
    hover_animation_.setEndValue(1.0);
    hover_animation_.start();
}

void RecordButton::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    // The focus ring is for keyboard users; a click needs none.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
                     event->reason() == Qt::ShortcutFocusReason;
    // Repainted so body() sees the new focus ring flag and redraws its cache.
    update();
}

namespace {
// Copies a pixmap in bands of at most 64 rows. Qt's raster engine hands a
// blend of more rows to its thread pool; waking those threads 25 times a
// second costs far more than copying the rows here.
void drawInBands(QPainter& painter, QPointF topLeft, const QPixmap& pixmap)
{
    constexpr int band = 64;
    const qreal ratio = pixmap.devicePixelRatio();
    // Example: a 224-row pixmap is copied as bands at rows 0, 64, 128 and 192, the last one 32
    // rows high.
    for (int y = 0; y < pixmap.height(); y += band) {
        const int rows = std::min(band, pixmap.height() - y);
        // Source rows are device pixels; the target is divided by the ratio to land in logical
        // coordinates.
        painter.drawPixmap(QRectF(topLeft.x(), topLeft.y() + y / ratio, pixmap.width() / ratio, rows / ratio), pixmap,
                           QRectF(0, y, pixmap.width(), rows));
    }
}

qreal haloRadius(qreal phase) { return (buttonSide / 2 - 1) * (1.0 + (haloGrowth - 1.0) * phase); }
qreal haloAlpha(qreal phase) { return 0.4 * 0.7 * (1.0 - phase); }
} // namespace

void RecordButton::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // Filling the dirty rect with the window colour first is what lets the widget be marked
    // opaque.
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    const qreal scale = disabledLook_ ? 1.0 : hoverScale_;
    // While the core morphs or the hover grows, every frame differs; at
    // rest the frames copy pre-drawn pictures of the halo and the body.
    const bool bodyMoves = morph_animation_.state() == QAbstractAnimation::Running
                        || hover_animation_.state() == QAbstractAnimation::Running;
    const QPointF centre = QRectF(rect()).center();

    // While the body moves, the halo is stroked directly at the current scale; at rest a cached
    // opaque ring is copied with the halo's alpha as painter opacity.
    if (recording_ && bodyMoves) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(centre);
        painter.scale(scale, scale);
        QColor halo = systemRed;
        halo.setAlphaF(haloAlpha(haloPhase_));
        painter.setPen(QPen(halo, 2));
        painter.setBrush(Qt::NoBrush);
        const qreal radius = haloRadius(haloPhase_);
        painter.drawEllipse(QPointF(0, 0), radius, radius);
        painter.restore();
    } else if (recording_) {
        const QPixmap& ring = haloRing(scale);
        const qreal ratio = ring.devicePixelRatio();
        painter.setOpacity(haloAlpha(haloPhase_));
        // The ring is centred by offsetting half its device size, converted to logical pixels.
        drawInBands(painter, centre - QPointF(ring.width(), ring.height()) / (2 * ratio), ring);
        painter.setOpacity(1.0);
    }

    if (bodyMoves) {
        painter.setRenderHint(QPainter::Antialiasing);
        paintBody(painter, scale);
    } else {
        drawInBands(painter, QPointF(0, 0), body());
    }
}

const QPixmap& RecordButton::haloRing(qreal scale)
{
    // One picture per whole device pixel of radius, drawn opaque; the
    // fading is the opacity it is copied with.
    const qreal ratio = devicePixelRatioF();
    // A change of pixel ratio or hover scale makes every cached ring the wrong size, so all are
    // dropped.
    if (ratio != haloRatio_ || scale != haloScale_) {
        haloRings_.clear();
        haloRatio_ = ratio;
        haloScale_ = scale;
    }
    const qreal deviceRadius = haloRadius(haloPhase_) * scale * ratio;
    // Example: phase 0, scale 1 and ratio 2 give 36 × 2 = 72 device pixels, so the key is 72.
    const int key = int(std::lround(deviceRadius));
    QPixmap& ring = haloRings_[key];
    if (ring.isNull()) {
        const qreal pen = 2 * scale * ratio;
        // With a 4 pixel pen at ratio 2 this gives 2 × (72 + 4 + 1) = 154, room for the stroke on
        // both sides.
        const int side = 2 * (key + int(std::ceil(pen)) + 1);
        ring = QPixmap(side, side);
        ring.fill(Qt::transparent);
        QPainter painter(&ring);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(systemRed, pen));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(side / 2.0, side / 2.0), qreal(key), qreal(key));
        painter.end();
        ring.setDevicePixelRatio(ratio);
    }
    return ring;
}

const QPixmap& RecordButton::body()
{
    const qreal ratio = devicePixelRatioF();
    const qreal scale = disabledLook_ ? 1.0 : hoverScale_;
    const BodyLook look{morph_,
                        scale,
                        ratio,
                        disabledLook_,
                        hasFocus() && keyboardFocus_,
                        palette().color(QPalette::WindowText).rgba(),
                        palette().color(QPalette::Highlight).rgba()};
    // The cache is redrawn only when something in the look differs; a null pixmap forces the first
    // draw.
    if (look != bodyLook_ || body_.isNull()) {
        body_ = QPixmap((QSizeF(size()) * ratio).toSize());
        body_.setDevicePixelRatio(ratio);
        body_.fill(Qt::transparent);
        QPainter painter(&body_);
        painter.setRenderHint(QPainter::Antialiasing);
        paintBody(painter, scale);
        bodyLook_ = look;
    }
    return body_;
}

void RecordButton::paintBody(QPainter& painter, qreal scale)
{
    painter.save();
    painter.translate(QRectF(rect()).center());
    painter.scale(scale, scale);

    QColor ring = systemRed;
    if (disabledLook_) {
        ring = palette().color(QPalette::WindowText);
        ring.setAlphaF(0.25 * 0.6);
    }
    painter.setPen(QPen(ring, 3));
    painter.setBrush(Qt::NoBrush);
    const qreal ringRadius = buttonSide / 2 - 1.5;
    painter.drawEllipse(QPointF(0, 0), ringRadius, ringRadius);

    // morph_ interpolates side and corner: at 0 the core is 58 wide with radius 29, a circle; at 1
    // it is 30 wide with radius 7; at 0.5 it is 44 with radius 18.
    const qreal side = 58.0 + (30.0 - 58.0) * morph_;
    const qreal corner = 29.0 + (7.0 - 29.0) * morph_;
    const QRectF core(-side / 2, -side / 2, side, side);
    QLinearGradient fill(core.topLeft(), core.bottomLeft());
    if (disabledLook_) {
        fill.setColorAt(0, QColor::fromRgbF(0.56, 0.56, 0.58, 0.35));
        fill.setColorAt(1, QColor::fromRgbF(0.56, 0.56, 0.58, 0.30));
    } else {
        fill.setColorAt(0, QColor::fromRgbF(1.0, 0.32, 0.28));
        fill.setColorAt(1, QColor::fromRgbF(0.94, 0.20, 0.16));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(core, corner, corner);

    // The focus ring at radius 40 sits outside the 37 pixel ring and shows only for keyboard
    // focus.
    if (hasFocus() && keyboardFocus_) {
        QColor focus = palette().color(QPalette::Highlight);
        painter.setPen(QPen(focus, 2, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(0, 0), buttonSide / 2 + 3, buttonSide / 2 + 3);
    }
    painter.restore();
}

} // namespace talvoro
