#pragma once
// One log-mel frame at a time: the periodic Hann window, the FFT and the
// sparse mel filters. The whole-file front end and the streamed one both go
// through it, so a window computed from a stream equals the same window of
// the whole-file spectrogram bit for bit.
#include "compute/RealFft.h"

#include <algorithm>
#include <complex>
#include <span>
#include <vector>

namespace talvoro::whisper {

inline constexpr int kPaddingSamples = 30 * 16000; // silence appended to every file
inline constexpr float kDynamicRange = 8.0f;       // decades kept below the maximum

// The value a frame ends with once the file's maximum is known.
inline float normalisedLogMel(float logMel, float maximum) {
    return (std::max(logMel, maximum - kDynamicRange) + 4.0f) / 4.0f;
}

// The 400 samples of the frame starting at sample `start` of a file of
// `fileSamples` samples, of which samples [heldFirst, heldFirst + held.size())
// are at hand: a pointer into them when the frame lies inside, else a copy in
// `scratch` that is reflected (edge not repeated) before the start of the
// file and silent after its end. The far reflection at the end of the 30 s
// of padding only ever lands in silence.
const float* frameSamples(std::span<const float> held, long long heldFirst, long long fileSamples, long long start,
                          float* scratch);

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
    compute::RealFft fft_;
    std::vector<double> window_;
    std::vector<SparseFilter> filters_;
    float silentValue_ = 0.0f;
};

} // namespace talvoro::whisper
