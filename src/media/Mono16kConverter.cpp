#include "media/Mono16kConverter.h"

#include "media/BoundedSample.h"
#include "media/MediaErrors.h"
#include "media/ResamplerPieces.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

namespace talvoro::media {

struct Mono16kConverter::Impl {
    AudioFormat input;
    SwrContext* resampler = nullptr;  // null when the input is already 16 kHz
    std::vector<float> queued;        // mono input not yet handed on
    std::size_t queuedOffset = 0;
    std::int64_t framesIn = 0;
    std::int64_t framesOut = 0;
    bool finished = false;
    // The resampler's last call filled all the room it had: input it holds
    // may give more output without new input.
    bool resamplerMayHaveMore = false;
    bool tailDrained = false;

    ~Impl() { swr_free(&resampler); }

    std::size_t queuedFrames() const { return queued.size() - queuedOffset; }

    // One piece of at most `room` frames, from the queued input, from what
    // the resampler holds, or from its tail; 0 when none of them gives more.
    std::size_t resample(float* out, int room) {
        auto* target = reinterpret_cast<std::uint8_t*>(out);
        for (;;) {
            int got = 0;
            if (queuedFrames() > 0) {
                const auto* planes = reinterpret_cast<const std::uint8_t*>(queued.data() + queuedOffset);
                got = resampleNew(resampler, target, room, &planes, static_cast<int>(queuedFrames()));
                queued.clear();
                queuedOffset = 0;
            } else if (resamplerMayHaveMore) {
                got = resampleHeld(resampler, target, room);
            } else if (finished && !tailDrained) {
                got = resampleTail(resampler, target, room);
                tailDrained = got == 0;
            } else {
                return 0;
            }
            if (got < 0) throw ResamplerError("The audio could not be resampled.", "resampleFailed");
            resamplerMayHaveMore = got == room;
            if (got > 0) return static_cast<std::size_t>(got);
        }
    }

    std::size_t passThrough(float* out, std::size_t room) {
        const std::size_t got = std::min(room, queuedFrames());
        std::memcpy(out, queued.data() + queuedOffset, got * sizeof(float));
        queuedOffset += got;
        return got;
    }
};

Mono16kConverter::Mono16kConverter(AudioFormat input) : impl_(std::make_unique<Impl>()) {
    if (input.sampleRate <= 0 || input.channels <= 0)
        throw ResamplerError("The audio states no sample rate or channel count.", "invalidFormat");
    impl_->input = input;
    if (input.sampleRate == kEngineSampleRateHz) return;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    const int rc = errors::checkedForMemory(swr_alloc_set_opts2(&impl_->resampler, &mono, AV_SAMPLE_FMT_FLT,
                                                                kEngineSampleRateHz, &mono, AV_SAMPLE_FMT_FLT,
                                                                input.sampleRate, 0, nullptr));
    if (rc < 0 || errors::checkedForMemory(swr_init(impl_->resampler)) < 0)
        throw ResamplerError("The audio could not be resampled.", "resampleFailed");
}

Mono16kConverter::~Mono16kConverter() = default;

std::int64_t Mono16kConverter::outputFrames(std::int64_t inputFrames, int inputRate) {
    // Integer arithmetic stays exact for any file length (no 2^32 limit).
    const auto rate = static_cast<std::int64_t>(inputRate);
    const auto whole = inputFrames / rate;
    const auto rest = inputFrames % rate;
    return whole * kEngineSampleRateHz + (rest * kEngineSampleRateHz + rate / 2) / rate;
}

void Mono16kConverter::push(const float* frames, std::size_t frameCount) {
    auto& s = *impl_;
    if (frameCount == 0 || s.finished) return;
    s.framesIn += static_cast<std::int64_t>(frameCount);
    if (s.queuedFrames() == 0) {
        s.queued.clear();
        s.queuedOffset = 0;
    }
    const std::size_t start = s.queued.size();
    s.queued.resize(start + frameCount);
    // Samples far past full scale are bounded first: their sum over the
    // channels, or the resampler's filter, would overflow to infinity.
    const auto channels = static_cast<std::size_t>(s.input.channels);
    if (channels == 1) {
        std::transform(frames, frames + frameCount, s.queued.data() + start, boundedSample);
        return;
    }
    // Averaging here rather than in the resampler: its own downmix weights
    // the channels for loudness, not as a plain mean.
    const float scale = 1.0f / static_cast<float>(channels);
    for (std::size_t f = 0; f < frameCount; ++f) {
        const float* frame = frames + f * channels;
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) sum += boundedSample(frame[c]);
        s.queued[start + f] = sum * scale;
    }
}

void Mono16kConverter::finish() { impl_->finished = true; }

std::size_t Mono16kConverter::pull(float* out, std::size_t maxFrames) {
    auto& s = *impl_;
    // Never beyond the length the input so far makes: frames handed out
    // cannot be taken back when the end comes.
    const std::int64_t left = outputFrames(s.framesIn, s.input.sampleRate) - s.framesOut;
    const std::size_t room = std::min({maxFrames, kMaxPullFrames, static_cast<std::size_t>(std::max<std::int64_t>(left, 0))});
    if (room == 0) return 0;
    std::size_t got = s.resampler ? s.resample(out, static_cast<int>(room)) : s.passThrough(out, room);
    if (got == 0 && s.finished) {
        // The tail fell short of the exact length: silence completes it.
        std::fill_n(out, room, 0.0f);
        got = room;
    }
    s.framesOut += static_cast<std::int64_t>(got);
    return got;
}

} // namespace talvoro::media
