#include "whisper/LogMel.h"

#include "media/RealFft.h"

#include "whisper/MelFilterbank.h"
#include "whisper/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <string>

namespace talvoro::whisper {

namespace {

constexpr double kPowerFloor = 1e-10;     // log10 floor before clamping
constexpr float kDynamicRange = 8.0f;     // decades kept below the maximum
constexpr int kPaddingSamples = 30 * kSampleRate;

// The non-zero span of each triangular filter, so a frame costs about two
// multiplications per bin instead of melBins.
struct SparseFilter {
    int firstBin = 0;
    std::vector<float> weights;
};

std::vector<SparseFilter> sparseFilters(int melBins) {
    const int bins = kFftSize / 2 + 1;
    const auto dense = melFilterbank(melBins);
    std::vector<SparseFilter> filters(melBins);
    for (int m = 0; m < melBins; ++m) {
        const float* row = dense.data() + static_cast<std::size_t>(m) * bins;
        int first = 0, last = bins - 1;
        while (first < bins && row[first] == 0.0f) ++first;
        while (last >= first && row[last] == 0.0f) --last;
        filters[m].firstBin = first;
        if (first <= last)
            filters[m].weights.assign(row + first, row + last + 1);
    }
    return filters;
}

} // namespace

MelSpectrogram computeLogMel(std::span<const float> samples16k, int melBins) {
    if (melBins <= 0)
        throw std::invalid_argument("computeLogMel needs a positive number of mel bins");
    const long long n = static_cast<long long>(samples16k.size());
    const long long padded = n + kPaddingSamples;
    const long long frameCount = padded / kHopLength;   // the last STFT frame is dropped
    if (frameCount > std::numeric_limits<int>::max() / std::max(melBins, 1))
        throw std::length_error("audio too long for one spectrogram");

    MelSpectrogram mel;
    mel.melBins = melBins;
    mel.frames = static_cast<int>(frameCount);
    mel.contentFrames = static_cast<int>(n / kHopLength);
    mel.data.assign(static_cast<std::size_t>(melBins) * mel.frames, 0.0f);

    const media::RealFft fft(kFftSize);
    const auto filters = sparseFilters(melBins);
    std::vector<double> window(kFftSize);
    for (int i = 0; i < kFftSize; ++i)   // periodic Hann
        window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kFftSize);

    // Sample i of the padded signal, with reflection (edge not repeated) at
    // both ends of the centred frames.
    auto sample = [&](long long i) -> double {
        if (i < 0) i = -i;
        if (i >= padded) i = 2 * (padded - 1) - i;
        return i < n ? samples16k[static_cast<std::size_t>(i)] : 0.0;
    };

    const int frames = mel.frames;
    float maximum = -1000.0f;
    std::mutex maximumMutex;
    // Frames are computed in blocks and written out row by row: writing one
    // frame's column directly would touch a new cache line per mel bin.
    constexpr int kBlockFrames = 64;
    const int blocks = (frames + kBlockFrames - 1) / kBlockFrames;
    parallelFor(blocks, [&](int firstBlock, int endBlock) {
        std::vector<float> frame(kFftSize);
        std::vector<std::complex<float>> spectrum(kFftSize / 2 + 1);
        std::vector<double> power(kFftSize / 2 + 1);
        std::vector<float> block(static_cast<std::size_t>(kBlockFrames) * melBins);
        float localMax = -1000.0f;
        for (int b = firstBlock; b < endBlock; ++b) {
            const int begin = b * kBlockFrames;
            const int end = std::min(frames, begin + kBlockFrames);
            for (int t = begin; t < end; ++t) {
                const long long start = static_cast<long long>(t) * kHopLength - kFftSize / 2;
                if (start >= 0 && start + kFftSize <= n) {
                    for (int i = 0; i < kFftSize; ++i)
                        frame[i] = static_cast<float>(samples16k[static_cast<std::size_t>(start + i)] * window[i]);
                } else {
                    for (int i = 0; i < kFftSize; ++i)
                        frame[i] = static_cast<float>(sample(start + i) * window[i]);
                }
                fft.forward(frame, spectrum);
                for (std::size_t k = 0; k < power.size(); ++k)
                    power[k] = std::norm(std::complex<double>(spectrum[k]));
                float* column = block.data() + static_cast<std::size_t>(t - begin) * melBins;
                for (int m = 0; m < melBins; ++m) {
                    const auto& f = filters[m];
                    double sum = 0.0;
                    for (std::size_t j = 0; j < f.weights.size(); ++j)
                        sum += static_cast<double>(f.weights[j]) * power[f.firstBin + j];
                    column[m] = static_cast<float>(std::log10(std::max(sum, kPowerFloor)));
                    localMax = std::max(localMax, column[m]);
                }
            }
            for (int m = 0; m < melBins; ++m) {
                float* row = mel.data.data() + static_cast<std::size_t>(m) * frames;
                for (int t = begin; t < end; ++t)
                    row[t] = block[static_cast<std::size_t>(t - begin) * melBins + m];
            }
        }
        std::lock_guard lock(maximumMutex);
        maximum = std::max(maximum, localMax);
    });
    const float floorValue = maximum - kDynamicRange;

    parallelFor(melBins, [&](int begin, int end) {
        for (int m = begin; m < end; ++m) {
            float* row = mel.data.data() + static_cast<std::size_t>(m) * frames;
            for (int t = 0; t < frames; ++t)
                row[t] = (std::max(row[t], floorValue) + 4.0f) / 4.0f;
        }
    });
    return mel;
}

void copyMelWindow(const MelSpectrogram& mel, int firstFrame, std::span<float> window) {
    if (firstFrame < 0 || firstFrame + kWindowFrames > mel.frames)
        throw std::out_of_range("mel window [" + std::to_string(firstFrame) + ", +3000) outside " +
                                std::to_string(mel.frames) + " frames");
    if (window.size() < static_cast<std::size_t>(mel.melBins) * kWindowFrames)
        throw std::out_of_range("mel window buffer too small");
    for (int m = 0; m < mel.melBins; ++m)
        std::copy_n(mel.data.data() + static_cast<std::size_t>(m) * mel.frames + firstFrame, kWindowFrames,
                    window.data() + static_cast<std::size_t>(m) * kWindowFrames);
}

void copyDecodingWindow(const MelSpectrogram& mel, int firstFrame, std::span<float> window) {
    copyMelWindow(mel, firstFrame, window);
    const int audioFrames = std::clamp(mel.contentFrames - firstFrame, 0, kWindowFrames);
    for (int m = 0; m < mel.melBins; ++m) {
        float* row = window.data() + static_cast<std::size_t>(m) * kWindowFrames;
        std::fill(row + audioFrames, row + kWindowFrames, 0.0f);
    }
}

} // namespace talvoro::whisper
