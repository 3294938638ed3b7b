#include "compute/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#define TALVORO_PAUSE() _mm_pause()
#else
#define TALVORO_PAUSE() ((void)0)
#endif

namespace talvoro::compute {

namespace {

// Workers and a waiting caller spin this long before sleeping: the decoder
// issues about a hundred parallel regions per token, a few tens of
// microseconds apart, and every sleep/wake costs two system calls and a
// reschedule, which stalls the whole region. Measured in time, not in pause
// rounds: a pause lasts a few cycles on some processors and over a hundred
// on others.
constexpr auto kSpinTime = std::chrono::microseconds(50);
// Ranges per thread: threads claim ranges as they come free, so one thread
// that the system deschedules delays only a small range, not a whole share.
constexpr int kRangesPerThread = 4;

// Spins until ready() or kSpinTime has passed; returns ready().
template <typename Ready>
bool spinUntil(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready())
                return true;
            TALVORO_PAUSE();
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return ready();
    }
}

// The first exception thrown by the bodies of a region. Later bodies are
// skipped (but counted as done, so no thread waits for them), and the caller
// rethrows it once every thread has left the region: a body that runs out of
// memory on a worker fails the caller's work, not the process.
class FirstFailure {
public:
    template <typename Body>
    void run(Body&& body) noexcept {
        if (failed_.load(std::memory_order_acquire))
            return;
        try {
            body();
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!error_)
                error_ = std::current_exception();
            failed_.store(true, std::memory_order_release);
        }
    }
    void rethrowIfFailed() {
        if (!failed_.load(std::memory_order_acquire))
            return;
        std::exception_ptr error;
        {
            std::lock_guard lock(mutex_);
            error = std::exchange(error_, nullptr);
            failed_.store(false, std::memory_order_relaxed);
        }
        std::rethrow_exception(error);
    }

private:
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::exception_ptr error_;
};

struct Job {
    const std::function<void(int, int)>* body = nullptr;
    int count = 0;
    int chunks = 0;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    FirstFailure failure;
    // Runs chunks until none is left, or (for a worker) until yield() says
    // its place is wanted; returns false then. The caller never yields, so no
    // chunk is left behind.
    template <typename Yield>
    bool runChunks(Yield yield) {
        for (;;) {
            if (yield())
                return false;
            const int c = next.fetch_add(1, std::memory_order_relaxed);
            if (c >= chunks)
                return true;
            const long long begin = static_cast<long long>(count) * c / chunks;
            const long long end = static_cast<long long>(count) * (c + 1) / chunks;
            failure.run([&] { (*body)(static_cast<int>(begin), static_cast<int>(end)); });
            if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks)
                done.notify_all();
        }
    }
};

} // namespace

class ThreadPool::Workers {
public:
    Workers(int threads, const ThreadStarter& start) {
        queue_.reserve(static_cast<std::size_t>(threads) * 4);
        workers_.reserve(static_cast<std::size_t>(threads));   // no started thread is dropped
        // Each worker takes mutex_ before it first reads threads_, so all see
        // the count of those that really started.
        std::lock_guard lock(mutex_);
        for (int i = 1; i < threads; ++i) {
            try {
                workers_.push_back(start([this] { work(); }));
            } catch (...) {
                // The system refuses a thread (std::system_error) or the
                // memory for one: more attempts would fail alike.
                break;
            }
        }
        threads_ = static_cast<int>(workers_.size()) + 1;
    }
    ~Workers() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            pending_.fetch_add(1);
        }
        wake_.notify_all();
        for (auto& t : workers_)
            t.join();
    }
    int threads() const { return threads_; }

    void run(int count, const std::function<void(int, int)>& body, int maxThreads) {
        if (count <= 0)
            return;
        const int threads = maxThreads > 0 ? std::min(maxThreads, threads_) : threads_;
        const int chunks = std::min(count, threads * kRangesPerThread);
        if (chunks == 1 || threads == 1) {
            body(0, count);
            return;
        }
        // Each calling thread reuses its last job once no worker holds it any
        // more, so a decoded token allocates nothing here.
        thread_local std::shared_ptr<Job> spare;
        if (spare && spare.use_count() == 1) {
            std::atomic_thread_fence(std::memory_order_acquire);   // workers released it
            spare->next.store(0, std::memory_order_relaxed);
            spare->done.store(0, std::memory_order_relaxed);
        } else {
            spare = std::make_shared<Job>();
        }
        const std::shared_ptr<Job> job = spare;
        job->body = &body;
        job->count = count;
        job->chunks = chunks;
        int sleepers = 0;
        {
            std::lock_guard lock(mutex_);
            callers_.fetch_add(1, std::memory_order_relaxed);
            for (int i = 1; i < std::min(chunks, threads); ++i)
                queue_.push_back(job);
            pending_.fetch_add(1, std::memory_order_release);
            sleepers = sleepers_;
        }
        // Spinning workers see pending_ change; only sleeping ones need the
        // system call.
        if (sleepers > 0)
            wake_.notify_all();
        // Workers that started before this caller came in give up their
        // places between two chunks; until one has, this caller waits
        // rather than computing beside them.
        // (More callers than threads compute all the same once no worker
        // is left.)
        for (int busy = busy_.load(std::memory_order_relaxed);
             busy > 0 && busy + callers_.load(std::memory_order_relaxed) > threads_ &&
             job->next.load(std::memory_order_relaxed) < chunks;
             busy = busy_.load(std::memory_order_relaxed))
            std::this_thread::yield();
        job->runChunks([] { return false; });
        auto finished = [&] { return job->done.load(std::memory_order_acquire) >= chunks; };
        if (!spinUntil(finished)) {
            for (int seen = job->done.load(std::memory_order_acquire); seen < chunks;
                 seen = job->done.load(std::memory_order_acquire))
                job->done.wait(seen, std::memory_order_acquire);
        }
        leaveAsCaller();
        job->failure.rethrowIfFailed();
    }

private:
    void work() {
        unsigned seen = 0;
        bool finished = false;
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex_);
                // A worker done with a job frees its place and takes the next
                // job itself if there is one.
                if (finished)
                    busy_.fetch_sub(1, std::memory_order_relaxed);
                finished = false;
                if (stopping_)
                    return;
                if (queued() && mayStart()) {
                    job = std::move(queue_[head_++]);
                    if (head_ == queue_.size()) {   // keeps its capacity
                        queue_.clear();
                        head_ = 0;
                    }
                    busy_.fetch_add(1, std::memory_order_relaxed);
                }
                seen = pending_.load(std::memory_order_acquire);
            }
            if (job) {
                // Gives up its place between two chunks when callers came in
                // meanwhile (each computes too), so the bound holds within a
                // chunk, not only from the next region on.
                finished = job->runChunks([this] { return yieldPlace(); });
                job.reset();
                continue;
            }
            // Nothing to start: spin on the generation counter, then sleep.
            if (!spinUntil([&] { return pending_.load(std::memory_order_acquire) != seen; })) {
                std::unique_lock lock(mutex_);
                ++sleepers_;
                wake_.wait(lock, [&] { return stopping_ || (queued() && mayStart()); });
                --sleepers_;
            }
        }
    }

    // Callers inside run() compute too: with two at once (two tracks, or a
    // track and the speaker embeddings) the workers that may start number
    // threads_ minus the callers, so the process never runs more compute
    // threads than it was given and no region waits on a thread the system
    // has descheduled for another of ours.
    bool mayStart() const {
        return busy_.load(std::memory_order_relaxed) + callers_.load(std::memory_order_relaxed) < threads_;
    }
    // Leaves the count of busy workers if it plus the callers exceeds the
    // threads; only as many workers leave as the excess.
    bool yieldPlace() {
        int busy = busy_.load(std::memory_order_relaxed);
        while (busy + callers_.load(std::memory_order_relaxed) > threads_)
            if (busy_.compare_exchange_weak(busy, busy - 1, std::memory_order_relaxed))
                return true;
        return false;
    }
    // Counts a caller out and lets a waiting worker start.
    void leaveAsCaller() {
        int sleepers = 0;
        {
            std::lock_guard lock(mutex_);
            callers_.fetch_sub(1, std::memory_order_relaxed);
            if (!queued())
                return;
            pending_.fetch_add(1, std::memory_order_release);
            sleepers = sleepers_;
        }
        if (sleepers > 0)
            wake_.notify_one();
    }

    int threads_ = 1;   // set once, before any worker reads it
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool queued() const { return head_ < queue_.size(); }
    // Jobs to help with, from head_ on: a vector emptied in place rather
    // than a deque, which allocates and frees a block every few dozen jobs.
    std::vector<std::shared_ptr<Job>> queue_;
    std::size_t head_ = 0;
    std::atomic<unsigned> pending_{0};
    int sleepers_ = 0;   // workers waiting on wake_ (under mutex_)
    // Threads inside run() and workers running a job. Raised under mutex_
    // (where mayStart is checked); busy_ is also lowered by a worker giving
    // up its place (yieldPlace).
    std::atomic<int> callers_{0};
    std::atomic<int> busy_{0};
    bool stopping_ = false;
};

namespace {

int defaultThreads() {
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

ThreadPool::ThreadPool(int threads, const ThreadStarter& start)
    : workers_(std::make_unique<Workers>(threads > 0 ? threads : defaultThreads(),
                                         start ? start : ThreadStarter(plainThread))) {}

ThreadPool::~ThreadPool() = default;

const std::shared_ptr<const ThreadPool>& ThreadPool::shared() {
    static const std::shared_ptr<const ThreadPool> pool = std::make_shared<const ThreadPool>();
    return pool;
}

int ThreadPool::threads() const noexcept {
    return workers_->threads();
}

void ThreadPool::parallelFor(int count, const std::function<void(int, int)>& body, int maxThreads) const {
    workers_->run(count, body, maxThreads);
}

namespace {
// Claimed and finished pieces of one phase, each counter on its own cache
// line: threads claiming pieces of one phase do not slow those waiting on
// another.
struct PhaseProgress {
    alignas(64) std::atomic<int> next{0};
    alignas(64) std::atomic<int> done{0};
};
} // namespace

void ThreadPool::parallelPhases(std::span<const Phase> phases, int maxThreads) const {
    if (phases.empty())
        return;
    const int threads = maxThreads > 0 ? std::min(maxThreads, this->threads()) : this->threads();
    // Reused by this calling thread, so a decoded token allocates nothing.
    thread_local std::vector<PhaseProgress> progressStore;
    if (progressStore.size() < phases.size())
        progressStore = std::vector<PhaseProgress>(phases.size());
    PhaseProgress* progress = progressStore.data();
    for (std::size_t p = 0; p < phases.size(); ++p) {
        progress[p].next.store(0, std::memory_order_relaxed);
        progress[p].done.store(0, std::memory_order_relaxed);
    }
    FirstFailure failure;
    const std::function<void(int, int)> takePart = [&](int, int) {
        for (std::size_t p = 0; p < phases.size(); ++p) {
            const Phase& phase = phases[p];
            if (phase.count <= 0)
                continue;
            const int pieces = std::clamp(phase.pieces, 1, phase.count);
            PhaseProgress& state = progress[p];
            for (int c = state.next.fetch_add(1, std::memory_order_relaxed); c < pieces;
                 c = state.next.fetch_add(1, std::memory_order_relaxed)) {
                const long long begin = static_cast<long long>(phase.count) * c / pieces;
                const long long end = static_cast<long long>(phase.count) * (c + 1) / pieces;
                failure.run([&] { phase.body(static_cast<int>(begin), static_cast<int>(end)); });
                state.done.fetch_add(1, std::memory_order_release);
            }
            // Every piece is claimed; the next phase needs all of them done.
            auto finished = [&] { return state.done.load(std::memory_order_acquire) >= pieces; };
            if (!spinUntil(finished))
                while (!finished())
                    std::this_thread::yield();   // a piece's thread was descheduled
        }
    };
    workers_->run(threads, takePart, threads);
    failure.rethrowIfFailed();
}

} // namespace talvoro::compute
