#pragma once
// A small circle that fades between full and 30 % opacity, 0.8 s each way,
// marking a running recording. It animates only while shown, on its
// window's animation clock at the slow rate, and repaints only when its
// opacity moves by a visible step.
#include "app/common/AnimationClock.h"

#include <QColor>
#include <QElapsedTimer>
#include <QPixmap>
#include <QWidget>

namespace talvoro {

class PulsingDot : public QWidget {
    Q_OBJECT
public:
    PulsingDot(QColor color, qreal size, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    qreal opacity() const { return opacity_; }
    bool isAnimating() const { return frames_.isActive(); }
    // For a dot on a surface that stays the same under it (a window, a
    // tool bar, a chip): it paints over a picture of that surface, taken
    // again whenever it moves in its window or the surface may look
    // different, so a frame repaints nothing behind it.
    void setOpaque(bool opaque);
    // Whether the frames paint over that picture (false until it is taken).
    bool paintsOverBackdrop() const { return !backdrop_.isNull(); }

    // The opacity at a time into the cycle (ms): pure, to check the curve.
    static qreal opacityAt(qint64 ms);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void advanceFrame();
    // Renders what lies behind the dot (each ancestor, without children).
    void takeBackdrop();
    void dropBackdrop();

    QColor color_;
    qreal size_;
    qreal opacity_ = 1.0;
    bool opaque_ = false;
    AnimationSubscription frames_;
    QElapsedTimer clock_;
    QPixmap dot_;
    QPixmap backdrop_;
    QPoint backdropAt_; // where in its window the dot was when it was taken
};

} // namespace talvoro
