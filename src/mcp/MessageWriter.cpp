/*
 * Adds the newline before taking the lock, then repeats write() until every byte is out, so even a
 * short write never lets another thread's line in between; any failure other than EINTR marks the
 * writer broken for good.
 */
#include "mcp/MessageWriter.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace talvoro::mcp {

bool MessageWriter::writeLine(std::string_view line) {
    std::string bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line);
    bytes.push_back('\n');

    std::lock_guard lock(mutex_);
    if (broken_) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            broken_ = true;
            return false;
        }
    }
    return true;
}

} // namespace talvoro::mcp
