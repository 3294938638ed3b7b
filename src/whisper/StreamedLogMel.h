#pragma once
// The front end over a stream of 16 kHz samples, in memory that does not grow
// with the file. A first pass reads the whole stream once for its length and
// the maximum the log-mel values are clamped against; after that each
// decoding window is computed from a second reading that only moves forward,
// holding about one window of samples. Every value equals the whole-file
// computation (computeLogMel) exactly.
#include "whisper/LogMelFrames.h"
#include "whisper/MelWindowSource.h"
#include "media/SampleStream.h"
#include "compute/ThreadPool.h"

#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <vector>

namespace talvoro::whisper {

class StreamedLogMel final : public MelWindowSource {
public:
    // Runs the first pass, and later the windows, on `threads`. When `stop`
    // is requested it ends early and the source is unfinished; the caller
    // tells by the token.
    StreamedLogMel(media::OpenSampleStream open, int melBins, std::stop_token stop = {},
                   const compute::ThreadPool& threads = *compute::ThreadPool::shared());

    int melBins() const override { return analyser_.melBins(); }
    int contentFrames() const override { return contentFrames_; }
    long long sampleCount() const noexcept { return sampleCount_; }
    // The largest log10 value over the padded file.
    float maximum() const noexcept { return maximum_; }

    // Windows are cheapest in increasing order of firstFrame (the decoding
    // loop's order); an earlier one starts a new reading.
    void decodingWindow(int firstFrame, std::span<float> window) override;

private:
    // A reading in progress: samples [first, first + samples.size()).
    struct Reading {
        std::unique_ptr<media::SampleStream> stream;
        std::vector<float> samples;
        long long first = 0;
        bool ended = false;
        long long end() const { return first + static_cast<long long>(samples.size()); }
    };

    Reading open() const;
    // Reads until the samples reach `until` or the stream ends.
    static void fill(Reading& reading, long long until);
    static void dropBefore(Reading& reading, long long sample);
    // Frames [begin, end) from a reading that holds their samples, as
    // columns of melBins values; returns their maximum.
    float analyseFrames(const Reading& reading, long long knownSamples, int begin, int end, float* columns) const;

    media::OpenSampleStream open_;
    const compute::ThreadPool& threads_;
    LogMelFrames analyser_;
    long long sampleCount_ = 0;
    int contentFrames_ = 0;
    float maximum_ = -1000.0f;
    Reading window_;
    std::vector<float> columns_;
};

} // namespace talvoro::whisper
