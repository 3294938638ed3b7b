#pragma once
// The frame clock of the shell's animations (meters, pulsing dots, the
// record button's halo): one timer at 25 frames a second per window, shared
// by every animation shown in it. A frame thus wakes the process once, each
// animation works out whether what it draws changed, and Qt repaints all
// that did in one pass. The timer runs only while an animation subscribes.
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

class QWidget;

namespace talvoro {

inline constexpr int animationFrameMs = 40;

class AnimationClock : public QObject {
    Q_OBJECT
public:
    // The clock of the widget's window, made on first use.
    static AnimationClock* of(QWidget* widget);

    void subscribe(QObject* animation, std::function<void()> frame);
    void unsubscribe(QObject* animation);
    bool isRunning() const { return timer_.isActive(); }

private:
    explicit AnimationClock(QWidget* window);
    void tick();

    struct Subscriber {
        QPointer<QObject> animation;
        std::function<void()> frame;
    };
    std::vector<Subscriber> subscribers_;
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

    // Calls frame on every tick of the widget's window clock from now on.
    void start(QWidget* widget, std::function<void()> frame);
    void stop();
    bool isActive() const { return !clock_.isNull(); }

private:
    QPointer<AnimationClock> clock_;
    QObject* animation_ = nullptr;
};

} // namespace talvoro
