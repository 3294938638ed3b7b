#pragma once
// Waiting for work shared with other callers (a model download or load): a
// caller's stop request ends its own wait promptly and leaves the work
// running, so the others still get the result.
#include "core/Cancelled.h"

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>

namespace talvoro {

// How often a waiting caller looks at its stop token; well inside the half
// second a cancellation may take.
inline constexpr std::chrono::milliseconds sharedWaitPoll{20};

// The task's result (or its error) once ready; throws Cancelled(work) when
// `stop` is requested first.
template <class T>
T awaitShared(const std::shared_future<T>& task, const std::stop_token& stop, Cancelled::Work work) {
    while (task.wait_for(sharedWaitPoll) != std::future_status::ready) throwIfStopped(stop, work);
    return task.get();
}

// The starting caller's progress callback, closed when that caller stops
// waiting: the shared work runs on but never calls into a caller that left.
class ProgressRelay {
public:
    explicit ProgressRelay(std::function<void(double)> progress) : progress_(std::move(progress)) {}
    void report(double fraction) {
        std::lock_guard guard(lock_);
        if (progress_) progress_(fraction);
    }
    void close() {
        std::lock_guard guard(lock_);
        progress_ = nullptr;
    }

private:
    std::mutex lock_;
    std::function<void(double)> progress_;
};

} // namespace talvoro
