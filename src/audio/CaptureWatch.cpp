/*
 * Runs a capture's check on its own thread at each period, or sooner when woken, until stopped;
 * the mutex guards only the two flags.
 */
#include "audio/CaptureWatch.h"

#include "exception_shim/TVExceptionCatcher.h"

namespace talvoro {

// thread_ is the last member declared, so the flags, mutex and check exist before run starts.
CaptureWatch::CaptureWatch(std::chrono::milliseconds period, std::function<void()> check)
    : period_(period), check_(std::move(check)), thread_([this] { run(); })
{
}

CaptureWatch::~CaptureWatch() { stop(); }

void CaptureWatch::wake()
{
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

void CaptureWatch::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // After the first join, joinable is false, so the destructor's second stop returns without
    // joining again.
    if (thread_.joinable()) thread_.join();
}

void CaptureWatch::run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        changed_.wait_for(lock, period_, [&] { return stopping_ || woken_; });
        if (stopping_) return;
        // Cleared before the check, so a wake during the check starts the next check at once.
        woken_ = false;
        lock.unlock();
        // A failing check only means the next one tries again.
        TVCatchException([&] { check_(); }, nullptr);
        lock.lock();
    }
}

} // namespace talvoro
