/*
 * Exits normally unless detached threads run; then flushes stdio streams and calls _exit instead.
 */
#include "core/ProcessEnd.h"

#include "core/ThreadStart.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace talvoro {

void endProcess(int status) {
    if (detachedThreadsRunning() == 0) std::exit(status);
    std::fflush(nullptr);
    ::_exit(status);
}

} // namespace talvoro
