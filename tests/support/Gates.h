#pragma once
// Named gates that a test's worker threads wait at until the test opens
// them, so a test can hold work at a known point and look at the state there.
// The test can also wait until a thread has reached a gate. Every wait is
// bounded: a test that never opens a gate, or whose thread never comes,
// fails on its own checks instead of hanging.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

namespace talvoro::test {

class Gates {
public:
    static constexpr std::chrono::seconds defaultBound{60};

    // Marks the gate reached and waits until it is open. Returns false when
    // the bound passed first.
    bool wait(const std::string& name, std::chrono::milliseconds bound = defaultBound);
    // Lets every thread at the gate through, and every later one.
    void open(const std::string& name);
    bool reached(const std::string& name) const;
    // For tests that may block their own thread; a test whose thread runs an
    // event loop polls reached() instead.
    bool waitUntilReached(const std::string& name, std::chrono::milliseconds bound = defaultBound) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::set<std::string> open_;
    std::set<std::string> reached_;
};

} // namespace talvoro::test
