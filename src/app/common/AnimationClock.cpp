/*
 * Keeps one AnimationClock per window, made on first use and found again by object name, which
 * runs subscribed frame callbacks from one coarse timer. AnimationSubscription ties a widget to
 * that clock. Its start replaces the widget's earlier subscription, and stop or its destructor
 * removes it. The timer starts with the first subscriber and stops once none remain.
 */
#include "app/common/AnimationClock.h"

#include <QWidget>

#include <algorithm>

namespace talvoro {

AnimationClock::AnimationClock(QWidget* window) : QObject(window)
{
    setObjectName(QStringLiteral("talvoro-animation-clock"));
    timer_.setInterval(animationFrameMs);
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &AnimationClock::tick);
}

AnimationClock* AnimationClock::of(QWidget* widget)
{
    QWidget* window = widget->window();
    // Only direct children are searched, so a nested window's clock is never taken for this
    // window's.
    if (auto* clock = window->findChild<AnimationClock*>(QStringLiteral("talvoro-animation-clock"),
                                                         Qt::FindDirectChildrenOnly))
        return clock;
    return new AnimationClock(window);
}

void AnimationClock::subscribe(QObject* animation, std::function<void()> frame, int ticksPerFrame)
{
    unsubscribe(animation);
    subscribers_.push_back({animation, std::move(frame), std::max(1, ticksPerFrame)});
    if (!timer_.isActive()) timer_.start();
}

void AnimationClock::unsubscribe(QObject* animation)
{
    // Also drops entries whose animation was destroyed, since their QPointer has become null.
    std::erase_if(subscribers_, [animation](const Subscriber& s) { return s.animation.isNull() || s.animation == animation; });
    if (subscribers_.empty()) timer_.stop();
}

void AnimationClock::tick()
{
    ++ticks_;
    // A frame may end an animation (or another one); work on a copy.
    const auto subscribers = subscribers_;
    for (const Subscriber& subscriber : subscribers) {
        // With ticksPerFrame 2, a subscriber runs on ticks 2, 4, 6 and so on, so every slow
        // animation shares the same ticks.
        if (ticks_ % unsigned(subscriber.ticksPerFrame) != 0) continue;
        // Skips a subscriber that an earlier frame of this same tick removed.
        const bool still = std::any_of(subscribers_.begin(), subscribers_.end(), [&](const Subscriber& s) {
            return s.animation == subscriber.animation && !s.animation.isNull();
        });
        if (still) subscriber.frame();
    }
}

void AnimationSubscription::start(QWidget* widget, std::function<void()> frame, int ticksPerFrame)
{
    stop();
    clock_ = AnimationClock::of(widget);
    animation_ = widget;
    clock_->subscribe(widget, std::move(frame), ticksPerFrame);
}

void AnimationSubscription::stop()
{
    if (clock_) clock_->unsubscribe(animation_);
    clock_ = nullptr;
    animation_ = nullptr;
}

} // namespace talvoro
