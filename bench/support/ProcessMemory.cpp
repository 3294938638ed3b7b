/*
 * Reads this process's memory counters from Linux /proc files and converts byte counts to
 * mebibytes for reports.
 */
#include "ProcessMemory.h"

#include <fstream>
#include <string>

namespace talvoro::bench {

std::size_t statusBytes(const char* field) {
    std::ifstream in("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) return std::stoull(line.substr(prefix.size())) * 1024;
    return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double mb(std::size_t bytes) { return double(bytes) / (1024.0 * 1024.0); }

} // namespace talvoro::bench
