#pragma once
// Writes one message per line to a file descriptor. Calls from many threads
// are serialised, and each line is written whole, so replies never interleave.
#include <mutex>
#include <string_view>

namespace talvoro::mcp {

class MessageWriter {
public:
    explicit MessageWriter(int fd) : fd_(fd) {}

    // Writes the text and a newline. Returns false once the peer is gone
    // (later writes are dropped: a reply nobody reads is no error).
    bool writeLine(std::string_view line);

private:
    int fd_;
    std::mutex mutex_;
    bool broken_ = false;
};

} // namespace talvoro::mcp
