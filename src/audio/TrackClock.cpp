/*
 * Maps capture instants to seconds on a shared recording time line by subtracting paused spans
 * from the time since the origin. One mutex lets audio threads and the controlling thread call it
 * together.
 */
#include "audio/TrackClock.h"

namespace talvoro {

TrackClock::TrackClock(Clock::time_point origin) : origin_(origin) {}

void TrackClock::pause(Clock::time_point at)
{
    std::lock_guard lock(mutex_);
    // A second pause while already paused keeps the earlier start, so the paused span is not
    // shortened.
    if (!pausedSince_) pausedSince_ = at;
}

void TrackClock::resume(Clock::time_point at)
{
    std::lock_guard lock(mutex_);
    if (!pausedSince_) return;
    if (at > *pausedSince_) pauses_.emplace_back(*pausedSince_, at);
    pausedSince_.reset();
}

void TrackClock::end(Clock::time_point at)
{
    std::lock_guard lock(mutex_);
    endPosition_ = positionLocked(at);
}

void TrackClock::reopen()
{
    std::lock_guard lock(mutex_);
    endPosition_.reset();
}

std::optional<double> TrackClock::endPosition() const
{
    std::lock_guard lock(mutex_);
    return endPosition_;
}

double TrackClock::position(Clock::time_point at) const
{
    std::lock_guard lock(mutex_);
    return positionLocked(at);
}

double TrackClock::positionLocked(Clock::time_point at) const
{
    Clock::duration elapsed = at - origin_;
    auto cut = [&](Clock::time_point from, Clock::time_point to) {
        // Example: with origin 0 and a pause from 10 s to 15 s, `at` = 12 s gives 12 − 2 = 10, and
        // `at` = 20 s gives 20 − 5 = 15.
        if (at >= to) elapsed -= to - from;
        else if (at > from) elapsed -= at - from;
    };
    for (const auto& [from, to] : pauses_) cut(from, to);
    if (pausedSince_ && at > *pausedSince_) elapsed -= at - *pausedSince_;
    return std::chrono::duration<double>(elapsed).count();
}

} // namespace talvoro
