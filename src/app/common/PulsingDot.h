#pragma once
// A small circle that fades between full and 30 % opacity, 0.8 s each way,
// marking a running recording. It animates only while shown, on its
// window's animation clock, and repaints only when its opacity moves by a
// visible step.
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
    // For a dot on a plain window-coloured surface: it fills its square
    // with that colour itself, so a frame repaints nothing behind it.
    void setOpaqueOnWindowColour(bool opaque);

    // The opacity at a time into the cycle (ms): pure, to check the curve.
    static qreal opacityAt(qint64 ms);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void advanceFrame();

    QColor color_;
    qreal size_;
    qreal opacity_ = 1.0;
    bool opaque_ = false;
    AnimationSubscription frames_;
    QElapsedTimer clock_;
    QPixmap dot_;
};

} // namespace talvoro
