#include "agent/ProtocolOutput.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace talvoro::ProtocolOutput {

int reserve() {
    std::fflush(stdout);
    const int privateFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (privateFd < 0) return -1;
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        // No stderr either: send stray output nowhere rather than to the client.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
            ::close(privateFd);
            return -1;
        }
        ::close(null);
    }
    return privateFd;
}

} // namespace talvoro::ProtocolOutput
