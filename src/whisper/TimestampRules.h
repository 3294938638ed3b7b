#pragma once
// The constraints on the next token of a window that keep its timestamps
// well formed. Applied to the raw logits before a token is chosen; the
// log-probabilities of the loop are taken from the result.
#include "whisper/SpecialTokens.h"

#include <cstdint>
#include <span>

namespace talvoro::whisper {

// Sets to -infinity every token the rules forbid after `sampled` (the tokens
// sampled so far in this pass, prompt excluded):
//  - control tokens other than end-of-text and timestamps are never chosen;
//  - the first token is a timestamp no later than maxInitialTimestampIndex
//    steps;
//  - timestamps come in pairs: after a pair (and after the opening timestamp)
//    text follows, after a single timestamp only a timestamp or end-of-text;
//  - timestamps never decrease, and a segment never has zero length;
//  - when all timestamps together are more probable than the most probable
//    other token, only a timestamp may follow.
// logits covers the whole vocabulary, timestamps included.
void applyTimestampRules(std::span<float> logits, std::span<const std::int32_t> sampled,
                         const SpecialTokens& special, int maxInitialTimestampIndex);

} // namespace talvoro::whisper
