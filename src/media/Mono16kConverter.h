#pragma once
// Turns a stream of interleaved frames at any rate and channel count into
// 16 kHz mono for the engines: the channels are averaged (a left-only stereo
// file comes out at half its amplitude), then resampled. At the end the
// resampler's tail is flushed and the output is cut or padded to exactly
// round(inputFrames * 16000 / inputRate) frames, so the length follows from
// the input alone and timestamps line up with the original.
//
// Output is pulled in pieces no larger than the caller asks for, whatever the
// ratio of the rates: a header may claim a rate of 1 Hz, and one block of
// such input would otherwise come out as gigabytes at once.
#include "media/AudioFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace talvoro::media {

inline constexpr int kEngineSampleRateHz = 16000;

// The resampler could not be made or failed.
class ResamplerError : public MediaError {
public:
    using MediaError::MediaError;
};

class Mono16kConverter {
public:
    // The most frames one pull() gives, however many are asked for.
    static constexpr std::size_t kMaxPullFrames = 65536;

    // Throws ResamplerError when the resampler cannot be made.
    explicit Mono16kConverter(AudioFormat input);
    ~Mono16kConverter();
    Mono16kConverter(const Mono16kConverter&) = delete;
    Mono16kConverter& operator=(const Mono16kConverter&) = delete;

    // The output length for a given input length.
    static std::int64_t outputFrames(std::int64_t inputFrames, int inputRate);

    // Takes frames (interleaved, the input's channel count) for conversion.
    // They are held until pulled: push the next block once pull() gives 0.
    void push(const float* frames, std::size_t frameCount);
    // Marks the end of the input: the resampler's tail and any padding to
    // the exact length follow through pull().
    void finish();
    // Writes up to min(maxFrames, kMaxPullFrames) converted frames to `out`
    // and returns how many. 0 means more input is needed, or after finish()
    // that the output is complete. Throws ResamplerError.
    std::size_t pull(float* out, std::size_t maxFrames);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace talvoro::media
