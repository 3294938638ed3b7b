#pragma once
// The frame clock of the shell's animations (meters, pulsing dots, the
// record button's halo): one timer at 25 frames a second per window, shared
// by every animation shown in it. A frame thus wakes the process once, each
// animation works out whether what it draws changed, and Qt repaints all
// that did in one pass. Slow animations take every other tick, all the same
// ones, so alone they wake the window half as often and beside the meters
// they join the meters' passes. The timer runs only while an animation
// subscribes.
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

class QWidget;

namespace talvoro {

inline constexpr int animationFrameMs = 40;
// Ticks per frame of a slow fade or ripple: 12.5 frames a second.
inline constexpr int slowAnimationTicks = 2;

class AnimationClock : public QObject {
    Q_OBJECT
public:
    // The clock of the widget's window, made on first use.
    static AnimationClock* of(QWidget* widget);

    // frame runs on every ticksPerFrame-th tick of the clock.
    void subscribe(QObject* animation, std::function<void()> frame, int ticksPerFrame = 1);
    void unsubscribe(QObject* animation);
    bool isRunning() const { return timer_.isActive(); }

private:
    explicit AnimationClock(QWidget* window);
    void tick();

    struct Subscriber {
        QPointer<QObject> animation;
        std::function<void()> frame;
        int ticksPerFrame;
    };
    std::vector<Subscriber> subscribers_;
    unsigned ticks_ = 0;
    QTimer timer_;
};

// A widget's place on its window's clock: subscribed while it animates, and
// never past its own lifetime.
class AnimationSubscription {
public:
    AnimationSubscription() = default;
    AnimationSubscription(const AnimationSubscription&) = delete;
    AnimationSubscription& operator=(const AnimationSubscription&) = delete;
    ~AnimationSubscription() { stop(); }

    // Calls frame on every ticksPerFrame-th tick of the widget's window
    // clock from now on.
    void start(QWidget* widget, std::function<void()> frame, int ticksPerFrame = 1);
    void stop();
    bool isActive() const { return !clock_.isNull(); }

private:
    QPointer<AnimationClock> clock_;
    QObject* animation_ = nullptr;
};

} // namespace talvoro
