#pragma once
// Decoding side of the byte-level BPE tokenizer: token ids to bytes to text,
// and the control tokens of the decoding loop. Built once per model, then
// only read (safe to share between threads).
#include "whisper/SpecialTokens.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace talvoro::whisper {

// Where a tokenizer's two documents come from, as its errors name them.
struct TokenizerFiles {
    std::filesystem::path tokenizer = "tokenizer.json";
    std::filesystem::path generationConfig = "generation_config.json";
};

class Tokenizer {
public:
    // Reads tokenizer.json and generation_config.json of a model folder
    // (regular files of at most modelDocumentLimit bytes). Throws
    // TokenizerError naming the file and the fault.
    static Tokenizer load(const std::filesystem::path& modelFolder);
    // The same from the two files' contents. The vocabulary must name a
    // token for each of the 256 bytes, so that any text can be decoded.
    static Tokenizer fromJson(std::string_view tokenizerJson, std::string_view generationConfigJson,
                              const TokenizerFiles& files = {});

    const SpecialTokens& specialTokens() const noexcept { return special_; }

    // Ordinary text tokens lie below end-of-text.
    bool isText(std::int32_t id) const noexcept { return id >= 0 && id < special_.endOfText; }
    bool isTimestamp(std::int32_t id) const noexcept { return id >= special_.timestampBegin; }

    // The token of a language code ("en"), or nullopt when the model has none.
    std::optional<std::int32_t> languageToken(std::string_view code) const;

    // The bytes a token stands for: the vocabulary entry's bytes, the literal
    // content of an added token, nothing for an id the files do not name.
    std::string tokenBytes(std::int32_t id) const;

    // Text of a token run: the bytes of its text tokens joined, then made
    // valid UTF-8 (a character may span tokens; invalid bytes become U+FFFD).
    // Timestamps and other control tokens are left out.
    std::string decodeText(std::span<const std::int32_t> ids) const;

private:
    std::vector<std::string> bytesOfId_;
    SpecialTokens special_;
};

} // namespace talvoro::whisper
