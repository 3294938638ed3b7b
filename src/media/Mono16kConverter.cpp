#include "media/Mono16kConverter.h"

#include "media/MediaErrors.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace talvoro::media {

struct Mono16kConverter::Impl {
    AudioFormat input;
    SwrContext* resampler = nullptr;  // null when the input is already 16 kHz
    std::vector<float> mono;
    std::int64_t framesIn = 0;
    std::int64_t framesOut = 0;
    bool finished = false;

    ~Impl() { swr_free(&resampler); }

    void resample(const float* samples, int count, std::vector<float>& out) {
        const auto* input = reinterpret_cast<const uint8_t*>(samples);
        for (;;) {
            const int room = swr_get_out_samples(resampler, count);
            if (room <= 0) return;
            const std::size_t start = out.size();
            out.resize(start + static_cast<std::size_t>(room));
            auto* target = reinterpret_cast<uint8_t*>(out.data() + start);
            const int got = swr_convert(resampler, &target, room, samples ? &input : nullptr, count);
            if (got < 0) throw ResamplerError("The audio could not be resampled.", "resampleFailed");
            out.resize(start + static_cast<std::size_t>(got));
            framesOut += got;
            if (samples || got == 0) return;
        }
    }
};

Mono16kConverter::Mono16kConverter(AudioFormat input) : impl_(std::make_unique<Impl>()) {
    if (input.sampleRate <= 0 || input.channels <= 0)
        throw ResamplerError("The audio states no sample rate or channel count.", "invalidFormat");
    impl_->input = input;
    if (input.sampleRate == kEngineSampleRateHz) return;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    const int rc = swr_alloc_set_opts2(&impl_->resampler, &mono, AV_SAMPLE_FMT_FLT, kEngineSampleRateHz, &mono,
                                       AV_SAMPLE_FMT_FLT, input.sampleRate, 0, nullptr);
    if (rc < 0 || swr_init(impl_->resampler) < 0)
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

void Mono16kConverter::push(const float* frames, std::size_t frameCount, std::vector<float>& out) {
    auto& s = *impl_;
    if (frameCount == 0 || s.finished) return;
    s.framesIn += static_cast<std::int64_t>(frameCount);
    const auto channels = static_cast<std::size_t>(s.input.channels);
    float* mono;
    if (channels == 1 && s.resampler) {
        mono = const_cast<float*>(frames);
    } else {
        // Averaging here rather than in the resampler: its own downmix weights
        // the channels for loudness, not as a plain mean.
        std::vector<float>& target = s.resampler ? s.mono : out;
        const std::size_t start = s.resampler ? 0 : out.size();
        target.resize(start + frameCount);
        const float scale = 1.0f / static_cast<float>(channels);
        for (std::size_t f = 0; f < frameCount; ++f) {
            const float* frame = frames + f * channels;
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c) sum += frame[c];
            target[start + f] = sum * scale;
        }
        if (!s.resampler) {
            s.framesOut += static_cast<std::int64_t>(frameCount);
            return;
        }
        mono = s.mono.data();
    }
    s.resample(mono, static_cast<int>(frameCount), out);
}

void Mono16kConverter::finish(std::vector<float>& out) {
    auto& s = *impl_;
    if (s.finished) return;
    s.finished = true;
    if (s.resampler) s.resample(nullptr, 0, out);
    const std::int64_t wanted = outputFrames(s.framesIn, s.input.sampleRate);
    const std::int64_t extra = s.framesOut - wanted;
    if (extra > 0) {
        const auto drop = std::min<std::int64_t>(extra, static_cast<std::int64_t>(out.size()));
        out.resize(out.size() - static_cast<std::size_t>(drop));
    } else if (extra < 0) {
        out.insert(out.end(), static_cast<std::size_t>(-extra), 0.0f);
    }
    s.framesOut = wanted;
}

} // namespace talvoro::media
