#include "agent/EndSignals.h"

#include "core/ThreadStart.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <pthread.h>

namespace talvoro::EndSignals {

namespace {

sigset_t endSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signal);
    return set;
}

void stopRecording(AgentContext& context)
{
    // Taken for good: a start or stop under way ends first, and no tool
    // starts another before the process ends.
    context.uninterruptibleWork.lock();
    try {
        if (context.recorder.hasOwnRecording()) context.recorder.stop();
    } catch (...) {
        // What could be closed is closed; the files on disk are what stays.
    }
}

void endOnSignal(AgentContext& context)
{
    const sigset_t set = endSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    const auto refused = startDetached([&context, done] {
        stopRecording(context);
        done->set_value();
    });
    if (refused)
        stopRecording(context);
    else
        finished.wait_for(stopTimeout);
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace

void holdBack()
{
    const sigset_t set = endSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void install(AgentContext& context)
{
    if (!startDetached([&context] { endOnSignal(context); })) return;
    // No thread to take them: the signals end the process as they would
    // have (the main thread lets them through again).
    const sigset_t set = endSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace talvoro::EndSignals
