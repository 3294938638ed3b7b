#pragma once
// A small circle that fades between full and 30 % opacity, 0.8 s each way,
// marking a running recording. It animates only while shown.
#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace talvoro {

class PulsingDot : public QWidget {
    Q_OBJECT
public:
    PulsingDot(QColor color, qreal size, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    qreal opacity() const { return opacity_; }
    bool isAnimating() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor color_;
    qreal size_;
    qreal opacity_ = 1.0;
    QTimer timer_;
    QElapsedTimer clock_;
};

} // namespace talvoro
