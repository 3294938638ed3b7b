#pragma once
// A capture's own watch thread: runs its check whenever it is woken (a
// stream just failed) and at a steady period otherwise. Reconnecting waits
// on the sound server, so it happens here, never on the event thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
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

} // namespace talvoro
