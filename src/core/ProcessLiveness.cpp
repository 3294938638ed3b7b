/*
 * Answers questions about another process from kill() and /proc, giving false or nothing instead
 * of throwing on pid <= 0, a missing file or an unreadable field. processStartTime builds on
 * processStartTicks, turning ticks since boot into a wall-clock time with the btime line of
 * /proc/stat and the clock-tick rate.
 */
#include "core/ProcessLiveness.h"

#include "core/AtomicFile.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace talvoro {

bool isProcessAlive(std::int32_t pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) == 0) return true;
    // EPERM means the process exists but belongs to someone else, so only ESRCH means it is gone.
    return errno != ESRCH;
}

std::optional<std::string> processExecutableName(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    std::error_code error;
    // The error_code form does not throw: a process that is gone or cannot be read gives nothing.
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error) return std::nullopt;
    std::string path = target.string();
    const std::string deleted = " (deleted)";
    // The path must be strictly longer than the mark, so a path that is only the mark is left as
    // it is.
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.erase(path.size() - deleted.size());
    std::string name = std::filesystem::path(path).filename().string();
    if (name.empty()) return std::nullopt;
    return name;
}

std::optional<std::uint64_t> processStartTicks(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    auto stat = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    // The command name (field 2) may hold spaces and parentheses; the fields
    // after the last ')' are plain numbers. Start time is field 22.
    auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(close + 1));
    std::string field;
    // The first field after ')' is field 3, so the count starts there and stops at 22.
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field)) return std::nullopt;
        if (index == 22) {
            try {
                return std::stoull(field);
            } catch (...) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::chrono::system_clock::time_point> processStartTime(std::int32_t pid) {
    const auto startTicks = processStartTicks(pid);
    auto machine = readWholeFile("/proc/stat");
    if (!startTicks || !machine) return std::nullopt;

    std::istringstream lines(*machine);
    std::string line;
    long long bootTime = -1;
    while (std::getline(lines, line)) {
        // This is a prefix test: the value follows the six characters of "btime ".
        if (line.rfind("btime ", 0) == 0) {
            try {
                bootTime = std::stoll(line.substr(6));
            } catch (...) {
                return std::nullopt;
            }
            break;
        }
    }
    long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (bootTime < 0 || ticksPerSecond <= 0) return std::nullopt;

    using namespace std::chrono;
    // For example, 12345 ticks at 100 per second are 123.45 s, added to the boot time in seconds
    // since the epoch.
    auto sinceBoot = duration_cast<system_clock::duration>(
        duration<double>(static_cast<double>(*startTicks) / static_cast<double>(ticksPerSecond)));
    return system_clock::time_point(seconds(bootTime)) + sinceBoot;
}

} // namespace talvoro
