#pragma once
// Text decoded from token bytes may hold byte sequences that are not UTF-8
// (a character cut between segments, or a model that emits garbage).
#include <string>
#include <string_view>

namespace talvoro::whisper {

// Valid UTF-8 with each maximal invalid subpart replaced by U+FFFD.
std::string replaceInvalidUtf8(std::string_view bytes);

} // namespace talvoro::whisper
