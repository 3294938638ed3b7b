#include "whisper/ThreadPool.h"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#define TALVORO_PAUSE() _mm_pause()
#else
#define TALVORO_PAUSE() ((void)0)
#endif

namespace talvoro::whisper {

namespace {

// Workers spin this many rounds (a few tens of microseconds) before sleeping:
// the decoder issues a parallel region every few tens of microseconds, and a
// sleep/wake costs about as much. Longer spins only steal the processor from
// OpenBLAS's threads and from other programs.
constexpr int kSpinRounds = 1500;
// Ranges per thread: threads claim ranges as they come free, so one thread
// that the system deschedules delays only a small range, not a whole share.
constexpr int kRangesPerThread = 4;

struct Job {
    const std::function<void(int, int)>* body = nullptr;
    int count = 0;
    int chunks = 0;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    void runChunks() {
        for (;;) {
            const int c = next.fetch_add(1, std::memory_order_relaxed);
            if (c >= chunks)
                return;
            const long long begin = static_cast<long long>(count) * c / chunks;
            const long long end = static_cast<long long>(count) * (c + 1) / chunks;
            (*body)(static_cast<int>(begin), static_cast<int>(end));
            if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks)
                done.notify_all();
        }
    }
};

class Pool {
public:
    explicit Pool(int threads) : threads_(threads) {
        for (int i = 1; i < threads; ++i)
            workers_.emplace_back([this] { work(); });
    }
    ~Pool() {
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

    void run(int count, const std::function<void(int, int)>& body) {
        if (count <= 0)
            return;
        const int chunks = std::min(count, threads_ * kRangesPerThread);
        if (chunks == 1 || threads_ == 1) {
            body(0, count);
            return;
        }
        auto job = std::make_shared<Job>();
        job->body = &body;
        job->count = count;
        job->chunks = chunks;
        {
            std::lock_guard lock(mutex_);
            for (int i = 1; i < std::min(chunks, threads_); ++i)
                queue_.push_back(job);
            pending_.fetch_add(1, std::memory_order_release);
        }
        wake_.notify_all();
        job->runChunks();
        for (int spin = 0; job->done.load(std::memory_order_acquire) < chunks; ++spin) {
            if (spin < kSpinRounds) {
                TALVORO_PAUSE();
            } else {
                const int seen = job->done.load(std::memory_order_acquire);
                if (seen < chunks)
                    job->done.wait(seen, std::memory_order_acquire);
            }
        }
    }

private:
    void work() {
        unsigned seen = 0;
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex_);
                if (stopping_)
                    return;
                if (!queue_.empty()) {
                    job = std::move(queue_.front());
                    queue_.pop_front();
                }
                seen = pending_.load(std::memory_order_acquire);
            }
            if (job) {
                job->runChunks();
                continue;
            }
            // Nothing queued: spin on the generation counter, then sleep.
            bool woke = false;
            for (int spin = 0; spin < kSpinRounds; ++spin) {
                if (pending_.load(std::memory_order_acquire) != seen) { woke = true; break; }
                TALVORO_PAUSE();
            }
            if (!woke) {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            }
        }
    }

    const int threads_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::atomic<unsigned> pending_{0};
    bool stopping_ = false;
};

std::mutex poolMutex;
std::shared_ptr<Pool> pool;   // the process's compute threads (see header)

int defaultThreads() {
    return std::max(1u, std::thread::hardware_concurrency());
}

std::shared_ptr<Pool> currentPool() {
    std::lock_guard lock(poolMutex);
    if (!pool) {
        pool = std::make_shared<Pool>(defaultThreads());
        openblas_set_num_threads(1);
    }
    return pool;
}

} // namespace

void setComputeThreads(int threads) {
    threads = threads > 0 ? threads : defaultThreads();
    std::shared_ptr<Pool> old;
    {
        std::lock_guard lock(poolMutex);
        if (pool && pool->threads() == threads)
            return;
        old = std::move(pool);
        pool = std::make_shared<Pool>(threads);
        openblas_set_num_threads(1);
    }
    // old joins its workers here, outside the lock, once its last user is done.
}

int computeThreads() {
    return currentPool()->threads();
}

void parallelFor(int count, const std::function<void(int, int)>& body) {
    // Holding the pool for the call keeps it alive across a concurrent
    // setComputeThreads.
    currentPool()->run(count, body);
}

} // namespace talvoro::whisper
