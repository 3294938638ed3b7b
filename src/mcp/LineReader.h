#pragma once
// Reads newline-delimited messages from a file descriptor. A trailing CR is
// stripped (clients on other systems send CRLF); blank lines are skipped; a
// last line without a newline before end of input still counts.
#include <cstddef>
#include <optional>
#include <string>

namespace talvoro::mcp {

class LineReader {
public:
    // Lines longer than this are not buffered whole: they come back as
    // oversized (their content dropped) so one runaway line cannot exhaust memory.
    static constexpr std::size_t maxLineBytes = 64u * 1024u * 1024u;

    struct Line {
        std::string text;
        bool oversized = false;
    };

    explicit LineReader(int fd) : fd_(fd) {}

    // The next non-blank line, or nothing at end of input (or a read error).
    // Blocks; call from one thread only.
    std::optional<Line> next();

private:
    bool fill();

    int fd_;
    std::string buffer_;
    std::size_t scanned_ = 0;
    bool ended_ = false;
};

} // namespace talvoro::mcp
