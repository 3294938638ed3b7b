#include "whisper/TokenSampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace talvoro::whisper {

double logSoftmaxNormaliser(std::span<const float> logits) {
    float peak = -std::numeric_limits<float>::infinity();
    for (float value : logits)
        if (std::isfinite(value)) peak = std::max(peak, value);
    if (!std::isfinite(peak)) return -std::numeric_limits<double>::infinity();
    double sum = 0.0;
    for (float value : logits)
        if (std::isfinite(value)) sum += std::exp(double(value) - peak);
    return peak + std::log(sum);
}

ChosenToken chooseToken(std::span<const float> filteredLogits, float temperature, int topK, SamplingRng& rng) {
    auto before = [&](std::int32_t a, std::int32_t b) {
        float x = filteredLogits[std::size_t(a)], y = filteredLogits[std::size_t(b)];
        return x > y || (x == y && a < b);
    };
    std::vector<std::int32_t> candidates;
    candidates.reserve(filteredLogits.size());
    for (std::size_t i = 0; i < filteredLogits.size(); ++i)
        if (std::isfinite(filteredLogits[i])) candidates.push_back(std::int32_t(i));
    if (candidates.empty()) return {};

    std::int32_t chosen;
    if (temperature <= 0.0f || topK <= 1) {
        chosen = *std::min_element(candidates.begin(), candidates.end(), before);
    } else {
        std::size_t k = std::min(candidates.size(), std::size_t(topK));
        std::partial_sort(candidates.begin(), candidates.begin() + std::ptrdiff_t(k), candidates.end(), before);
        const double peak = filteredLogits[std::size_t(candidates[0])];
        std::vector<double> weights(k);
        double total = 0.0;
        for (std::size_t i = 0; i < k; ++i) {
            weights[i] = std::exp((double(filteredLogits[std::size_t(candidates[i])]) - peak) / temperature);
            total += weights[i];
        }
        // 53 random bits give a uniform double in [0, 1) the same way on
        // every standard library.
        const double draw = double(rng() >> 11) * 0x1.0p-53 * total;
        double cumulative = 0.0;
        chosen = candidates[k - 1];
        for (std::size_t i = 0; i < k; ++i) {
            cumulative += weights[i];
            if (draw < cumulative) {
                chosen = candidates[i];
                break;
            }
        }
    }
    return {chosen, float(double(filteredLogits[std::size_t(chosen)]) - logSoftmaxNormaliser(filteredLogits))};
}

} // namespace talvoro::whisper
