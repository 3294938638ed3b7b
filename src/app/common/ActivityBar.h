#pragma once
// A thin progress bar in the accent colour. With a range it fills to its
// value; without one (range 0 to 0) a segment sweeps across it while it is
// on screen, so waiting with no known end still shows that work goes on
// (the platform style draws such a bar full and nearly still).
#include "app/common/AnimationClock.h"

#include <QColor>
#include <QElapsedTimer>
#include <QProgressBar>

namespace talvoro {

class ActivityBar : public QProgressBar {
    Q_OBJECT
public:
    explicit ActivityBar(QColor accent, QWidget* parent = nullptr);

    bool isIndeterminate() const { return minimum() == 0 && maximum() == 0; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor accent_;
    AnimationSubscription frames_;
    QElapsedTimer clock_;
};

} // namespace talvoro
