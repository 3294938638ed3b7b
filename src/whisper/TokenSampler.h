#pragma once
// Choosing the next token from filtered logits: the most probable one at
// temperature 0, otherwise a draw among the top-k at that temperature.
#include <cstdint>
#include <random>
#include <span>

namespace talvoro::whisper {

struct ChosenToken {
    std::int32_t id = -1;  // -1: every logit was forbidden
    // log-softmax of the filtered, unscaled logits at the chosen token.
    float logProb = 0.0f;

    bool operator==(const ChosenToken&) const = default;
};

// Random source of one transcription; seeded per call so results repeat.
using SamplingRng = std::mt19937_64;

// Ties go to the lower id. Non-finite logits are never chosen.
ChosenToken chooseToken(std::span<const float> filteredLogits, float temperature, int topK, SamplingRng& rng);

// log of the softmax normaliser (log-sum-exp of the finite logits).
double logSoftmaxNormaliser(std::span<const float> logits);

} // namespace talvoro::whisper
