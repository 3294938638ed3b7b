#include "whisper/TokenSampler.h"

#include "whisper/LogitScans.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <limits>

namespace talvoro::whisper {
namespace {

constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

// Four floats as one value: GCC and Clang turn the operations into SSE
// instructions at any optimisation level.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));

// e^x for x <= 0, to about 2 ulp: Cody-Waite reduction and a degree-6
// polynomial. Forbidden (-inf) and NaN logits give e^-87, which no sum over a
// vocabulary notices.
inline Float4 expNonPositive(Float4 x) {
    const Float4 low = Float4{} - 87.0f, zero = Float4{};
    x = x >= low ? x : low;  // NaN compares false and becomes -87 too
    x = x <= zero ? x : zero;
    // x / ln 2 <= 0, so truncating it minus a half rounds it to nearest.
    const Int4 n = __builtin_convertvector(x * 1.44269504f - 0.5f, Int4);
    const Float4 nf = __builtin_convertvector(n, Float4);
    const Float4 r = (x - nf * 0.693145751953125f) - nf * 1.428606765330187e-06f;
    Float4 p = zero + 1.0f / 720;
    p = p * r + 1.0f / 120;
    p = p * r + 1.0f / 24;
    p = p * r + 1.0f / 6;
    p = p * r + 0.5f;
    p = p * r + 1.0f;
    p = p * r + 1.0f;
    return p * std::bit_cast<Float4>((n + 127) << 23);
}

// The normaliser given the largest finite logit. Runs once per token over
// the whole vocabulary, eight logits at a time.
double normaliserAround(std::span<const float> logits, float peak) {
    // Two independent sums keep two exponentials in flight.
    constexpr std::size_t kLanes = 4;
    Float4 sums{}, sums2{};
    const std::size_t whole = logits.size() / (2 * kLanes) * (2 * kLanes);
    for (std::size_t i = 0; i < whole; i += 2 * kLanes) {
        Float4 x, y;
        std::memcpy(&x, logits.data() + i, sizeof x);
        std::memcpy(&y, logits.data() + i + kLanes, sizeof y);
        sums += expNonPositive(x - peak);
        sums2 += expNonPositive(y - peak);
    }
    sums += sums2;
    // Unused tail lanes hold -inf and add e^-87 each: nothing.
    for (std::size_t begin = whole; begin < logits.size(); begin += kLanes) {
        Float4 tail = Float4{} - std::numeric_limits<float>::infinity();
        for (std::size_t i = begin; i < std::min(begin + kLanes, logits.size()); ++i) tail[i - begin] = logits[i];
        sums += expNonPositive(tail - peak);
    }
    double sum = 0.0;
    for (std::size_t lane = 0; lane < kLanes; ++lane) sum += sums[lane];
    return double(peak) + std::log(sum);
}

} // namespace

double logSoftmaxNormaliser(std::span<const float> logits) {
    const float peak = largestFinite(logits).value;
    if (!std::isfinite(peak)) return -std::numeric_limits<double>::infinity();
    return normaliserAround(logits, peak);
}

ChosenToken chooseToken(std::span<const float> filteredLogits, float temperature, int topK, SamplingRng& rng) {
    // The k best in one pass, best first; ties keep the lower id first.
    constexpr int kMaxTopK = 64;
    const int k = (temperature <= 0.0f || topK <= 1) ? 1 : std::min(topK, kMaxTopK);
    std::array<std::int32_t, kMaxTopK> best{};
    int found = 0;
    if (k == 1) {   // greedy: the first of the largest, in one vector pass
        const Peak peak = largestFinite(filteredLogits);
        if (peak.index >= 0) best[0] = std::int32_t(peak.index), found = 1;
    }
    for (std::size_t i = 0; k > 1 && i < filteredLogits.size(); ++i) {
        const float value = filteredLogits[i];
        if (!std::isfinite(value)) continue;
        if (found == k && value <= filteredLogits[std::size_t(best[std::size_t(k - 1)])]) continue;
        int at = found < k ? found++ : k - 1;
        while (at > 0 && filteredLogits[std::size_t(best[std::size_t(at - 1)])] < value) {
            best[std::size_t(at)] = best[std::size_t(at - 1)];
            --at;
        }
        best[std::size_t(at)] = std::int32_t(i);
    }
    if (found == 0) return {};

    const float peak = filteredLogits[std::size_t(best[0])];
    std::int32_t chosen = best[0];
    if (found > 1) {
        std::array<double, kMaxTopK> weights{};
        double total = 0.0;
        for (int i = 0; i < found; ++i) {
            weights[std::size_t(i)] =
                std::exp((double(filteredLogits[std::size_t(best[std::size_t(i)])]) - peak) / temperature);
            total += weights[std::size_t(i)];
        }
        // 53 random bits give a uniform double in [0, 1) the same way on
        // every standard library.
        const double draw = double(rng() >> 11) * 0x1.0p-53 * total;
        double cumulative = 0.0;
        chosen = best[std::size_t(found - 1)];
        for (int i = 0; i < found; ++i) {
            cumulative += weights[std::size_t(i)];
            if (draw < cumulative) {
                chosen = best[std::size_t(i)];
                break;
            }
        }
    }
    return {chosen, float(double(filteredLogits[std::size_t(chosen)]) - normaliserAround(filteredLogits, peak))};
}

} // namespace talvoro::whisper
