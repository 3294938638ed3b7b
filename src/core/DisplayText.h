#pragma once
// Bounds on the texts that people see. Titles, speaker names and file names
// come from files anyone can write; a text of megabytes must not reach a
// text measurer, an elider or a tool reply whole, and a line break typed or
// written into one must not start a line of its own where it is shown.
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

// Characters that break a line or steer a terminal instead of showing: the
// C0 controls (tab and line feed among them), DEL, the C1 controls (U+0085
// NEXT LINE among them) and the Unicode line and paragraph separators.
constexpr bool breaksLine(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// The text with every character for which breaksLine() holds replaced by one
// space, for showing a stored text on one line. The stored text itself is
// never changed; bytes that are not UTF-8 pass unchanged.
std::string singleLine(std::string_view utf8);

// A stored title or name as a line shows it: cut (so a text of megabytes is
// never held whole) and then on one line.
inline std::string shownLine(std::string_view utf8) { return singleLine(cut(utf8)); }

} // namespace talvoro::DisplayText
