/*
 * Reads the VmSize line of /proc/self/status and turns its kB figure into bytes, or returns 0 when
 * that line is missing.
 */
#include "AddressSpace.h"

#include <fstream>
#include <string>

namespace talvoro::test {

std::size_t addressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
    return 0;
}

} // namespace talvoro::test
