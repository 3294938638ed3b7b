#pragma once
// Reads a JSON text into a document, accepting and refusing exactly what
// nlohmann's parser does and giving the same values, but writing each string
// once, straight into its place, sized before it is filled. nlohmann's own
// reader keeps two more copies of a string while it reads it (its token and
// its raw characters, both grown by doubling), which for a title or segment
// of megabytes is most of what the programs hold at that moment.
#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace talvoro::JsonReader {

// The document, or nothing when the text is not exactly one JSON value
// (white space around it and a leading UTF-8 byte order mark are allowed).
std::optional<nlohmann::json> parse(std::string_view text);

} // namespace talvoro::JsonReader
