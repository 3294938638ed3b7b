#pragma once
// The process-wide compute threads of the inference engines, set once for the
// process. They run our own kernels and the tiles of every matrix product;
// OpenBLAS itself is kept single-threaded, so no second set of threads spins
// beside ours.
// parallelFor may be called from any number of threads at once (two
// transcriptions share the pool); the calling thread works on its own range
// too, so a busy pool never blocks a caller. Callers count against the
// threads: while two are inside parallelFor, one worker fewer takes part, so
// concurrent jobs never run more compute threads than were set.
// maxThreads (when > 0) caps the threads taking part: a small region finishes
// as soon on fewer threads, and each extra thread is one more that the system
// may have descheduled just when the region needs it.
#include <functional>
#include <span>

namespace talvoro::compute {

// Sets the number of compute threads. Call it before
// the first model work, or between runs while no model work is in flight
// (benchmarks compare thread counts). Without a call, every processor is used.
void setComputeThreads(int threads);
int computeThreads();

// Splits [0, count) into contiguous ranges (a few per compute thread, claimed
// by the threads as they come free, the caller included) and runs
// body(begin, end) on each; returns when all ran. body must not throw.
void parallelFor(int count, const std::function<void(int begin, int end)>& body, int maxThreads = 0);

// One step of parallelPhases: body(begin, end) over [0, count), cut into
// `pieces` ranges (at most count; 0 or less means one).
struct Phase {
    int count = 0;
    int pieces = 1;
    std::function<void(int begin, int end)> body;
};

// Runs the phases in order in one parallel region: the threads taking part
// claim pieces of the current phase, and a phase begins once every piece of
// the one before it is done (its writes visible to all). For chains of short
// dependent steps (a decoded token's forty-odd steps of tens of
// microseconds), where a region per step would spend as long starting and
// joining as computing. A thread that joins late starts at the current phase;
// the caller alone finishes them all if no other thread is free. Bodies must
// not throw or call parallelFor.
void parallelPhases(std::span<const Phase> phases, int maxThreads = 0);

} // namespace talvoro::compute
