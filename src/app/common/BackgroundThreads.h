#pragma once
// Threads for the application's background work (listing and measuring
// recordings, copies, the recorder's operations), in place of Qt's thread
// pool. When the system refuses a thread (a limit on the user's processes or
// tasks), Qt's pool drops the task: the work never runs and waiting for the
// pool never ends. Here a task that gets no new thread waits for one of the
// threads already running or, when none is, runs on the caller before
// start() returns: slower, but done.
// Threads start as work comes, up to the maximum, and end after half a
// minute without work. Any thread may call start(); tasks start in the order
// given (with one thread, they also run in that order).
#include "core/ThreadStart.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace talvoro {

class BackgroundThreads {
public:
    // `start` starts each thread (a plain std::thread by default; tests
    // refuse some).
    explicit BackgroundThreads(int maxThreads, ThreadStarter start = {});
    // Runs what is queued to its end, then joins the threads.
    ~BackgroundThreads();
    BackgroundThreads(const BackgroundThreads&) = delete;
    BackgroundThreads& operator=(const BackgroundThreads&) = delete;

    // The application's, with a thread per processor.
    static BackgroundThreads& shared();

    void start(std::function<void()> work);
    // Returns once nothing is queued or running.
    void waitForDone();

private:
    void work();
    void joinEnded(std::unique_lock<std::mutex>& lock);

    const int maxThreads_;
    const ThreadStarter start_;
    std::mutex mutex_;
    std::condition_variable wake_;   // a task came, or the end
    std::condition_variable idle_;   // the last task ended
    std::deque<std::function<void()>> queue_;
    std::map<std::thread::id, std::thread> threads_;
    std::vector<std::thread::id> ended_;   // threads that left for want of work, to be joined
    int waiting_ = 0;                      // threads waiting for work
    int tasksRunning_ = 0;                      // tasks being run
    bool stopping_ = false;
};

} // namespace talvoro
