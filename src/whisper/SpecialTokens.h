#pragma once
// The ids of the control tokens, looked up by content in the model's
// tokenizer files. Their numbers differ between vocabularies (the v3
// vocabulary has one more language, which shifts every later id), so nothing
// here is a constant.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace talvoro::whisper {

struct SpecialTokens {
    std::int32_t endOfText = -1;
    std::int32_t startOfTranscript = -1;
    std::int32_t transcribe = -1;
    // "<|nospeech|>" in v3 vocabularies, "<|nocaptions|>" before.
    std::int32_t noSpeech = -1;
    std::int32_t noTimestamps = -1;
    // "<|0.00|>"; every id from here to the end of the vocabulary is a
    // timestamp, 0.02 s apart.
    std::int32_t timestampBegin = -1;
    // Language code ("en") and its token, in id order.
    std::vector<std::pair<std::string, std::int32_t>> languages;
    // Tokens marked special that lie outside the control block between
    // end-of-text and the first timestamp (none in the published
    // vocabularies); never sampled either.
    std::vector<std::int32_t> otherSpecial;

    bool operator==(const SpecialTokens&) const = default;
};

} // namespace talvoro::whisper
