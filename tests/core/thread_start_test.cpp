// Detached threads are counted from their start until their work, and what
// the work holds, is gone; the end of the process asks that count, and ends
// at once (stdio flushed, no exit handlers) while one runs.
#include "core/ProcessEnd.h"
#include "core/ThreadStart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace talvoro;

namespace {

// Tells, as it is destroyed, how many detached threads are counted.
struct Held {
    std::promise<int> countAtDestruction;
    ~Held() { countAtDestruction.set_value(detachedThreadsRunning()); }
};

bool countReturnsTo(int count) {
    for (int wait = 0; wait < 1000; ++wait) {
        if (detachedThreadsRunning() == count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct Start {
    const char* name;
    void (*start)(std::function<void()>);
};

void PrintTo(const Start& start, std::ostream* out) { *out << start.name; }

class DetachedStart : public testing::TestWithParam<Start> {};

TEST_P(DetachedStart, countsTheThreadUntilItsWorkAndWhatItHoldsAreGone) {
    const int before = detachedThreadsRunning();
    std::promise<void> release;
    auto held = std::make_shared<Held>();
    auto counted = held->countAtDestruction.get_future();
    GetParam().start([held = std::move(held), go = release.get_future().share()] { go.wait(); });
    EXPECT_EQ(detachedThreadsRunning(), before + 1);
    release.set_value();
    EXPECT_EQ(counted.get(), before + 1);
    EXPECT_TRUE(countReturnsTo(before));
}

INSTANTIATE_TEST_SUITE_P(
    Starts, DetachedStart,
    testing::Values(Start{"startDetached", [](std::function<void()> work) { ASSERT_FALSE(startDetached(std::move(work))); }},
                    Start{"runDetachedOrHere", [](std::function<void()> work) { runDetachedOrHere(std::move(work)); }}),
    [](const testing::TestParamInfo<Start>& info) { return std::string(info.param.name); });

// How a child process that calls endProcess(3) ends: its status, and what
// reached its standard output (a buffered line, then what its exit handlers
// wrote).
struct Ended {
    int status = -1;
    std::string output;
};

Ended endChild(bool workRunning) {
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        std::atexit([] { std::fputs(" exit handlers ran", stdout); });
        if (workRunning) (void)startDetached([] { std::promise<void>().get_future().wait(); });
        std::fputs("buffered", stdout); // held in stdio's buffer: the output is a pipe
        endProcess(3);
    }
    ::close(out[1]);
    Ended ended;
    char buffer[256];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) ended.output.append(buffer, std::size_t(got));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ended;
}

TEST(ProcessEnd, endsNormallyWhenNoDetachedWorkRuns) {
    ASSERT_TRUE(countReturnsTo(0));
    const Ended ended = endChild(false);
    EXPECT_EQ(ended.status, 3);
    EXPECT_EQ(ended.output, "buffered exit handlers ran");
}

TEST(ProcessEnd, leavesTheExitHandlersOutWhileDetachedWorkRuns) {
    ASSERT_TRUE(countReturnsTo(0));
    const Ended ended = endChild(true);
    EXPECT_EQ(ended.status, 3);
    EXPECT_EQ(ended.output, "buffered");
}

} // namespace
