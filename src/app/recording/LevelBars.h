#pragma once
// The live level meter: a row of rounded bars whose heights follow the level
// and swing with the clock, or a thin resting line while inactive. It reads
// the level once per frame of its window's animation clock, and only while
// active and shown; a frame that moves no bar by a whole pixel draws nothing.
#include "app/common/AnimationClock.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <functional>
#include <vector>

namespace talvoro {

class LevelBars : public QWidget {
    Q_OBJECT
public:
    using LevelSource = std::function<float()>;

    LevelBars(QColor color, LevelSource level, int barCount, qreal barWidth, qreal maxHeight,
              QWidget* parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return active_; }
    // Whether frames are being drawn over time (active and on screen).
    bool isAnimating() const { return frames_.isActive(); }
    // Frames that changed what the meter shows, since it was made.
    int drawnFrames() const { return drawnFrames_; }
    QSize sizeHint() const override;

    // The bars of one frame at time t (seconds) for level L in a surface of
    // the given size: pure, so the geometry can be checked directly.
    static std::vector<QRectF> barRects(int barCount, qreal barWidth, qreal maxHeight, QSizeF surface, double t,
                                        double level);
    // The same bars on whole device pixels (at the given pixel ratio): what
    // is drawn, and what decides whether a frame changed anything.
    static std::vector<QRect> deviceBars(const std::vector<QRectF>& bars, qreal ratio);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateAnimation();
    void advanceFrame();
    // Draws the bars in shown_ into frame_, pixel rows copied from the
    // pre-drawn capsules.
    void composeFrame();
    const QImage& capsule(int deviceHeight);

    QColor color_;
    LevelSource level_;
    int barCount_;
    qreal barWidth_;
    qreal maxHeight_;
    bool active_ = false;
    int drawnFrames_ = 0;
    AnimationSubscription frames_;
    std::vector<QRect> shown_; // the bars on screen, in device pixels
    // The whole meter as shown, opaque, in device pixels: a frame is one
    // copy to the screen.
    QImage frame_;
    // One pre-drawn bar per height in device pixels, already on the
    // background, so composing a frame only copies rows.
    std::vector<QImage> capsules_;
    qreal capsuleRatio_ = 0;
    QRgb capsuleBackground_ = 0;
};

} // namespace talvoro
