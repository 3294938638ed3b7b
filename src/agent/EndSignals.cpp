#include "agent/EndSignals.h"

#include "core/ThreadStart.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <memory>
#include <unistd.h>

namespace talvoro::EndSignals {

namespace {

// The write end of the pipe that carries a caught signal to the thread that
// acts on it (nothing else is safe inside a signal handler).
int signalWriteEnd = -1;

extern "C" void forwardSignal(int signal)
{
    const char byte = static_cast<char>(signal);
    const int saved = errno;
    [[maybe_unused]] auto written = ::write(signalWriteEnd, &byte, 1);
    errno = saved;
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

void endOnSignal(AgentContext& context, int readEnd)
{
    char byte = 0;
    while (::read(readEnd, &byte, 1) < 0 && errno == EINTR) {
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

void install(AgentContext& context)
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    const int readEnd = ends[0];
    if (startDetached([&context, readEnd] { endOnSignal(context, readEnd); })) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    signalWriteEnd = ends[1];
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

} // namespace talvoro::EndSignals
