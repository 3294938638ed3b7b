#pragma once
// Whether a process named in the shared recording state still runs, and what
// it is, so a recycled process id can be told apart from the recorder that
// wrote the state.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace talvoro {

// kill(pid, 0): alive unless the system says there is no such process (a
// process of another user counts as alive). pid <= 0 is never alive.
bool isProcessAlive(std::int32_t pid);

// The file name of the process's executable (/proc/<pid>/exe), with the
// " (deleted)" mark of a replaced executable removed; nothing when unknown.
std::optional<std::string> processExecutableName(std::int32_t pid);

// When the process started, in clock ticks since boot (field 22 of
// /proc/<pid>/stat): with the pid it names one process for good, as a pid
// alone is reused. Nothing when unknown.
std::optional<std::uint64_t> processStartTicks(std::int32_t pid);

// When the process started (from /proc/<pid>/stat and the boot time), or
// nothing when unknown.
std::optional<std::chrono::system_clock::time_point> processStartTime(std::int32_t pid);

} // namespace talvoro
