// The compute threads shared by concurrent callers (two tracks transcribed at
// once, speaker embeddings beside them): every index is run exactly once per
// call, and however many callers run regions at the same time, no more
// threads compute at once than were set.
#include "whisper/ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace talvoro::whisper::test {
namespace {

class ComputeThreads : public ::testing::Test {
protected:
    void TearDown() override { setComputeThreads(0); }
};

TEST_F(ComputeThreads, ConcurrentCallersNeverRunMoreThreadsThanWereSet) {
    for (int threads : {2, 4}) {
        setComputeThreads(threads);
        std::atomic<int> active{0}, most{0};
        constexpr int kCallers = 2, kRegions = 200, kCount = 64;
        std::vector<std::vector<int>> seen(kCallers, std::vector<int>(kCount, 0));
        std::vector<std::thread> callers;
        for (int caller = 0; caller < kCallers; ++caller)
            callers.emplace_back([&, caller] {
                for (int region = 0; region < kRegions; ++region)
                    parallelFor(kCount, [&](int begin, int end) {
                        const int now = active.fetch_add(1) + 1;
                        int previous = most.load();
                        while (now > previous && !most.compare_exchange_weak(previous, now)) {
                        }
                        // Long enough for the other caller's ranges to overlap.
                        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
                        while (std::chrono::steady_clock::now() < until) {
                        }
                        for (int i = begin; i < end; ++i)
                            ++seen[caller][i];
                        active.fetch_sub(1);
                    });
            });
        for (auto& t : callers)
            t.join();
        EXPECT_LE(most.load(), threads) << threads << " threads";
        EXPECT_GE(most.load(), 2) << "the callers never overlapped; the bound was not exercised";
        for (const auto& counts : seen)
            EXPECT_TRUE(std::all_of(counts.begin(), counts.end(), [](int n) { return n == kRegions; }));
    }
}

// More callers than threads: each still computes its own regions (none waits
// for a place that no worker holds), and every index runs once per call.
TEST_F(ComputeThreads, MoreCallersThanThreadsAllFinish) {
    setComputeThreads(2);
    constexpr int kCallers = 4, kRegions = 100, kCount = 16;
    std::vector<std::vector<int>> seen(kCallers, std::vector<int>(kCount, 0));
    std::vector<std::thread> callers;
    for (int caller = 0; caller < kCallers; ++caller)
        callers.emplace_back([&, caller] {
            for (int region = 0; region < kRegions; ++region)
                parallelFor(kCount, [&](int begin, int end) {
                    for (int i = begin; i < end; ++i)
                        ++seen[caller][i];
                });
        });
    for (auto& t : callers)
        t.join();
    for (const auto& counts : seen)
        EXPECT_TRUE(std::all_of(counts.begin(), counts.end(), [](int n) { return n == kRegions; }));
}

} // namespace
} // namespace talvoro::whisper::test
