#pragma once
// The frame interval of the shell's animations (meters, pulsing dots, the
// record button's halo): 25 frames a second on coarse timers, so Qt wakes
// the process once per frame for all of them together. Each wake-up costs
// more than the drawing; recording with the meters visible stays cheap.
#include <QTimer>

namespace talvoro {

inline constexpr int animationFrameMs = 40;

inline void makeAnimationTimer(QTimer& timer)
{
    timer.setInterval(animationFrameMs);
    timer.setTimerType(Qt::CoarseTimer);
}

} // namespace talvoro
