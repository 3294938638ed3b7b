#pragma once
// The live level meter: a row of rounded bars whose heights follow the level
// and swing with the clock, or a thin resting line while inactive. It pulls
// the level once per drawn frame and redraws only while active and shown.
#include <QColor>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <functional>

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
    bool isAnimating() const { return timer_.isActive(); }
    QSize sizeHint() const override;

    // The bars of one frame at time t (seconds) for level L in a surface of
    // the given size: pure, so the geometry can be checked directly.
    static std::vector<QRectF> barRects(int barCount, qreal barWidth, qreal maxHeight, QSizeF surface, double t,
                                        double level);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateTimer();

    QColor color_;
    LevelSource level_;
    int barCount_;
    qreal barWidth_;
    qreal maxHeight_;
    bool active_ = false;
    QTimer timer_;
    QPixmap caps_; // one round cap of a bar, top half above bottom half
};

} // namespace talvoro
