// Prints how many threads this process has as main begins: a program that
// uses the engine should start with its main thread alone, whatever the
// libraries it loads start of their own.
#include "compute/ThreadPool.h"

#include <cstdio>
#include <filesystem>

int main() {
    std::size_t threads = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++threads;
    std::printf("%zu\n", threads);
    // Links the engine's compute threads (and what they set up at start)
    // without starting them.
    auto* volatile linked = &talvoro::compute::ThreadPool::shared;
    (void)linked;
    return 0;
}
