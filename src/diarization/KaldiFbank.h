#pragma once
// The speaker network's front end: 80-band log-mel filterbank energies in the
// Kaldi convention, as the network was trained on them. 16 kHz samples in
// [-1, 1] are scaled to the 16-bit range (a frame whose power overflows has
// its samples bounded at +-2^31, so any finite sample gives finite
// energies); 25 ms frames every 10 ms, only frames that fit whole ("snip
// edges", so 1.5 s give 148 frames); per frame: the mean removed,
// pre-emphasis 0.97 (the first sample against itself), a symmetric Hamming
// window, zero-padded to 512 points, the power spectrum, 80 triangular
// filters evenly spaced on the mel scale 1127 ln(1 + f / 700) from 20 Hz to
// 8 kHz, and the natural log floored at float epsilon. No dither. Immutable
// after construction; any thread may compute.
#include "compute/RealFft.h"

#include <cstddef>
#include <span>
#include <vector>

namespace talvoro::diarization {

class KaldiFbank {
public:
    static constexpr int kBands = 80;
    static constexpr int kFrameSamples = 400;
    static constexpr int kHopSamples = 160;
    static constexpr int kFftSize = 512;

    KaldiFbank();
    // The shared instance (one FFT plan for the process).
    static const KaldiFbank& shared();

    // Whole frames in a run of samples.
    static int frames(std::size_t samples);
    // out[t * kBands + b] for every whole frame t of the samples.
    void compute(std::span<const float> samples, float* out) const;
    // Subtracts each band's mean over the frames (the network's input is
    // normalised over each embedded window).
    static void removeMean(float* features, int frames);

private:
    compute::RealFft fft_;
    std::vector<float> window_;
    std::vector<int> firstBin_;                 // per band
    std::vector<std::vector<float>> weights_;   // per band, from firstBin_
};

} // namespace talvoro::diarization
