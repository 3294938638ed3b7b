#pragma once
// Text equality as people read it: a letter written precomposed equals the
// same letter written as base letter plus combining mark (canonical
// equivalence). Used wherever the core compares texts.
#include <optional>
#include <string>
#include <string_view>

namespace talvoro {

// True when both UTF-8 texts have the same NFC form. Texts that are not valid
// UTF-8 compare byte for byte (no replacement character can make two
// different damaged texts equal).
bool canonicallyEqual(std::string_view a, std::string_view b);

// The NFC form of a valid UTF-8 text; nothing for invalid UTF-8.
std::optional<std::string> nfcNormalized(std::string_view text);

bool isValidUtf8(std::string_view text);

} // namespace talvoro
