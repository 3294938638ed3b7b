#include "whisper/TokenSampler.h"

#include "compute/Kernels.h"
#include "whisper/LogitScans.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <limits>

namespace talvoro::whisper {
namespace {

// The normaliser given the largest finite logit. Runs once per token over
// the whole vocabulary.
double normaliserAround(std::span<const float> logits, float peak) {
    return double(peak) + std::log(compute::sumExponentials(logits.data(), int(logits.size()), peak));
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
        // Once k are held, only a value above the k-th can enter: skip to it.
        if (found == k) {
            i = firstAbove(filteredLogits, i, filteredLogits[std::size_t(best[std::size_t(k - 1)])]);
            if (i == filteredLogits.size()) break;
        }
        const float value = filteredLogits[i];
        if (!std::isfinite(value)) continue;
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
