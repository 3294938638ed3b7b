// The compute threads shared by concurrent callers (two tracks transcribed at
// once, speaker embeddings beside them): every index is run exactly once per
// call, and however many callers run regions at the same time, no more
// threads compute at once than were set.
#include "whisper/ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace talvoro::whisper::test {
namespace {

class ComputeThreads : public ::testing::Test {
protected:
    void TearDown() override { setComputeThreads(0); }

    // Each caller runs `regions` regions of `count` indices at once with the
    // others; work(begin, end) runs inside every range. Checks that every
    // index of every region ran exactly once.
    static void runCallers(int callers, int regions, int count, const std::function<void(int, int)>& work) {
        std::vector<std::vector<int>> seen(callers, std::vector<int>(count, 0));
        std::vector<std::thread> threads;
        for (int caller = 0; caller < callers; ++caller)
            threads.emplace_back([&, caller] {
                for (int region = 0; region < regions; ++region)
                    parallelFor(count, [&](int begin, int end) {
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
        setComputeThreads(threads);
        std::atomic<int> active{0}, most{0};
        runCallers(2, 200, 64, [&](int, int) {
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
    setComputeThreads(2);
    runCallers(4, 100, 16, [](int, int) {});
}

} // namespace
} // namespace talvoro::whisper::test
