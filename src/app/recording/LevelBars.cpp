/*
 * Animates a row of rounded bars whose heights swing with time and scale with a level read from a
 * callback. While active and visible, each tick computes the bars in logical units and snaps them
 * to device pixels, stopping there when none moved by a whole pixel. Otherwise it copies cached
 * per-height bar images into an offscreen RGB32 frame and repaints only the changed columns.
 * paintEvent copies from that frame, rebuilding it when the bars were cleared or the size, pixel
 * ratio or background changed; an inactive widget draws a faint flat line instead.
 */
#include "app/recording/LevelBars.h"

#include <QDateTime>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>
#include <cstring>

namespace talvoro {

namespace {
// Seconds between 1970 and 2001, the epoch of the bars' phase.
constexpr double referenceEpochOffset = 978307200.0;
} // namespace

LevelBars::LevelBars(QColor color, LevelSource level, int barCount, qreal barWidth, qreal maxHeight, QWidget* parent)
    : QWidget(parent), color_(color), level_(std::move(level)), barCount_(barCount), barWidth_(barWidth),
      maxHeight_(maxHeight)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Rounded up so the tallest bar, maxHeight, always fits.
    setFixedHeight(qCeil(maxHeight_));
    // It fills its rectangle with the window colour itself, so a frame
    // repaints nothing behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(tr("Level meter"));
}

QSize LevelBars::sizeHint() const
{
    // Twice the bars' combined width leaves room for gaps. Example: 10 bars of 3 give 60, and the
    // width never goes below 60.
    return {int(std::max<qreal>(barCount_ * barWidth_ * 2, 60)), qCeil(maxHeight_)};
}

void LevelBars::setActive(bool active)
{
    // A repeated state leaves the animation and the shown bars as they are.
    if (active == active_) return;
    active_ = active;
    shown_.clear();
    updateAnimation();
    update();
}

void LevelBars::updateAnimation()
{
    if (active_ && isVisible()) {
        // Started only when stopped, so repeated calls never restart the ticking.
        if (!frames_.isActive()) frames_.start(this, [this] { advanceFrame(); });
    } else {
        frames_.stop();
    }
}

void LevelBars::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Size or pixel ratio may have changed while hidden; the first paint lays the bars out anew.
    shown_.clear();
    updateAnimation();
}

void LevelBars::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateAnimation();
}

void LevelBars::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    shown_.clear(); // the next paint lays the bars out afresh
}

std::vector<QRectF> LevelBars::barRects(int n, qreal barWidth, qreal maxHeight, QSizeF surface, double t,
                                        double level)
{
    std::vector<QRectF> rects;
    if (n <= 0) return rects;
    // The gap spreads the bars from edge to edge. Example: 3 bars of 4 across 60 give a gap of 24
    // and lefts of 0, 28 and 56.
    const double gap = n >= 2 ? (surface.width() - n * barWidth) / (n - 1) : 0.0;
    rects.reserve(n);
    for (int i = 0; i < n; ++i) {
        // The swing runs from 0.1 to 1.0, with each bar at its own phase and speed.
        const double swing = 0.55 + 0.45 * std::sin(1.7 * i + (5.0 + 1.3 * (i % 5)) * t);
        // At least 3 high, so a silent or absent level still shows short bars.
        const double h = std::max(3.0, swing * level * maxHeight);
        rects.emplace_back(i * (barWidth + gap), (surface.height() - h) / 2, barWidth, h);
    }
    return rects;
}

std::vector<QRect> LevelBars::deviceBars(const std::vector<QRectF>& bars, qreal ratio)
{
    std::vector<QRect> device;
    device.reserve(bars.size());
    for (const QRectF& bar : bars) {
        // Centred vertically: the height decides the top, so the bar stays
        // symmetric around the middle line on whole pixels.
        const int width = std::max(1, int(std::lround(bar.width() * ratio)));
        const int height = std::max(1, int(std::lround(bar.height() * ratio)));
        // Rounding twice the centre keeps half-pixel centres. Example: top 10, height 5 at ratio
        // 1.5 gives height 8, centre2 38 and top 15.
        const int centre2 = int(std::lround((bar.top() + bar.bottom()) * ratio)); // twice the centre
        device.emplace_back(int(std::lround(bar.left() * ratio)), (centre2 - height) / 2, width, height);
    }
    return device;
}

void LevelBars::advanceFrame()
{
    const double t = QDateTime::currentMSecsSinceEpoch() / 1000.0 - referenceEpochOffset;
    // An empty level source counts as level 0.
    const double level = level_ ? double(level_()) : 0.0;
    const qreal ratio = devicePixelRatioF();
    std::vector<QRect> next = deviceBars(barRects(barCount_, barWidth_, maxHeight_, size(), t, level), ratio);
    if (next == shown_) return; // nothing moved by a whole pixel
    // Repaint the columns of the bars that changed, nothing else.
    QRect dirty;
    for (std::size_t i = 0; i < next.size(); ++i)
        if (i >= shown_.size() || next[i] != shown_[i])
            dirty |= QRect(next[i].left(), 0, next[i].width(), qCeil(height() * ratio));
    shown_ = std::move(next);
    ++drawnFrames_;
    composeFrame();
    // toAlignedRect rounds outward, so columns only partly covered are still repainted.
    const QRectF logical(dirty.left() / ratio, 0, dirty.width() / ratio, height());
    update(logical.toAlignedRect());
}

const QImage& LevelBars::capsule(int deviceHeight)
{
    // Grows the cache so deviceHeight is a valid index; new entries stay null until first built.
    if (int(capsules_.size()) <= deviceHeight) capsules_.resize(deviceHeight + 1);
    QImage& image = capsules_[deviceHeight];
    if (image.isNull()) {
        const int width = std::max(1, int(std::lround(barWidth_ * capsuleRatio_)));
        image = QImage(width, deviceHeight, QImage::Format_RGB32);
        // RGB32 has no alpha, so the antialiased corners are blended into the background here.
        // This is why a new background empties the cache.
        image.fill(QColor::fromRgba(capsuleBackground_));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        // Half the shorter side makes both ends fully round.
        const qreal radius = std::min<qreal>(width, deviceHeight) / 2.0;
        painter.drawRoundedRect(QRectF(0, 0, width, deviceHeight), radius, radius);
    }
    return image;
}

void LevelBars::composeFrame()
{
    const qreal ratio = devicePixelRatioF();
    const QColor background = palette().color(backgroundRole());
    // The cached capsules hold this ratio's width and this background, so either change drops them
    // all.
    if (ratio != capsuleRatio_ || background.rgba() != capsuleBackground_) {
        capsules_.clear();
        capsuleRatio_ = ratio;
        capsuleBackground_ = background.rgba();
    }
    const QSize device(qCeil(width() * ratio), qCeil(height() * ratio));
    if (frame_.size() != device) {
        frame_ = QImage(device, QImage::Format_RGB32);
        frame_.setDevicePixelRatio(ratio);
    }
    frame_.fill(background);
    for (const QRect& bar : shown_) {
        const QImage& source = capsule(bar.height());
        const int left = std::max(0, bar.left());
        // Clipped to the frame's columns; the source offset below skips any part cut off at the
        // left edge.
        const int right = std::min(device.width(), bar.left() + source.width());
        if (right <= left) continue;
        for (int row = 0; row < source.height(); ++row) {
            const int y = bar.top() + row;
            if (y < 0 || y >= device.height()) continue;
            // A straight row copy works because frame and capsule are both RGB32, one QRgb per
            // pixel.
            std::memcpy(reinterpret_cast<QRgb*>(frame_.scanLine(y)) + left,
                        reinterpret_cast<const QRgb*>(source.constScanLine(row)) + (left - bar.left()),
                        std::size_t(right - left) * sizeof(QRgb));
        }
    }
}

void LevelBars::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (!active_) {
        painter.fillRect(event->rect(), palette().color(backgroundRole()));
        // The resting line: a faint capsule across the full width.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.08);
        painter.setBrush(line);
        // A 6-high line with radius 3 has fully round ends, centred vertically.
        const QRectF capsuleRect(0, (height() - 6) / 2.0, width(), 6);
        painter.drawRoundedRect(capsuleRect, 3, 3);
        return;
    }
    const qreal ratio = devicePixelRatioF();
    const QSize device(qCeil(width() * ratio), qCeil(height() * ratio));
    // The frame is rebuilt when activation, a show or a resize cleared the bars, or when the size,
    // ratio or background no longer match.
    if (shown_.empty() || frame_.size() != device || frame_.devicePixelRatio() != ratio
        || palette().color(backgroundRole()).rgba() != capsuleBackground_) {
        if (shown_.empty()) {
            const double t = QDateTime::currentMSecsSinceEpoch() / 1000.0 - referenceEpochOffset;
            shown_ = deviceBars(
                barRects(barCount_, barWidth_, maxHeight_, size(), t, level_ ? double(level_()) : 0.0), ratio);
        }
        composeFrame();
    }
    const QRect target = event->rect();
    // The logical target maps to the device-pixel source by the ratio, so a partial repaint copies
    // only its own pixels.
    painter.drawImage(target, frame_,
                      QRectF(target.x() * ratio, target.y() * ratio, target.width() * ratio, target.height() * ratio));
}

} // namespace talvoro
