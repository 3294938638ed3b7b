/*
 * All gates share one mutex and one condition variable. wait and open both notify every waiter,
 * and each waiter rechecks its own predicate, so one variable serves threads waiting for an open
 * and tests waiting for a thread to arrive.
 */
#include "Gates.h"

namespace talvoro::test {

bool Gates::wait(const std::string& name, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    // Recorded and announced before blocking, so a test in waitUntilReached wakes even though this
    // thread stays held at the gate.
    reached_.insert(name);
    changed_.notify_all();
    return changed_.wait_for(lock, bound, [&] { return open_.contains(name); });
}

void Gates::open(const std::string& name) {
    std::lock_guard lock(mutex_);
    open_.insert(name);
    changed_.notify_all();
}

bool Gates::reached(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return reached_.contains(name);
}

bool Gates::waitUntilReached(const std::string& name, std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return reached_.contains(name); });
}

} // namespace talvoro::test
