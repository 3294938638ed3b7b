#pragma once
// Measures of decoded test signals.
#include "media/AudioFile.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace talvoro::media::test {

// Every frame of a reader, interleaved, read in blocks of `block` frames.
inline std::vector<float> readAll(AudioFileReader& reader, std::size_t block = 4096) {
    const auto channels = static_cast<std::size_t>(reader.format().channels);
    std::vector<float> all, buffer(block * channels);
    while (const std::size_t got = reader.read(buffer.data(), block))
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got * channels));
    return all;
}

// Frequency of a steady tone from its upward zero crossings, over the middle
// 80 % (codec priming and padding at the edges are not part of the tone).
inline double toneFrequency(const std::vector<float>& samples, int rate) {
    std::size_t first = 0, last = 0, crossings = 0;
    for (std::size_t i = samples.size() / 10 + 1; i < samples.size() * 9 / 10; ++i) {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

// The loudest sample, ignoring `skip` samples at either end (resampler edges).
inline float peak(const std::vector<float>& samples, std::size_t skip = 0) {
    float loudest = 0.0f;
    for (std::size_t i = skip; i + skip < samples.size(); ++i) loudest = std::max(loudest, std::fabs(samples[i]));
    return loudest;
}

} // namespace talvoro::media::test
