#pragma once
// Turns a stream of interleaved frames at any rate and channel count into
// 16 kHz mono for the engines: the channels are averaged (a left-only stereo
// file comes out at half its amplitude), then resampled. At the end the
// resampler's tail is flushed and the output is cut or padded to exactly
// round(inputFrames * 16000 / inputRate) frames, so the length follows from
// the input alone and timestamps line up with the original.
#include "media/AudioFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace talvoro::media {

inline constexpr int kEngineSampleRateHz = 16000;

// The resampler could not be made or failed.
class ResamplerError : public MediaError {
public:
    using MediaError::MediaError;
};

class Mono16kConverter {
public:
    // Throws ResamplerError when the resampler cannot be made.
    explicit Mono16kConverter(AudioFormat input);
    ~Mono16kConverter();
    Mono16kConverter(const Mono16kConverter&) = delete;
    Mono16kConverter& operator=(const Mono16kConverter&) = delete;

    // The output length for a given input length.
    static std::int64_t outputFrames(std::int64_t inputFrames, int inputRate);

    // Converts frames (interleaved, the input's channel count); the result is
    // appended to `out`.
    void push(const float* frames, std::size_t frameCount, std::vector<float>& out);
    // Flushes the resampler and completes the output to its exact length.
    void finish(std::vector<float>& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace talvoro::media
