/*
 * Splits the bytes of a descriptor into lines. next() looks for a newline in the buffer, searching
 * only the bytes after scanned_, and calls fill() for one more read when none is there. ended_
 * makes end of input or a read error final, so later calls use only what is still buffered.
 */
#include "mcp/LineReader.h"

#include <cerrno>
#include <unistd.h>

namespace talvoro::mcp {

namespace {

// Spaces, tabs and CRs only; an empty string also counts as blank.
bool isBlank(const std::string& s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r') return false;
    return true;
}

} // namespace

bool LineReader::fill() {
    char chunk[65536];
    for (;;) {
        // Each successful read appends at most 64 KiB to buffer_ and returns at once, without
        // waiting for a full chunk.
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        ended_ = true;
        return false;
    }
}

std::optional<LineReader::Line> LineReader::next() {
    bool discarding = false; // inside an oversized line, waiting for its end
    for (;;) {
        // Searching from scanned_ means each byte is examined once, however many reads a line
        // spans.
        const std::size_t newline = buffer_.find('\n', scanned_);
        if (newline != std::string::npos) {
            Line line;
            if (discarding) {
                line.oversized = true;
            } else {
                line.text.assign(buffer_, 0, newline);
                if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
            }
            buffer_.erase(0, newline + 1);
            scanned_ = 0;
            // A blank line is dropped and the search starts again on the bytes that followed it.
            if (!line.oversized && isBlank(line.text)) continue;
            return line;
        }
        scanned_ = buffer_.size();
        // From here the bytes are dropped until the next newline. Only that line comes back
        // oversized; the bytes after its newline are kept.
        if (buffer_.size() > maxLineBytes) {
            discarding = true;
            buffer_.clear();
            scanned_ = 0;
        }
        if (ended_ || !fill()) {
            if (discarding) return Line{{}, true};
            if (buffer_.empty()) return std::nullopt;
            Line line{std::move(buffer_), false};
            buffer_.clear();
            scanned_ = 0;
            if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
            // A trailing line of only blanks counts as end of input.
            if (isBlank(line.text)) return std::nullopt;
            return line;
        }
    }
}

} // namespace talvoro::mcp
