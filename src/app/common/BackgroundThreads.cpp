#include "app/common/BackgroundThreads.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace talvoro {

namespace {

// As long as Qt's pool keeps an idle thread: long enough to serve a burst of
// work, short enough that idle threads do not count against a task limit.
constexpr auto idleExpiry = std::chrono::seconds(30);

} // namespace

BackgroundThreads::BackgroundThreads(int maxThreads, ThreadStarter start)
    : maxThreads_(std::max(1, maxThreads)),
      start_(start ? std::move(start) : ThreadStarter(plainThread))
{
}

BackgroundThreads::~BackgroundThreads()
{
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    // Each thread runs the queue down before it leaves.
    std::map<std::thread::id, std::thread> threads = std::move(threads_);
    lock.unlock();
    for (auto& [id, thread] : threads) thread.join();
    lock.lock();
    joinEnded(lock);
}

BackgroundThreads& BackgroundThreads::shared()
{
    static BackgroundThreads threads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    return threads;
}

void BackgroundThreads::start(std::function<void()> task)
{
    std::unique_lock lock(mutex_);
    joinEnded(lock);
    queue_.push_back(std::move(task));
    if (waiting_ >= static_cast<int>(queue_.size())) {
        wake_.notify_one();
        return;
    }
    // Threads that left for want of work since are not counted.
    const auto liveThreads = threads_.size() - ended_.size();
    if (liveThreads < static_cast<std::size_t>(maxThreads_)) {
        try {
            std::thread thread = start_([this] { work(); });
            const auto id = thread.get_id();
            threads_.emplace(id, std::move(thread));
            return;
        } catch (...) {
            // Refused (std::system_error), or no memory for one.
        }
    }
    if (liveThreads > 0) return; // a running thread takes it once free
    // No thread at all: the caller does the work. Nothing is queued before
    // it, since tasks wait in the queue only while a thread runs.
    std::function<void()> mine = std::move(queue_.back());
    queue_.pop_back();
    ++tasksRunning_;
    lock.unlock();
    mine();
    mine = nullptr;
    lock.lock();
    if (--tasksRunning_ == 0 && queue_.empty()) idle_.notify_all();
}

void BackgroundThreads::waitForDone()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && tasksRunning_ == 0; });
}

void BackgroundThreads::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            std::function<void()> task = std::move(queue_.front());
            queue_.pop_front();
            ++tasksRunning_;
            lock.unlock();
            task();
            task = nullptr; // what it holds goes before the pool is told
            lock.lock();
            if (--tasksRunning_ == 0 && queue_.empty()) idle_.notify_all();
            continue;
        }
        if (stopping_) return;
        ++waiting_;
        const bool woken = wake_.wait_for(lock, idleExpiry, [this] { return !queue_.empty() || stopping_; });
        --waiting_;
        if (!woken) {
            // Half a minute without work: the thread ends, and the next
            // start() joins it.
            ended_.push_back(std::this_thread::get_id());
            return;
        }
    }
}

void BackgroundThreads::joinEnded(std::unique_lock<std::mutex>& lock)
{
    std::vector<std::thread> ended;
    for (const auto id : ended_) {
        if (auto found = threads_.find(id); found != threads_.end()) {
            ended.push_back(std::move(found->second));
            threads_.erase(found);
        }
    }
    ended_.clear();
    if (ended.empty()) return;
    lock.unlock();
    for (auto& thread : ended) thread.join();
    lock.lock();
}

} // namespace talvoro
