#pragma once
// One log-mel frame at a time: the periodic Hann window, the FFT and the
// sparse mel filters. The whole-file front end and the streamed one both go
// through it, so a window computed from a stream equals the same window of
// the whole-file spectrogram bit for bit.
#include "media/RealFft.h"

#include <algorithm>
#include <complex>
#include <vector>

namespace talvoro::whisper {

inline constexpr int kPaddingSamples = 30 * 16000; // silence appended to every file
inline constexpr float kDynamicRange = 8.0f;       // decades kept below the maximum

// The value a frame ends with once the file's maximum is known.
inline float normalisedLogMel(float logMel, float maximum) {
    return (std::max(logMel, maximum - kDynamicRange) + 4.0f) / 4.0f;
}

// Sample i of a file of n samples as the centred frames see it: reflected
// (edge not repeated) before the start, silence after the end. The far
// reflection at the end of the padding only ever lands in silence.
inline long long reflectedIndex(long long i) { return i < 0 ? -i : i; }

class LogMelFrames {
public:
    // Per-thread working memory for analyse().
    struct Scratch {
        std::vector<float> frame;
        std::vector<std::complex<float>> spectrum;
        std::vector<double> power;
    };

    explicit LogMelFrames(int melBins);

    int melBins() const noexcept { return melBins_; }
    Scratch scratch() const;

    // log10 mel energies of one frame of 400 samples (not yet windowed) into
    // column[0, melBins); returns their maximum. Thread-safe with one Scratch
    // per thread.
    float analyse(const float* samples, float* column, Scratch& scratch) const;

    // The log10 value of every bin of a frame of silence.
    float silentValue() const noexcept { return silentValue_; }

private:
    struct SparseFilter {
        int firstBin = 0;
        std::vector<float> weights;
    };

    int melBins_;
    media::RealFft fft_;
    std::vector<double> window_;
    std::vector<SparseFilter> filters_;
    float silentValue_ = 0.0f;
};

} // namespace talvoro::whisper
