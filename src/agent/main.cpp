// TalvoroAgent: serves the Model Context Protocol on stdin/stdout until the
// client closes its end, then exits with status 0; SIGTERM, SIGINT and
// SIGHUP end it with status 0 too, once a recording it runs is stopped. No
// arguments, no log.
#include "agent/AgentContext.h"
#include "agent/EndSignals.h"
#include "agent/ProtocolOutput.h"
#include "agent/ToolTable.h"
#include "core/MemoryReserve.h"
#include "core/Paths.h"
#include "core/TalvoroStore.h"
#include "mcp/Server.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {
constexpr std::chrono::milliseconds callGraceOnExit{2000};
} // namespace

int main() {
    using namespace talvoro;
    EndSignals::holdBack();
    Paths::dropIgnoredBaseDirectories();
    MemoryReserve::install();

    // A client that goes away mid-reply ends the write, not the process.
    std::signal(SIGPIPE, SIG_IGN);

    const int protocolFd = ProtocolOutput::reserve();
    if (protocolFd < 0) {
        std::fprintf(stderr, "TalvoroAgent: cannot use standard output: %s\n", std::strerror(errno));
        return 1;
    }

    // What a killed write of either program left behind, before any new work.
    TalvoroStore::removeAbandonedFiles();

    AgentContext context;
    EndSignals::install(context);
    mcp::Server server({"talvoro", "1.0.0"});
    server.setToolsListHandler([] { return ToolTable::definitions(); });
    server.setToolsCallHandler([&context](const std::string& name, const nlohmann::json& arguments, std::stop_token stop) {
        auto result = ToolTable::call(context, name, arguments, stop);
        // A call that ran out of memory may have used the unwinding's room.
        MemoryReserve::replenish();
        return result;
    });
    server.serve(STDIN_FILENO, protocolFd);

    // Input ended and running calls were asked to stop. Quick calls still
    // answer (a client may close its end right after its last request); a
    // call that does not end soon is cut off rather than keeping the process
    // alive, except a recorder start or stop, which always finishes. A
    // recording this process started stays recorded in the shared state.
    server.waitForRunningCalls(callGraceOnExit);
    std::lock_guard finishRecorderWork(context.uninterruptibleWork);
    // At once, without the static destructors: a call cut off and a
    // recording left running still work on threads of their own (the sound
    // server's among them), which nothing here waits for.
    std::fflush(nullptr);
    std::_Exit(0);
}
