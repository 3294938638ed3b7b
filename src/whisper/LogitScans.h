#pragma once
// Passes over a vocabulary of logits, sixteen at a time: the decoding
// loop makes several per token on its own thread while the compute threads
// wait, and a plain loop over 52k logits takes tens of microseconds. Each
// gives exactly what the plain loop would.
#include <cstddef>
#include <span>

namespace talvoro::whisper {

// Whether no value is infinite or NaN.
bool allFinite(std::span<const float> values);

// The largest value, NaN taken as absent (+inf counts); -inf when there is
// none.
float largestNumber(std::span<const float> values);

// The largest finite value and the first index holding it; index -1 (and
// -inf) when no value is finite.
struct Peak {
    float value;
    std::ptrdiff_t index;
};
Peak largestFinite(std::span<const float> values);

// The first index at or after from whose value is above threshold (NaN
// never is, +inf always); values.size() when there is none.
std::size_t firstAbove(std::span<const float> values, std::size_t from, float threshold);

} // namespace talvoro::whisper
