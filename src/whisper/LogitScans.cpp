/*
 * Scans a span of floats sixteen at a time as four four-lane vectors, then handles the remainder
 * that does not fill a step with a scalar loop. Each scan keeps per-lane state across steps and
 * folds the lanes together at the end, so its answer matches a plain left-to-right loop. Every
 * comparison involving NaN is false, which is how NaN is skipped or flagged.
 */
#include "whisper/LogitScans.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace talvoro::whisper {
namespace {

constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

// Four floats as one value (an SSE register on every x86-64), four of them
// side by side per step so their compares overlap.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));
// kStep is 16: a span of 37 values is scanned as two vector steps covering 0 to 31 and five scalar
// ones.
constexpr std::size_t kWidth = 4, kStreams = 4, kStep = kWidth * kStreams;

// x - x is 0 for a finite x and NaN (unequal to anything) otherwise.
inline bool finite(float x) { return x - x == 0.0f; }

} // namespace

bool allFinite(std::span<const float> values) {
    const std::size_t whole = values.size() / kStep * kStep;
    Int4 bad{};
    for (std::size_t i = 0; i < whole; i += kStep) {
        Float4 x[kStreams];
        std::memcpy(x, values.data() + i, sizeof x);
        // Vector compares give -1 in each lane where true; NaN and either infinity make x - x NaN,
        // which compares unequal to 0.
        for (std::size_t s = 0; s < kStreams; ++s) bad |= (x[s] - x[s] != 0.0f);
    }
    if (bad[0] | bad[1] | bad[2] | bad[3]) return false;
    for (std::size_t i = whole; i < values.size(); ++i)
        if (!finite(values[i])) return false;
    return true;
}

float largestNumber(std::span<const float> values) {
    const std::size_t whole = values.size() / kStep * kStep;
    Float4 lanes[kStreams];
    // Adding -inf to a zero vector broadcasts it to every lane.
    for (Float4& l : lanes) l = Float4{} + kNegativeInfinity;
    for (std::size_t i = 0; i < whole; i += kStep) {
        Float4 x[kStreams];
        std::memcpy(x, values.data() + i, sizeof x);
        for (std::size_t s = 0; s < kStreams; ++s) lanes[s] = x[s] > lanes[s] ? x[s] : lanes[s];   // NaN: false
    }
    float best = kNegativeInfinity;
    for (const Float4& l : lanes)
        for (std::size_t j = 0; j < kWidth; ++j) best = l[j] > best ? l[j] : best;
    for (std::size_t i = whole; i < values.size(); ++i) best = values[i] > best ? values[i] : best;
    return best;
}

Peak largestFinite(std::span<const float> values) {
    // Each lane keeps its largest finite value and where it first saw it;
    // ties between lanes go to the lower index.
    const std::size_t whole = values.size() / kStep * kStep;
    Float4 lanes[kStreams];
    Int4 at[kStreams], index[kStreams];
    for (std::size_t s = 0; s < kStreams; ++s) {
        lanes[s] = Float4{} + kNegativeInfinity;
        // -1 marks a lane that has not yet seen a finite value; such lanes are skipped when the
        // lanes are folded.
        at[s] = Int4{} - 1;
        // index holds each lane's element position: stream s, lane j starts at s * 4 + j and
        // advances by 16 each step.
        for (std::size_t j = 0; j < kWidth; ++j) index[s][j] = std::int32_t(s * kWidth + j);
    }
    for (std::size_t i = 0; i < whole; i += kStep) {
        Float4 x[kStreams];
        std::memcpy(x, values.data() + i, sizeof x);
        for (std::size_t s = 0; s < kStreams; ++s) {
            // Strictly greater keeps a lane's first position for a repeated value.
            const Int4 take = (x[s] - x[s] == 0.0f) & (x[s] > lanes[s]);
            lanes[s] = take ? x[s] : lanes[s];
            at[s] = take ? index[s] : at[s];
            index[s] += std::int32_t(kStep);
        }
    }
    Peak peak{kNegativeInfinity, -1};
    for (std::size_t s = 0; s < kStreams; ++s)
        for (std::size_t j = 0; j < kWidth; ++j) {
            if (at[s][j] < 0) continue;
            if (peak.index < 0 || lanes[s][j] > peak.value || (lanes[s][j] == peak.value && at[s][j] < peak.index))
                peak = {lanes[s][j], at[s][j]};
        }
    // Tail indices are all above those of the vector steps, so a tie there keeps the earlier peak.
    for (std::size_t i = whole; i < values.size(); ++i)
        if (finite(values[i]) && (peak.index < 0 || values[i] > peak.value)) peak = {values[i], std::ptrdiff_t(i)};
    return peak;
}

std::size_t firstAbove(std::span<const float> values, std::size_t from, float threshold) {
    std::size_t i = from;
    // When a step holds a match, the loop breaks and the scalar loop finds its exact index within
    // those sixteen; a from past the end returns values.size().
    for (; i + kStep <= values.size(); i += kStep) {
        Float4 x[kStreams];
        std::memcpy(x, values.data() + i, sizeof x);
        Int4 above = x[0] > threshold;   // NaN: false
        for (std::size_t s = 1; s < kStreams; ++s) above |= x[s] > threshold;
        if (above[0] | above[1] | above[2] | above[3]) break;
    }
    for (; i < values.size(); ++i)
        if (values[i] > threshold) return i;
    return values.size();
}

} // namespace talvoro::whisper
