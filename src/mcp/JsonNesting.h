#pragma once
// How deeply a JSON text nests, measured on the raw bytes before anything is
// parsed: a value nested a hundred thousand levels deep parses fine but
// overflows the stack the first time it is copied or compared, so such a
// text is refused before it becomes a value at all.
#include <cstddef>
#include <string_view>

namespace talvoro::mcp {

// Protocol messages nest a handful of levels; tool arguments a few more.
inline constexpr std::size_t maxJsonNesting = 128;

// True when no array or object in `text` is nested more than `limit` levels
// deep. Brackets inside strings do not count; the text need not be valid.
bool nestsAtMost(std::string_view text, std::size_t limit = maxJsonNesting);

} // namespace talvoro::mcp
