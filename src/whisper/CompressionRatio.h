#pragma once
#include <string_view>

namespace talvoro::whisper {

// UTF-8 length of a window's text over its zlib-compressed length (default
// level). Repetitive output (a decoder stuck in a loop) compresses well and
// scores high.
float compressionRatio(std::string_view text);

} // namespace talvoro::whisper
