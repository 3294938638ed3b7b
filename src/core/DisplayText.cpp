#include "core/DisplayText.h"

namespace talvoro::DisplayText {

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Byte offset at which the character after the first `count` ones starts,
// or the text's size when it holds no more.
std::size_t offsetAfter(std::string_view utf8, std::size_t count)
{
    std::size_t offset = 0;
    for (std::size_t seen = 0; seen < count && offset < utf8.size(); ++seen) {
        const auto lead = static_cast<unsigned char>(utf8[offset]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        std::size_t next = offset + 1;
        // Only real continuation bytes belong to the character; damage
        // counts byte by byte.
        while (next < utf8.size() && next < offset + length && isContinuation(static_cast<unsigned char>(utf8[next])))
            ++next;
        offset = next;
    }
    return offset;
}

} // namespace

std::size_t characterCount(std::string_view utf8, std::size_t stopAfter)
{
    std::size_t offset = 0, count = 0;
    while (count < stopAfter && offset < utf8.size()) {
        offset = offsetAfter(utf8.substr(offset), 1) + offset;
        ++count;
    }
    return count;
}

std::string cut(std::string_view utf8, std::size_t limit)
{
    if (fits(utf8, limit)) return std::string(utf8);
    if (limit == 0) return {};
    std::string result(utf8.substr(0, offsetAfter(utf8, limit - 1)));
    result += "\u2026";
    return result;
}

std::string singleLine(std::string_view utf8)
{
    const auto byte = [&](std::size_t at) { return at < utf8.size() ? static_cast<unsigned char>(utf8[at]) : 0u; };
    std::string result;
    result.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        // The characters to replace take one byte (C0, DEL), two (C1:
        // C2 80..9F) or three (E2 80 A8/A9) in UTF-8.
        std::size_t length = 0;
        if (byte(i) < 0x80)
            length = breaksLine(byte(i)) ? 1 : 0;
        else if (byte(i) == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F)
            length = 2;
        else if (byte(i) == 0xE2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9))
            length = 3;
        if (length == 0) {
            result += utf8[i++];
        } else {
            result += ' ';
            i += length;
        }
    }
    return result;
}

} // namespace talvoro::DisplayText
