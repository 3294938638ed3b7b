#include "app/common/ActivityBar.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

namespace talvoro {

namespace {
constexpr double sweepSeconds = 1.4;  // one pass from left to right
constexpr double segmentWidth = 0.35; // of the bar's width

// Where the sweeping segment starts and ends `ms` into the sweep, as
// fractions of the width (clipped to the bar when drawn). The sweep begins
// with the whole segment at the left end rather than still outside the bar,
// so a bar shown only for a moment, or captured, is never drawn empty.
std::pair<double, double> sweepAt(qint64 ms)
{
    constexpr double firstFrame = sweepSeconds * segmentWidth / (1.0 + segmentWidth);
    const double phase = std::fmod(ms / 1000.0 + firstFrame, sweepSeconds) / sweepSeconds; // 0..1
    const double start = -segmentWidth + phase * (1.0 + segmentWidth);
    return {start, start + segmentWidth};
}

} // namespace

ActivityBar::ActivityBar(QColor accent, QWidget* parent) : QProgressBar(parent), accent_(accent)
{
    setTextVisible(false);
}

void ActivityBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2;
    QPainterPath clip;
    clip.addRoundedRect(track, radius, radius);
    painter.setClipPath(clip);
    QColor trough = palette().color(QPalette::WindowText);
    trough.setAlphaF(0.1f);
    painter.fillRect(track, trough);

    double from = 0.0, to = 0.0;
    if (isIndeterminate()) {
        // Subscribed while painted; the clock stops once the bar is hidden
        // or given a range.
        if (!frames_.isActive()) {
            clock_.start();
            frames_.start(this, [this] {
                if (!isVisible() || !isIndeterminate())
                    frames_.stop();
                update();
            });
        }
        std::tie(from, to) = sweepAt(clock_.elapsed());
    } else {
        frames_.stop();
        const double span = double(maximum()) - minimum();
        to = span > 0 ? std::clamp((double(value()) - minimum()) / span, 0.0, 1.0) : 0.0;
    }
    from = std::clamp(from, 0.0, 1.0);
    to = std::clamp(to, 0.0, 1.0);
    if (to > from) {
        const QRectF fill(track.left() + from * track.width(), track.top(), (to - from) * track.width(),
                          track.height());
        QPainterPath bar;
        bar.addRoundedRect(fill, radius, radius);
        painter.fillPath(bar, accent_);
    }
}

void ActivityBar::hideEvent(QHideEvent* event)
{
    QProgressBar::hideEvent(event);
    frames_.stop();
}

} // namespace talvoro
