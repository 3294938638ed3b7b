#pragma once
// Work handed to Qt's thread pool, and the marks that make any hand-over
// through a Qt queue visible to ThreadSanitizer. Qt orders the two sides of
// a hand-over with locks of its own, which ThreadSanitizer cannot see in a
// Qt built without it; each queue is one lock, so one mark per queue says
// what the handing thread wrote is seen by the taking one. Other builds
// compile the marks away.
#include <QThreadPool>

#include <functional>
#include <utility>

#ifdef __SANITIZE_THREAD__
#include <sanitizer/tsan_interface.h>
#endif

namespace talvoro {

inline void markHandOver([[maybe_unused]] const void* queue)
{
#ifdef __SANITIZE_THREAD__
    __tsan_release(const_cast<void*>(queue));
#endif
}

inline void markTakeOver([[maybe_unused]] const void* queue)
{
#ifdef __SANITIZE_THREAD__
    __tsan_acquire(const_cast<void*>(queue));
#endif
}

// Runs `work` on a thread of `pool` (the application's by default).
template <class Work>
void runInBackground(Work work, QThreadPool* pool = QThreadPool::globalInstance())
{
    std::function<void()> task = [pool, work = std::move(work)]() mutable {
        markTakeOver(pool);
        work();
    };
    markHandOver(pool);
    pool->start(std::move(task));
}

} // namespace talvoro
