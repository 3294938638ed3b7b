/*
 * Turns a whole file of 16 kHz samples into a log-mel spectrogram in two passes over a thread
 * pool, then slices 3000-frame windows out of it. The first pass analyses blocks of frames,
 * transposes them into the melBins-by-frames layout and merges each worker's maximum. The second
 * pass clamps and rescales every value against that file-wide maximum, so it can only start once
 * every block is done.
 */
#include "whisper/LogMel.h"

#include "whisper/LogMelFrames.h"
#include "compute/ThreadPool.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>

namespace talvoro::whisper {

MelSpectrogram computeLogMel(std::span<const float> samples16k, int melBins, std::stop_token stop,
                             const compute::ThreadPool& threads) {
    // Built first, so a non-positive melBins throws here before the size check below divides by
    // it.
    const LogMelFrames analyser(melBins);
    const long long n = static_cast<long long>(samples16k.size());
    const long long padded = n + kPaddingSamples;
    // Example: 16000 samples (1 s) give (16000 + 480000) / 160 = 3100 frames, of which
    // contentFrames is 100; the check keeps melBins * frames within int.
    const long long frameCount = padded / kHopLength;   // the last STFT frame is dropped
    if (frameCount > std::numeric_limits<int>::max() / std::max(melBins, 1))
        throw std::length_error("audio too long for one spectrogram");

    MelSpectrogram mel;
    mel.melBins = melBins;
    mel.frames = static_cast<int>(frameCount);
    mel.contentFrames = static_cast<int>(n / kHopLength);
    mel.data.assign(static_cast<std::size_t>(melBins) * mel.frames, 0.0f);

    const int frames = mel.frames;
    // Each worker merges its own maximum into this once, under the mutex, rather than once per
    // frame.
    float maximum = -1000.0f;
    std::mutex maximumMutex;
    // Frames are computed in blocks and written out row by row: writing one
    // frame's column directly would touch a new cache line per mel bin.
    constexpr int kBlockFrames = 64;
    const int blocks = (frames + kBlockFrames - 1) / kBlockFrames;
    threads.parallelFor(blocks, [&](int firstBlock, int endBlock) {
        // The scratch buffers are made once per chunk of blocks, not once per frame.
        LogMelFrames::Scratch scratch = analyser.scratch();
        std::vector<float> samples(kFftSize);
        std::vector<float> block(static_cast<std::size_t>(kBlockFrames) * melBins);
        float localMax = -1000.0f;
        for (int b = firstBlock; b < endBlock; ++b) {
            // Breaking still merges localMax below; the spectrogram is then unfinished and the
            // caller tells by the token.
            if (stop.stop_requested()) break; // a long file takes seconds
            const int begin = b * kBlockFrames;
            const int end = std::min(frames, begin + kBlockFrames);
            for (int t = begin; t < end; ++t) {
                // Frames are centred: frame 0 starts 200 samples before the file, and frameSamples
                // reflects those positions into the first samples.
                const long long start = static_cast<long long>(t) * kHopLength - kFftSize / 2;
                const float* frame = frameSamples(samples16k, 0, n, start, samples.data());
                float* column = block.data() + static_cast<std::size_t>(t - begin) * melBins;
                localMax = std::max(localMax, analyser.analyse(frame, column, scratch));
            }
            // Each worker owns frames [begin, end) of every row, so these writes never overlap
            // another worker's.
            for (int m = 0; m < melBins; ++m) {
                float* row = mel.data.data() + static_cast<std::size_t>(m) * frames;
                for (int t = begin; t < end; ++t)
                    row[t] = block[static_cast<std::size_t>(t - begin) * melBins + m];
            }
        }
        std::lock_guard lock(maximumMutex);
        maximum = std::max(maximum, localMax);
    });
    // When stopped, the values stay unnormalised log10 energies.
    if (stop.stop_requested()) return mel;

    threads.parallelFor(melBins, [&](int begin, int end) {
        for (int m = begin; m < end; ++m) {
            float* row = mel.data.data() + static_cast<std::size_t>(m) * frames;
            for (int t = 0; t < frames; ++t)
                row[t] = normalisedLogMel(row[t], maximum);
        }
    });
    return mel;
}

void copyMelWindow(const MelSpectrogram& mel, int firstFrame, std::span<float> window) {
    // With 3100 frames, firstFrame may be 0 to 100.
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
    // Example: contentFrames 100 and firstFrame 40 keep 60 frames and zero the other 2940; a
    // firstFrame past the content zeroes the whole window.
    const int audioFrames = std::clamp(mel.contentFrames - firstFrame, 0, kWindowFrames);
    for (int m = 0; m < mel.melBins; ++m) {
        float* row = window.data() + static_cast<std::size_t>(m) * kWindowFrames;
        std::fill(row + audioFrames, row + kWindowFrames, 0.0f);
    }
}

} // namespace talvoro::whisper
