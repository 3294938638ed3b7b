#pragma once
// The compute threads of the inference engines. They run our own kernels and
// the tiles of every matrix product, each tile a single-threaded product, so
// no second set of threads spins beside ours. A pool is an object handed to
// the engines (a model keeps the pool it was loaded with); one pool, with a
// thread per processor, is shared by the process for callers that do not
// choose (ThreadPool::shared()).
// parallelFor may be called from any number of threads at once (two
// transcriptions share the pool); the calling thread works on its own range
// too, so a busy pool never blocks a caller. Callers count against the
// threads: while two are inside parallelFor, one worker fewer takes part, so
// concurrent jobs never run more compute threads than the pool has.
// maxThreads (when > 0) caps the threads taking part: a small region finishes
// as soon on fewer threads, and each extra thread is one more that the system
// may have descheduled just when the region needs it.
// The system may refuse threads (a limit on the user's processes or tasks):
// a pool then runs on the workers that did start and its callers, down to
// the caller alone, and says so in threads().
#include "core/ThreadStart.h"

#include <functional>
#include <memory>
#include <span>
#include <thread>

namespace talvoro::compute {

// One step of parallelPhases: body(begin, end) over [0, count), cut into
// `pieces` ranges (at most count; 0 or less means one).
struct Phase {
    int count = 0;
    int pieces = 1;
    std::function<void(int begin, int end)> body;
};

using talvoro::ThreadStarter;

class ThreadPool {
public:
    // threads <= 0: one per processor. The calling thread of each region is
    // one of them, so threads - 1 workers start here, through `start` (by
    // default a plain std::thread; tests inject refusals). The first refusal
    // ends the starting, and the pool keeps the workers it has.
    explicit ThreadPool(int threads = 0, const ThreadStarter& start = {});
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The process's default pool, started at its first use.
    static const std::shared_ptr<const ThreadPool>& shared();

    // The threads that take part in a region: the workers that started and
    // the caller.
    int threads() const noexcept;

    // Splits [0, count) into contiguous ranges (a few per thread, claimed by
    // the threads as they come free, the caller included) and runs
    // body(begin, end) on each; returns when all ran. Should a body throw
    // (memory refused, say), the ranges not yet begun are skipped and the
    // first exception is rethrown here once the region has ended.
    void parallelFor(int count, const std::function<void(int begin, int end)>& body, int maxThreads = 0) const;

    // Runs the phases in order in one parallel region: the threads taking
    // part claim pieces of the current phase, and a phase begins once every
    // piece of the one before it is done (its writes visible to all). For
    // chains of short dependent steps (a decoded token's forty-odd steps of
    // tens of microseconds), where a region per step would spend as long
    // starting and joining as computing. A thread that joins late starts at
    // the current phase; the caller alone finishes them all if no other
    // thread is free. Bodies must not call parallelFor; an exception from one
    // ends the region as parallelFor's does.
    void parallelPhases(std::span<const Phase> phases, int maxThreads = 0) const;

private:
    class Workers;
    std::unique_ptr<Workers> workers_;
};

} // namespace talvoro::compute
