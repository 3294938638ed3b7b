#pragma once
// The byte-level alphabet of GPT-2 style BPE vocabularies: each of the 256
// byte values is shown as one printable Unicode character, so vocabulary
// entries are strings of those characters.
#include <string>
#include <string_view>

namespace talvoro::whisper {

// The bytes a vocabulary entry stands for. A character outside the alphabet
// (never in a well-formed vocabulary) is kept as its own UTF-8 bytes.
std::string byteLevelToBytes(std::string_view entry);

// The vocabulary form of raw bytes (used by test generators and checks).
std::string bytesToByteLevel(std::string_view bytes);

} // namespace talvoro::whisper
