#pragma once
// A capture's own watch thread: runs its check whenever it is woken (a
// stream just failed) and at a steady period otherwise. Reconnecting waits
// on the sound server, so it happens here, never on the event thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace talvoro {

class CaptureWatch {
public:
    // check runs on the watch thread, one call at a time.
    CaptureWatch(std::chrono::milliseconds period, std::function<void()> check);
    ~CaptureWatch(); // stop()
    CaptureWatch(const CaptureWatch&) = delete;
    CaptureWatch& operator=(const CaptureWatch&) = delete;

    // Any thread, the event thread included: runs the check soon.
    void wake();
    // Ends the thread after a check under way; none runs after it returns.
    // Not from the check itself.
    void stop();

private:
    void run();

    std::chrono::milliseconds period_;
    std::function<void()> check_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// A capture's loss of its source or server: whether its stream failed, since
// when it has been without one, why, and whether it gave up waiting.
class ConnectionLoss {
public:
    // A new run: nothing lost.
    void reset();
    // Event thread: the stream ended without being asked to.
    void streamFailed(const std::string& reason);
    bool isStreamFailed() const { return streamFailed_; }
    // Watch thread, around a reconnection: the attempt begins (the loss is
    // dated from the first one), succeeded, or failed with `error`. A failed
    // attempt gives up once the capture has been without a stream for
    // `limit`; the reason to report is then returned.
    void attempting();
    void recovered();
    std::optional<std::string> attemptFailed(const std::string& error, std::chrono::milliseconds limit);
    bool hasGivenUp() const { return gaveUp_; }

private:
    mutable std::mutex mutex_;
    std::string reason_; // mutex_
    std::atomic<bool> streamFailed_{false};
    std::atomic<bool> gaveUp_{false};
    std::optional<std::chrono::steady_clock::time_point> since_; // watch thread
};

} // namespace talvoro
