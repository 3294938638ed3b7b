#pragma once
// SIGTERM, SIGINT and SIGHUP (the client or the session ending the agent):
// a recording this process runs is stopped as stop_recording stops it, within
// a bounded wait, so both tracks are whole, the manifest names them and the
// shared state is free; then the process ends at once with status 0, as at
// the end of its input. A start or stop under way is finished first, and no
// recorder work begins after the signal.
#include "agent/AgentContext.h"

#include <chrono>

namespace talvoro::EndSignals {

// How long the stop may take before the process ends all the same.
inline constexpr std::chrono::milliseconds stopTimeout{8000};

// Holds the signals back from every thread started after it: called first
// in main, so that they reach only the thread `install` starts (a handler
// would run in whichever thread the system picks, where little is safe).
void holdBack();
// Starts the thread that waits for the signals and acts on them; `context`
// lives until the process ends. Where the system refuses the thread, the
// signals keep their default action.
void install(AgentContext& context);

} // namespace talvoro::EndSignals
