/*
 * Computes log-mel spectrogram windows from a sample stream without holding the whole file. The
 * constructor reads the stream once, analysing frames as soon as their samples are held and
 * dropping samples no later frame needs; this keeps only the running maximum, the sample count and
 * the content frame count. decodingWindow then reads a second stream from the same factory, moving
 * forward and reopening only when asked for an earlier window. It analyses just the frames that
 * touch audio and scales them against the first pass's maximum. Both passes share analyseFrames,
 * which splits frames into parallel blocks.
 */
#include "whisper/StreamedLogMel.h"

#include "compute/ThreadPool.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <string>

namespace talvoro::whisper {

namespace {
// Samples requested from the stream per read.
constexpr std::size_t kReadBlock = 65536;
// Frames per parallel task, so each worker's scratch buffers serve many frames.
constexpr int kBlockFrames = 64;
constexpr long long kHalfFrame = kFftSize / 2;

// Frame t covers samples [t * 160 - 200, t * 160 + 200).
long long frameStart(long long frame) { return frame * kHopLength - kHalfFrame; }
} // namespace

StreamedLogMel::StreamedLogMel(media::OpenSampleStream open, int melBins, std::stop_token stop,
                               const compute::ThreadPool& threads)
    : open_(std::move(open)), threads_(threads), analyser_(melBins) {
    // The first pass: every frame that touches audio, for the maximum. The
    // frames wholly in the padding are silence.
    Reading reading = this->open();
    int next = 0;
    while (!reading.ended) {
        if (stop.stop_requested()) return;
        fill(reading, reading.end() + kWindowSamples);
        int ready = 0;
        if (reading.ended) {
            const long long n = reading.end();
            if ((n + kPaddingSamples) / kHopLength > std::numeric_limits<int>::max())
                throw std::length_error("audio too long for one spectrogram");
            // Once the length n is known, frames t with t * 160 - 200 < n touch audio: ceil((n +
            // 200) / 160). For n = 1000, that is 8 frames.
            ready = static_cast<int>((n + kHalfFrame + kHopLength - 1) / kHopLength);
        } else if (reading.end() >= kHalfFrame) {
            // Before the end, only frames whose last sample is held are complete. For end 1000,
            // (800 / 160) + 1 = 6 frames, and frame 5 ends exactly at 1000.
            ready = static_cast<int>((reading.end() - kHalfFrame) / kHopLength + 1);
        }
        // While the length is unknown, no held sample is treated as the file's end.
        const long long known = reading.ended ? reading.end() : std::numeric_limits<long long>::max();
        if (ready > next) maximum_ = std::max(maximum_, analyseFrames(reading, known, next, ready, nullptr));
        next = std::max(next, ready);
        // Keeps samples from the start of the next unfinished frame. frameStart(0) is -200, which
        // clamps to a drop of zero.
        dropBefore(reading, frameStart(next));
    }
    sampleCount_ = reading.end();
    contentFrames_ = static_cast<int>(sampleCount_ / kHopLength);
    // Frames lying wholly in the padding are silence, so their value joins the maximum without
    // being analysed.
    maximum_ = std::max(maximum_, analyser_.silentValue());
}

StreamedLogMel::Reading StreamedLogMel::open() const {
    Reading reading;
    reading.stream = open_();
    // A factory that yields no stream is a logic error, not a short file.
    if (!reading.stream) throw std::logic_error("no sample stream to read");
    return reading;
}

void StreamedLogMel::fill(Reading& reading, long long until) {
    while (!reading.ended && reading.end() < until) {
        const std::size_t old = reading.samples.size();
        reading.samples.resize(old + kReadBlock);
        const std::size_t got = reading.stream->read(std::span(reading.samples.data() + old, kReadBlock));
        reading.samples.resize(old + got);
        // A read returning zero samples marks the end; a short nonzero read does not.
        if (got == 0) reading.ended = true;
    }
}

void StreamedLogMel::dropBefore(Reading& reading, long long sample) {
    // Clamped, so a negative sample drops nothing and a sample past the held range drops
    // everything.
    const long long drop = std::clamp(sample - reading.first, 0LL, static_cast<long long>(reading.samples.size()));
    reading.samples.erase(reading.samples.begin(), reading.samples.begin() + drop);
    reading.first += drop;
}

float StreamedLogMel::analyseFrames(const Reading& reading, long long knownSamples, int begin, int end,
                                    float* columns) const {
    const int melBins = analyser_.melBins();
    float maximum = -1000.0f;
    std::mutex maximumMutex;
    const int blocks = (end - begin + kBlockFrames - 1) / kBlockFrames;
    threads_.parallelFor(blocks, [&](int firstBlock, int endBlock) {
        LogMelFrames::Scratch scratch = analyser_.scratch();
        std::vector<float> samples(kFftSize);
        // With no output buffer (the first pass), each worker writes into its own throwaway column
        // and only the maximum is kept.
        std::vector<float> ownColumn(columns ? 0 : melBins);
        float localMax = -1000.0f;
        const int last = std::min(end, begin + endBlock * kBlockFrames);
        for (int t = begin + firstBlock * kBlockFrames; t < last; ++t) {
            const long long start = frameStart(t);
            // The reflected samples of the first frames are still held: a
            // reading drops nothing before frame 2 starts.
            const float* frame = frameSamples(reading.samples, reading.first, knownSamples, start, samples.data());
            float* column = columns ? columns + static_cast<std::size_t>(t - begin) * melBins : ownColumn.data();
            localMax = std::max(localMax, analyser_.analyse(frame, column, scratch));
        }
        std::lock_guard lock(maximumMutex);
        maximum = std::max(maximum, localMax);
    });
    return maximum;
}

void StreamedLogMel::decodingWindow(int firstFrame, std::span<float> window) {
    const int melBins = analyser_.melBins();
    if (window.size() < static_cast<std::size_t>(melBins) * kWindowFrames)
        throw std::out_of_range("mel window buffer too small");
    if (firstFrame < 0) throw std::out_of_range("mel window at frame " + std::to_string(firstFrame));
    std::fill(window.begin(), window.end(), 0.0f);
    // Frames past the content stay at the zero the window was filled with.
    const int audioFrames = std::clamp(contentFrames_ - firstFrame, 0, kWindowFrames);
    if (audioFrames == 0) return;

    const long long from = std::max(0LL, frameStart(firstFrame));
    const long long until = std::min(sampleCount_, frameStart(firstFrame + audioFrames - 1) + kFftSize);
    // A window earlier than the held samples starts a new reading.
    if (!window_.stream || window_.first > from) window_ = open();
    // Skipping ahead drops what was read as it goes.
    while (window_.end() < from && !window_.ended) {
        fill(window_, std::min(from, window_.end() + kWindowSamples));
        dropBefore(window_, from);
    }
    fill(window_, until);
    // The second reading ended before the length the first pass measured.
    if (window_.end() < until) window_.stream->endedEarly();
    dropBefore(window_, from);

    columns_.resize(static_cast<std::size_t>(audioFrames) * melBins);
    // Passing sampleCount_ as the known length gives the last frames the same treatment at the
    // file's end as in the first pass.
    analyseFrames(window_, sampleCount_, firstFrame, firstFrame + audioFrames, columns_.data());
    // Transposes frame-major columns into mel-major rows of kWindowFrames each, normalising
    // against the whole file's maximum.
    for (int m = 0; m < melBins; ++m) {
        float* row = window.data() + static_cast<std::size_t>(m) * kWindowFrames;
        for (int t = 0; t < audioFrames; ++t)
            row[t] = normalisedLogMel(columns_[static_cast<std::size_t>(t) * melBins + m], maximum_);
    }
}

} // namespace talvoro::whisper
