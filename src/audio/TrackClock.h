#pragma once
// The one time line both tracks of a recording share. Each capture places
// its audio by the moment it was captured, so a sound that reaches the
// microphone and the speakers at the same instant lands at the same offset in
// both files, even when one capture started later than the other. Paused
// spans are cut from the time line, as the captures drop them, and a stop
// ends it: both tracks end there, although their captures stop one after
// the other.
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace talvoro {

class TrackClock {
public:
    using Clock = std::chrono::steady_clock;

    explicit TrackClock(Clock::time_point origin = Clock::now());

    void pause(Clock::time_point at = Clock::now());
    void resume(Clock::time_point at = Clock::now());
    // The recording ends at `at`: audio captured later belongs on no track.
    // reopen() takes the end back (a stop that failed; the recording goes on).
    void end(Clock::time_point at = Clock::now());
    void reopen();

    // Seconds into the recording at which audio captured at `at` belongs:
    // time since the origin less the paused time before it (negative before
    // the origin). Thread-safe; called from the audio threads.
    double position(Clock::time_point at) const;
    // The position where the recording ends, once it has ended. Thread-safe.
    std::optional<double> endPosition() const;

private:
    double positionLocked(Clock::time_point at) const;

    mutable std::mutex mutex_;
    Clock::time_point origin_;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> pauses_;
    std::optional<Clock::time_point> pausedSince_;
    std::optional<double> endPosition_;
};

} // namespace talvoro
