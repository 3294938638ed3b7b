#include "whisper/LogMelFrames.h"

#include "whisper/LogMel.h"
#include "whisper/MelFilterbank.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace talvoro::whisper {

namespace {
constexpr double kPowerFloor = 1e-10; // log10 floor before clamping

// A float sample may be as large as 3.4e38 (a damaged file), and the
// single-precision transform of 400 of them would overflow. So frames are
// transformed at 2^-16 of their level, folded into the window, and the power
// is brought back by 2^32 in the mel weights: the largest sum the transform
// can form (200 x 3.4e38 / 65536) stays far inside the float range. Powers
// of two scale exactly, so every other value is the same to the bit (only
// samples below 1e-33, far under the floor, lose digits), and no operation
// is added.
constexpr double kFrameScale = 1.0 / 65536.0;
constexpr double kPowerRescale = 65536.0 * 65536.0;
} // namespace

LogMelFrames::LogMelFrames(int melBins) : melBins_(melBins), fft_(kFftSize), window_(kFftSize) {
    if (melBins <= 0) throw std::invalid_argument("the log-mel front end needs a positive number of mel bins");
    for (int i = 0; i < kFftSize; ++i) // periodic Hann
        window_[i] = (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kFftSize)) * kFrameScale;

    // The non-zero span of each triangular filter, so a frame costs about
    // two multiplications per bin instead of melBins.
    const int bins = kFftSize / 2 + 1;
    const auto dense = melFilterbank(melBins);
    filters_.resize(melBins);
    for (int m = 0; m < melBins; ++m) {
        const float* row = dense.data() + static_cast<std::size_t>(m) * bins;
        int first = 0, last = bins - 1;
        while (first < bins && row[first] == 0.0f) ++first;
        while (last >= first && row[last] == 0.0f) --last;
        filters_[m].firstBin = first;
        for (int k = first; k <= last; ++k)
            filters_[m].weights.push_back(static_cast<float>(row[k] * kPowerRescale));
    }
    silentValue_ = static_cast<float>(std::log10(kPowerFloor));
}

LogMelFrames::Scratch LogMelFrames::scratch() const {
    return Scratch{std::vector<float>(kFftSize), std::vector<std::complex<float>>(kFftSize / 2 + 1),
                   std::vector<double>(kFftSize / 2 + 1)};
}

float LogMelFrames::analyse(const float* samples, float* column, Scratch& scratch) const {
    for (int i = 0; i < kFftSize; ++i)
        scratch.frame[i] = static_cast<float>(static_cast<double>(samples[i]) * window_[i]);
    fft_.forward(scratch.frame, scratch.spectrum);
    for (std::size_t k = 0; k < scratch.power.size(); ++k)
        scratch.power[k] = std::norm(std::complex<double>(scratch.spectrum[k]));
    float maximum = -1000.0f;
    for (int m = 0; m < melBins_; ++m) {
        const auto& f = filters_[m];
        double sum = 0.0;
        for (std::size_t j = 0; j < f.weights.size(); ++j)
            sum += static_cast<double>(f.weights[j]) * scratch.power[f.firstBin + j];
        column[m] = static_cast<float>(std::log10(std::max(sum, kPowerFloor)));
        maximum = std::max(maximum, column[m]);
    }
    return maximum;
}

const float* frameSamples(std::span<const float> held, long long heldFirst, long long fileSamples, long long start,
                          float* scratch) {
    const long long heldEnd = heldFirst + static_cast<long long>(held.size());
    if (start >= heldFirst && start + kFftSize <= std::min(heldEnd, fileSamples))
        return held.data() + (start - heldFirst);
    for (int i = 0; i < kFftSize; ++i) {
        const long long at = start + i < 0 ? -(start + i) : start + i;
        scratch[i] = at < fileSamples ? held[static_cast<std::size_t>(at - heldFirst)] : 0.0f;
    }
    return scratch;
}

} // namespace talvoro::whisper
