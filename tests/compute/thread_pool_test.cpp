// The compute threads shared by concurrent callers (two tracks transcribed at
// once, speaker embeddings beside them): every index is run exactly once per
// call, and however many callers run regions at the same time, no more
// threads compute at once than were set.
#include "compute/ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace talvoro::compute::test {
namespace {

// The BLAS library the engine links may start threads of its own as it
// loads (Debian's default build does, and they spin); a program must begin
// with its main thread alone.
TEST(ProgramStart, NoThreadsButTheMainOne) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer starts a thread of its own in every program";
#endif
    std::unique_ptr<FILE, int (*)(FILE*)> probe(::popen(TALVORO_THREADS_AT_START, "r"), ::pclose);
    ASSERT_TRUE(probe) << "cannot run " << TALVORO_THREADS_AT_START;
    char line[32] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, probe.get()));
    EXPECT_STREQ(line, "1\n");
}

class ComputeThreads : public ::testing::Test {
protected:
    // Each caller runs `regions` regions of `count` indices at once with the
    // others; work(begin, end) runs inside every range. Checks that every
    // index of every region ran exactly once.
    static void runCallers(const ThreadPool& pool, int callers, int regions, int count,
                           const std::function<void(int, int)>& work) {
        std::vector<std::vector<int>> seen(callers, std::vector<int>(count, 0));
        std::vector<std::thread> threads;
        for (int caller = 0; caller < callers; ++caller)
            threads.emplace_back([&, caller] {
                for (int region = 0; region < regions; ++region)
                    pool.parallelFor(count, [&](int begin, int end) {
                        work(begin, end);
                        for (int i = begin; i < end; ++i)
                            ++seen[caller][i];
                    });
            });
        for (auto& t : threads)
            t.join();
        for (const auto& counts : seen)
            EXPECT_TRUE(std::all_of(counts.begin(), counts.end(), [&](int n) { return n == regions; }));
    }
};

TEST_F(ComputeThreads, ConcurrentCallersNeverRunMoreThreadsThanWereSet) {
    for (int threads : {2, 4}) {
        const ThreadPool pool(threads);
        std::atomic<int> active{0}, most{0};
        runCallers(pool, 2, 200, 64, [&](int, int) {
            const int now = active.fetch_add(1) + 1;
            int previous = most.load();
            while (now > previous && !most.compare_exchange_weak(previous, now)) {
            }
            // Long enough for the other caller's ranges to overlap.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
            while (std::chrono::steady_clock::now() < until) {
            }
            active.fetch_sub(1);
        });
        EXPECT_LE(most.load(), threads) << threads << " threads";
        EXPECT_GE(most.load(), 2) << "the callers never overlapped; the bound was not exercised";
    }
}

// More callers than threads: each still computes its own regions (none waits
// for a place that no worker holds).
TEST_F(ComputeThreads, MoreCallersThanThreadsAllFinish) {
    const ThreadPool pool(2);
    runCallers(pool, 4, 100, 16, [](int, int) {});
}

// A chain of phases (a decoded token's steps): every index of every phase
// runs once, each phase sees every write of the one before it, empty phases
// are passed over, and callers running chains at once stay within the
// threads.
TEST_F(ComputeThreads, PhasesRunInOrderOnceEach) {
    const std::vector<int> counts = {1, 7, 64, 0, 1000, 3, 1, 250};
    for (int threads : {1, 3, 8}) {
        const ThreadPool pool(threads);
        std::atomic<int> active{0}, most{0};
        auto runChain = [&](int rounds) {
            for (int round = 0; round < rounds; ++round) {
                std::vector<int> finished(counts.size(), 0);   // indices done per phase, plain ints
                std::vector<std::atomic<int>> ran(counts.size());
                std::atomic<bool> orderBroken{false};
                std::vector<Phase> phases;
                for (std::size_t p = 0; p < counts.size(); ++p)
                    phases.push_back({counts[p], std::max(1, counts[p] / 5), [&, p](int begin, int end) {
                                          const int now = active.fetch_add(1) + 1;
                                          int previous = most.load();
                                          while (now > previous && !most.compare_exchange_weak(previous, now)) {
                                          }
                                          if (p > 0 && finished[p - 1] != counts[p - 1])
                                              orderBroken = true;
                                          if (ran[p].fetch_add(end - begin) + (end - begin) == counts[p])
                                              finished[p] = counts[p];   // read by the next phase only
                                          active.fetch_sub(1);
                                      }});
                pool.parallelPhases(phases);
                EXPECT_FALSE(orderBroken.load()) << threads << " threads";
                for (std::size_t p = 0; p < counts.size(); ++p)
                    EXPECT_EQ(ran[p].load(), counts[p]) << "phase " << p << ", " << threads << " threads";
            }
        };
        std::thread other(runChain, 50);
        runChain(50);
        other.join();
        // Each of the two callers always computes on its own thread.
        EXPECT_LE(most.load(), std::max(threads, 2)) << threads << " threads";
    }
}

// The system refuses threads (a limit on the user's processes): the pool
// runs on the workers that did start and the callers, down to the caller
// alone, and ends without waiting for workers that never were.
TEST_F(ComputeThreads, RunsOnTheThreadsTheSystemGranted) {
    for (int granted : {0, 1, 3}) {
        int started = 0;
        const ThreadStarter refuseAfterGranted = [&](std::function<void()> work) {
            if (started == granted)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            ++started;
            return std::thread(std::move(work));
        };
        {
            const ThreadPool pool(8, refuseAfterGranted);
            EXPECT_EQ(pool.threads(), granted + 1) << granted << " granted";
            runCallers(pool, 2, 20, 100, [](int, int) {});
            std::vector<std::atomic<int>> ran(3);
            const std::vector<Phase> phases = {{10, 5, [&](int b, int e) { ran[0] += e - b; }},
                                               {20, 4, [&](int b, int e) { ran[1] += e - b; }},
                                               {30, 6, [&](int b, int e) { ran[2] += e - b; }}};
            pool.parallelPhases(phases);
            EXPECT_EQ(ran[0].load() + ran[1].load() + ran[2].load(), 60) << granted << " granted";
        }
        EXPECT_EQ(started, granted);
    }
}

// A body that fails on a worker (memory refused while it computes) fails the
// caller's region with that exception, in place of ending the process; the
// pool is whole afterwards.
TEST_F(ComputeThreads, ABodyThatThrowsFailsItsRegionOnTheCaller) {
    const ThreadPool pool(4);
    const auto refused = [](int begin, int end) {
        if (begin <= 37 && 37 < end)
            throw std::bad_alloc();
    };
    for (int round = 0; round < 20; ++round) {
        EXPECT_THROW(pool.parallelFor(1000, refused), std::bad_alloc);
        const std::vector<Phase> phases = {{40, 8, [](int, int) {}}, {40, 8, refused}, {40, 8, [](int, int) {}}};
        EXPECT_THROW(pool.parallelPhases(phases), std::bad_alloc);
        std::atomic<int> ran{0};
        pool.parallelFor(1000, [&](int begin, int end) { ran += end - begin; });
        EXPECT_EQ(ran.load(), 1000);
    }
}

} // namespace
} // namespace talvoro::compute::test
