#pragma once
// One decoding pass over one window at one temperature: tokens are chosen
// under the timestamp rules until end-of-text or the sample length.
#include "whisper/AcousticModel.h"
#include "whisper/DecodingOptions.h"
#include "whisper/Tokenizer.h"
#include "whisper/TokenSampler.h"

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace talvoro::whisper {

struct WindowPass {
    float temperature = 0.0f;
    // Tokens chosen after the prompt, end-of-text excluded.
    std::vector<std::int32_t> tokens;
    bool endedWithEndOfText = false;
    // Sum of the chosen tokens' log-probabilities, end-of-text included.
    double sumLogProb = 0.0;
    // sumLogProb / (tokens.size() + 1).
    float avgLogProb = 0.0f;
    // log-probability of the first chosen token.
    float firstTokenLogProb = 0.0f;
    // The text tokens decoded, and its compression ratio.
    std::string text;
    float compressionRatio = 0.0f;
};

// session holds the prompt; promptLogits are the raw logits after it. Feeds
// each chosen token but the last. Throws Cancelled when `stop`
// is requested between two tokens.
WindowPass decodeWindowPass(WindowSession& session, std::span<const float> promptLogits, const Tokenizer& tokenizer,
                            float temperature, const DecodingOptions& options, SamplingRng& rng,
                            std::stop_token stop);

} // namespace talvoro::whisper
