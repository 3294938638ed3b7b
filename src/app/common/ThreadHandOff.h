#pragma once
// Work handed from one thread to another through the background threads or
// Qt's event queue. Qt orders the two sides with locks of its own, which
// ThreadSanitizer cannot see in a Qt built without it; in a build with it,
// the work marks its last move (into Qt's queue), its call and its end, so
// what the handing thread wrote is known to be seen by the taking one. Other
// builds compile the marks away.
#include "app/common/BackgroundThreads.h"

#include <functional>
#include <utility>

#ifdef __SANITIZE_THREAD__
#include <sanitizer/tsan_interface.h>
#endif

namespace talvoro {

template <class Work>
class HandedOver {
public:
    explicit HandedOver(Work work) : work_(std::move(work)) {}
    HandedOver(HandedOver&& other) : work_(std::move(other.work_)) { markHandOver(); }
    HandedOver(const HandedOver& other) : work_(other.work_) { markHandOver(); }
    HandedOver& operator=(const HandedOver&) = delete;
    // Work dropped uncalled (Qt deletes the events still queued when it
    // ends) is destroyed by the taking thread too.
    ~HandedOver() { markTakeOver(); }

    void operator()()
    {
        markTakeOver();
        work_();
    }

private:
    // One mark for each kind of work: its hand-over and take-over pair up.
    static void* mark()
    {
        static char token;
        return &token;
    }
    static void markHandOver()
    {
#ifdef __SANITIZE_THREAD__
        __tsan_release(mark());
#endif
    }
    static void markTakeOver()
    {
#ifdef __SANITIZE_THREAD__
        __tsan_acquire(mark());
#endif
    }

    Work work_;
};

// Runs `work` on one of `threads` (the application's by default), or on the
// caller when the system grants none.
template <class Work>
void runInBackground(Work work, BackgroundThreads* threads = &BackgroundThreads::shared())
{
    threads->start(std::function<void()>(HandedOver<Work>(std::move(work))));
}

} // namespace talvoro
