#pragma once
// Starting a thread that the system may refuse: a limit on the user's
// processes or tasks, or no memory for its stack. std::thread then throws
// std::system_error. Here a detached start either reports the refusal as a
// typed error or, for work that must be done all the same, runs it on the
// caller.
//
// Every detached thread of the programs starts here, and is counted from its
// start until its work, with all the work holds, is gone: the end of the
// process asks (see ProcessEnd.h), since nothing else waits for such a thread.
#include "core/ResourceRefusedError.h"

#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace talvoro {

// Starts one thread running the function given; throws std::system_error
// when the system refuses the thread, as std::thread does. Pools take one, so
// tests can refuse threads where the system (for root) would not.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// The starter used where none is given: a plain std::thread.
inline std::thread plainThread(std::function<void()> work) { return std::thread(std::move(work)); }

// Detached threads started below whose work has not ended yet.
int detachedThreadsRunning() noexcept;

namespace detail {
void countDetachedStart() noexcept;
void countDetachedEnd() noexcept;

// Starts `work` on a detached thread, counted from now until the work, with
// all it holds, is destroyed on that thread. Throws std::system_error, and
// counts nothing, when the system refuses the thread.
template <class Work>
void startCounted(Work work) {
    countDetachedStart();
    try {
        std::thread([held = std::move(work)]() mutable {
            {
                Work running = std::move(held);
                running();
            }
            countDetachedEnd();
        }).detach();
    } catch (...) {
        countDetachedEnd();
        throw;
    }
}
} // namespace detail

// Starts `work` on a detached thread of its own. When the system refuses the
// thread, the work is not run and the refusal is returned, for the caller to
// report.
template <class Work>
std::optional<ResourceRefusedError> startDetached(Work work) {
    try {
        detail::startCounted(std::move(work));
        return std::nullopt;
    } catch (const std::system_error& refusal) {
        return ResourceRefusedError::thread(refusal);
    }
}

// Runs `work` on a detached thread of its own or, when the system refuses
// one, on the calling thread before returning: the work is done either way,
// only not beside the caller.
template <class Work>
void runDetachedOrHere(Work work) {
    // Shared, so the work is still the caller's when no thread took it.
    auto shared = std::make_shared<Work>(std::move(work));
    try {
        detail::startCounted([shared] { (*shared)(); });
        return;
    } catch (const std::system_error&) {
    }
    (*shared)();
}

} // namespace talvoro
