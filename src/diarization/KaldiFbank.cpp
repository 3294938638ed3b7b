/*
 * Computes log mel filterbank energies of overlapping frames. The constructor builds a Hamming
 * window and triangular mel filters once; shared() returns one process-wide instance. compute
 * scales samples by 32768, removes each frame's mean, pre-emphasises, windows, transforms, and
 * sums the power spectrum into bands. removeMean then centres each band over all frames.
 */
#include "diarization/KaldiFbank.h"

#include "media/BoundedSample.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace talvoro::diarization {
namespace {

// For example, 700 Hz maps to 1127 ln 2, about 781 mel.
double melOf(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

constexpr double kSampleRate = 16000.0;
constexpr double kLowHz = 20.0;
constexpr float kPreEmphasis = 0.97f;
constexpr float kScale = 32768.0f;

} // namespace

KaldiFbank::KaldiFbank() : fft_(kFftSize), window_(kFrameSamples), firstBin_(kBands), weights_(kBands) {
    for (int i = 0; i < kFrameSamples; ++i)
        window_[std::size_t(i)] = float(0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / (kFrameSamples - 1)));
    const double melLow = melOf(kLowHz);
    const double melHigh = melOf(kSampleRate / 2);
    // kBands + 2 equally spaced mel points run from 20 Hz to 8 kHz; filter b rises from point b to
    // point b+1 and falls to point b+2.
    const double delta = (melHigh - melLow) / (kBands + 1);
    const double binHz = kSampleRate / kFftSize;
    for (int b = 0; b < kBands; ++b) {
        const double left = melLow + b * delta, centre = left + delta, right = centre + delta;
        firstBin_[std::size_t(b)] = -1;
        // The Nyquist bin never gets a weight.
        for (int k = 0; k < kFftSize / 2; ++k) {
            const double mel = melOf(binHz * k);
            // The weight is the lower of the rising and falling slopes, clipped at zero, so it is
            // 1 at the centre.
            const double weight = std::max(0.0, std::min((mel - left) / (centre - left), (right - mel) / (right - centre)));
            if (weight <= 0.0) {
                // Bin mel values only increase, so a zero after the first non-zero weight means
                // the triangle is past; this keeps the weights contiguous from firstBin.
                if (firstBin_[std::size_t(b)] >= 0) break;
                continue;
            }
            if (firstBin_[std::size_t(b)] < 0) firstBin_[std::size_t(b)] = k;
            weights_[std::size_t(b)].push_back(float(weight));
        }
        // A filter that no bin reaches keeps no weights, so its energy is 0 and its log is the
        // floor, log(float epsilon), about -15.9.
        if (firstBin_[std::size_t(b)] < 0) firstBin_[std::size_t(b)] = 0;
    }
}

const KaldiFbank& KaldiFbank::shared() {
    // A function-local static is built once, and its initialisation is thread-safe.
    static const KaldiFbank instance;
    return instance;
}

int KaldiFbank::frames(std::size_t samples) {
    // A buffer exactly one frame long gives one frame, and each further full hop adds one.
    return samples < std::size_t(kFrameSamples) ? 0 : int(1 + (samples - kFrameSamples) / kHopSamples);
}

void KaldiFbank::compute(std::span<const float> samples, float* out) const {
    const int count = frames(samples.size());
    // Entries past kFrameSamples are never written, so they stay zero for every frame.
    std::vector<float> frame(kFftSize, 0.0f);
    std::vector<std::complex<float>> spectrum(kFftSize / 2 + 1);
    std::vector<float> power(kFftSize / 2 + 1);
    const float floor = std::numeric_limits<float>::epsilon();
    // One frame's log energies into `row`; false when its power spectrum
    // left the float range.
    const auto analyse = [&](const float* x, float* row) {
        double sum = 0.0;
        for (int i = 0; i < kFrameSamples; ++i) sum += double(x[i]) * kScale;
        const float mean = float(sum / kFrameSamples);
        // Starting previous at the first sample makes the first value pre-emphasised against
        // itself, giving 0.03 of it.
        float previous = x[0] * kScale - mean;
        for (int i = 0; i < kFrameSamples; ++i) {
            const float value = x[i] * kScale - mean;
            frame[std::size_t(i)] = (value - kPreEmphasis * previous) * window_[std::size_t(i)];
            previous = value;
        }
        fft_.forward(frame, spectrum);
        for (std::size_t k = 0; k < power.size(); ++k) power[k] = std::norm(spectrum[k]);
        bool inRange = true;
        for (int b = 0; b < kBands; ++b) {
            const auto& w = weights_[std::size_t(b)];
            const float* p = power.data() + firstBin_[std::size_t(b)];
            float energy = 0.0f;
            for (std::size_t j = 0; j < w.size(); ++j) energy += w[j] * p[j];
            inRange &= energy <= std::numeric_limits<float>::max(); // false for NaN too
            // Flooring at float epsilon turns zero energy into about -15.9 instead of minus
            // infinity.
            row[b] = std::log(std::max(energy, floor));
        }
        return inRange;
    };
    std::vector<float> bounded(kFrameSamples);
    for (int t = 0; t < count; ++t) {
        const float* x = samples.data() + std::size_t(t) * kHopSamples;
        float* row = out + std::size_t(t) * kBands;
        // Samples far past full scale overflow the power spectrum. Each
        // sample is read five times (twice in each of two and a half
        // frames), so rather than bounding every read, the rare frame that
        // overflowed is analysed again with its samples bounded: sound
        // within range pays one comparison per band.
        if (!analyse(x, row)) {
            // The overflowed row is recomputed from bounded copies; the original samples are left
            // untouched.
            std::transform(x, x + kFrameSamples, bounded.begin(), media::boundedSample);
            analyse(bounded.data(), row);
        }
    }
}

void KaldiFbank::removeMean(float* features, int frames) {
    if (frames <= 0) return;
    // Subtracting the mean of each band over the frames passed removes a constant channel
    // colouring from every row.
    for (int b = 0; b < kBands; ++b) {
        double sum = 0.0;
        for (int t = 0; t < frames; ++t) sum += features[std::size_t(t) * kBands + std::size_t(b)];
        const float mean = float(sum / frames);
        for (int t = 0; t < frames; ++t) features[std::size_t(t) * kBands + std::size_t(b)] -= mean;
    }
}

} // namespace talvoro::diarization
