#pragma once
// Bounds on the texts that people see. Titles, speaker names and file names
// come from files anyone can write; a text of megabytes must not reach a
// text measurer, an elider or a tool reply whole.
#include <cstddef>
#include <string>
#include <string_view>

namespace talvoro::DisplayText {

// The longest title a user or a client may give a recording, and the length
// to which stored titles and names are cut for showing them (characters,
// that is Unicode code points).
inline constexpr std::size_t titleLimit = 500;

// Characters in a UTF-8 text, counting no further than `stopAfter` (so a
// huge text costs no more than a short one). Bytes that are not UTF-8 count
// one each.
std::size_t characterCount(std::string_view utf8, std::size_t stopAfter);

// True when the text holds at most `limit` characters.
inline bool fits(std::string_view utf8, std::size_t limit = titleLimit)
{
    return characterCount(utf8, limit + 1) <= limit;
}

// The text unchanged when it fits; otherwise its first `limit` - 1
// characters followed by "…", so the result holds `limit` characters. Never
// splits a character's bytes.
std::string cut(std::string_view utf8, std::size_t limit = titleLimit);

} // namespace talvoro::DisplayText
