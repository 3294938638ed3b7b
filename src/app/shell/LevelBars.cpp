/*
 * Draws the level meter. A timer at the shared frame interval repaints the widget while it is
 * active and visible. Each paint reads the level once, lays the bars out with barRects, and draws
 * each bar as two cached cap halves around a filled body. When inactive, it paints one faint
 * capsule instead.
 */
#include "app/shell/LevelBars.h"
#include "app/shell/AnimationFrame.h"
#include "app/shell/Dot.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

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
    setFixedHeight(qCeil(maxHeight_));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    makeAnimationTimer(timer_);
    // qOverload selects the argument-less update(), since QWidget::update is overloaded.
    connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    setAccessibleName(tr("Level meter"));
}

QSize LevelBars::sizeHint() const
{
    // For example, 26 bars of width 3 ask for 156 pixels; the width never drops below 60.
    return {int(std::max<qreal>(barCount_ * barWidth_ * 2, 60)), qCeil(maxHeight_)};
}

void LevelBars::setActive(bool active)
{
    // An unchanged state neither restarts the timer nor repaints.
    if (active == active_) return;
    active_ = active;
    updateTimer();
    update();
}

void LevelBars::updateTimer()
{
    // Show and hide events re-run this check, so a hidden meter costs no wake-ups.
    if (active_ && isVisible())
        timer_.start();
    else
        timer_.stop();
}

void LevelBars::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateTimer();
}

void LevelBars::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateTimer();
}

std::vector<QRectF> LevelBars::barRects(int n, qreal barWidth, qreal maxHeight, QSizeF surface, double t,
                                        double level)
{
    std::vector<QRectF> rects;
    if (n <= 0) return rects;
    // The gap spreads the bars across the full width: 10 bars of 4 in 200 pixels leave (200 − 40)
    // / 9 ≈ 17.8. A single bar has no gap, which avoids dividing by zero.
    const double gap = n >= 2 ? (surface.width() - n * barWidth) / (n - 1) : 0.0;
    rects.reserve(n);
    for (int i = 0; i < n; ++i) {
        // The swing ranges from 0.1 to 1.0. Each bar has its own phase (1.7·i) and, through i % 5,
        // a speed from 5.0 to 10.2 radians per second.
        const double swing = 0.55 + 0.45 * std::sin(1.7 * i + (5.0 + 1.3 * (i % 5)) * t);
        // Bars are never shorter than 3 pixels, so silence still shows. For example, level 0.5,
        // maxHeight 20 and swing 1 give 10.
        const double h = std::max(3.0, swing * level * maxHeight);
        rects.emplace_back(i * (barWidth + gap), (surface.height() - h) / 2, barWidth, h);
    }
    return rects;
}

void LevelBars::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (!active_) {
        // The resting line: a faint capsule across the full width.
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.08);
        painter.setBrush(line);
        const QRectF capsule(0, (height() - 6) / 2.0, width(), 6);
        painter.drawRoundedRect(capsule, 3, 3);
        return;
    }
    // t is the number of seconds since 2001, the phase epoch defined above.
    const double t = QDateTime::currentMSecsSinceEpoch() / 1000.0 - referenceEpochOffset;
    const double level = level_ ? double(level_()) : 0.0;
    // Each bar is a capsule: a round cap above and below a plain rectangle.
    // The caps are drawn once into pixmaps; a frame then only copies them,
    // far cheaper than filling 52 anti-aliased rounded shapes.
    const qreal ratio = devicePixelRatioF();
    // The caps are redrawn only when first needed or when the pixel ratio changes, as on a move to
    // another screen.
    if (caps_.isNull() || caps_.devicePixelRatio() != ratio) caps_ = dotPixmap(color_, barWidth_, ratio);
    const qreal radius = barWidth_ / 2;
    for (const QRectF& bar : barRects(barCount_, barWidth_, maxHeight_, size(), t, level)) {
        const QRectF body = bar.adjusted(0, radius, 0, -radius);
        // The source rectangle is in device pixels: the cap pixmap's top half for the top cap, and
        // its bottom half below.
        painter.drawPixmap(QRectF(bar.left(), bar.top(), barWidth_, radius), caps_,
                           QRectF(0, 0, barWidth_ * ratio, radius * ratio));
        painter.drawPixmap(QRectF(bar.left(), bar.bottom() - radius, barWidth_, radius), caps_,
                           QRectF(0, radius * ratio, barWidth_ * ratio, radius * ratio));
        // A bar no taller than its width is drawn with its caps alone.
        if (body.height() > 0) painter.fillRect(body, color_);
    }
}

} // namespace talvoro
