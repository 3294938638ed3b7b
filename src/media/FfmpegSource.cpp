// Everything libsndfile does not read (compressed audio, video containers)
// through FFmpeg: the best audio stream is decoded and converted to
// interleaved float at the stream's own rate and channel layout.
#include "media/MediaErrors.h"
#include "media/NativeSource.h"
#include "media/ResamplerPieces.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace talvoro::media {
namespace {

std::string avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// A channel layout FFmpeg can rematrix by: an unspecified order (some WAV-like
// codecs) becomes the default layout of the same channel count.
AVChannelLayout usableLayout(const AVChannelLayout& layout) {
    AVChannelLayout out{};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&layout) == 0)
        av_channel_layout_default(&out, layout.nb_channels);
    else
        av_channel_layout_copy(&out, &layout);
    return out;
}

// How far the last packet may end before the stream's stated length: priming,
// padding and edit lists shift it by a few frames, never by a second.
constexpr double kTruncationToleranceSeconds = 1.0;
constexpr double kTruncationToleranceFraction = 0.01;
// Frames converted at a time (fewer for many channels).
constexpr std::size_t kPieceFrames = 4096;

class FfmpegSource final : public NativeSource {
public:
    explicit FfmpegSource(const std::filesystem::path& path) : path_(path) {
        try {
            open();
        } catch (...) {
            release();
            throw;
        }
    }
    ~FfmpegSource() override { release(); }
    FfmpegSource(const FfmpegSource&) = delete;
    FfmpegSource& operator=(const FfmpegSource&) = delete;

    AudioFormat format() const override { return format_; }
    // Compressed streams state their length only approximately (priming and
    // padding), so no exact count is claimed.
    std::optional<std::int64_t> frameCount() const override { return std::nullopt; }

    std::optional<double> declaredDurationSeconds() const override {
        // A length guessed from the bit rate is far off for variable-rate
        // files without a header (VBR MP3); those are counted by decoding.
        if (format_context_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return std::nullopt;
        if (format_context_->duration != AV_NOPTS_VALUE && format_context_->duration >= 0)
            return static_cast<double>(format_context_->duration) / AV_TIME_BASE;
        const AVStream* stream = format_context_->streams[stream_index_];
        if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0)
            return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
        return std::nullopt;
    }

    std::size_t read(float* out, std::size_t maxFrames) override {
        const auto channels = static_cast<std::size_t>(format_.channels);
        std::size_t done = 0;
        while (done < maxFrames) {
            if (pending_offset_ == pending_.size()) {
                pending_.clear();
                pending_offset_ = 0;
                if (!decodeMore()) break;
                continue;
            }
            const std::size_t available = (pending_.size() - pending_offset_) / channels;
            const std::size_t take = std::min(available, maxFrames - done);
            std::memcpy(out + done * channels, pending_.data() + pending_offset_, take * channels * sizeof(float));
            pending_offset_ += take * channels;
            done += take;
        }
        return done;
    }

    // Compressed streams seek to packet boundaries only; the reader decodes
    // its way to the exact frame instead.
    bool seekExactly(std::int64_t) override { return false; }

private:
    void open() {
        // Paths come from users and from the agent's clients: FFmpeg must take
        // them as plain local files (never as URLs or protocol specs such as
        // "concat:" or "subfile,"), and a playlist inside a file must not make
        // it reach out to the network.
        const std::string url = "file:" + std::filesystem::absolute(path_).string();
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        int rc = avformat_open_input(&format_context_, url.c_str(), nullptr, &options);
        av_dict_free(&options);
        if (errors::checkedForMemory(rc) < 0) throw errors::cannotOpen(path_, avErrorText(rc));
        rc = errors::checkedForMemory(avformat_find_stream_info(format_context_, nullptr));
        if (rc < 0) throw errors::cannotOpen(path_, avErrorText(rc));

        const AVCodec* codec = nullptr;
        rc = av_find_best_stream(format_context_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (rc == AVERROR_STREAM_NOT_FOUND) throw errors::noAudioStream(path_);
        if (rc < 0 || !codec) throw errors::cannotOpen(path_, rc < 0 ? avErrorText(rc) : "no decoder for its audio");
        stream_index_ = rc;
        // Only the audio stream is demuxed: a video's frames are never read.
        for (unsigned i = 0; i < format_context_->nb_streams; ++i)
            if (static_cast<int>(i) != stream_index_) format_context_->streams[i]->discard = AVDISCARD_ALL;

        codec_context_ = errors::checkedForMemory(avcodec_alloc_context3(codec));
        rc = avcodec_parameters_to_context(codec_context_, format_context_->streams[stream_index_]->codecpar);
        if (rc < 0) throw errors::cannotOpen(path_, avErrorText(rc));
        codec_context_->thread_count = 1;  // callers decide how many files to decode at once
        rc = errors::checkedForMemory(avcodec_open2(codec_context_, codec, nullptr));
        if (rc < 0) throw errors::cannotOpen(path_, avErrorText(rc));

        if (codec_context_->sample_rate <= 0 || codec_context_->ch_layout.nb_channels <= 0)
            throw errors::cannotOpen(path_, "the audio stream states no sample rate or channel count");
        format_ = {codec_context_->sample_rate, codec_context_->ch_layout.nb_channels};
        out_layout_ = usableLayout(codec_context_->ch_layout);

        packet_ = errors::checkedForMemory(av_packet_alloc());
        frame_ = errors::checkedForMemory(av_frame_alloc());
    }

    void release() {
        swr_free(&resampler_);
        av_channel_layout_uninit(&in_layout_);
        av_channel_layout_uninit(&out_layout_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_context_);
        avformat_close_input(&format_context_);
    }

    // Fills pending_ with at least one sample, or returns false at the end.
    bool decodeMore() {
        while (pending_.empty()) {
            if (resampler_ && (resampler_holds_more_ || flushing_)) {
                pullResampled();
                continue;
            }
            if (frame_held_) {
                // The previous format's tail is out: the frame that changed it follows.
                frame_held_ = false;
                convert(frame_);
                av_frame_unref(frame_);
                continue;
            }
            if (finished_) return false;
            const int rc = errors::checkedForMemory(avcodec_receive_frame(codec_context_, frame_));
            if (rc == 0) {
                ++decoded_frames_;
                if (frame_->sample_rate != format_.sampleRate && frame_->sample_rate < kLowestAudioRateHz)
                    throw errors::readFailed(path_, "its audio changes to a sample rate of " +
                                                        std::to_string(frame_->sample_rate) + " Hz, too low for sound");
                if (resampler_ && !sameFormat(frame_)) {
                    // The old resampler's tail comes first; the frame waits.
                    flushing_ = true;
                    frame_held_ = true;
                    continue;
                }
                convert(frame_);
                av_frame_unref(frame_);
            } else if (rc == AVERROR_EOF) {
                flushing_ = resampler_ != nullptr;
                finished_ = true;
                if (decoded_frames_ == 0 && skipped_packets_ > 0)
                    throw errors::readFailed(path_, "no packet of its audio could be decoded");
            } else if (rc == AVERROR(EAGAIN)) {
                feedPacket();
            } else {
                // A corrupt packet: the decoder drops it and goes on with the
                // next one, as FFmpeg's own tools do.
                ++skipped_packets_;
            }
        }
        return true;
    }

    void feedPacket() {
        if (demuxer_ended_) {
            // The decoder wants more after the flush packet: it is done.
            finished_ = true;
            return;
        }
        for (;;) {
            const int rc = errors::checkedForMemory(av_read_frame(format_context_, packet_));
            if (rc == AVERROR(EAGAIN)) continue;
            if (rc == AVERROR_EOF) {
                // The demuxer also reports the end when the underlying read
                // failed; only the I/O context knows which it was.
                if (format_context_->pb && format_context_->pb->error < 0)
                    throw errors::readFailed(path_, avErrorText(format_context_->pb->error));
                checkReachedStatedLength();
                demuxer_ended_ = true;
                avcodec_send_packet(codec_context_, nullptr);
                return;
            }
            if (rc < 0) throw errors::readFailed(path_, avErrorText(rc));
            if (packet_->stream_index != stream_index_) {
                av_packet_unref(packet_);
                continue;
            }
            noteEnd(packet_);
            const int sent = avcodec_send_packet(codec_context_, packet_);
            av_packet_unref(packet_);
            errors::checkedForMemory(sent);
            if (sent < 0) ++skipped_packets_;
            return;
        }
    }

    void noteEnd(const AVPacket* packet) {
        const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (ts == AV_NOPTS_VALUE) return;
        const int64_t end = ts + std::max<int64_t>(packet->duration, 0);
        if (last_packet_end_ == AV_NOPTS_VALUE || end > last_packet_end_) last_packet_end_ = end;
    }

    // A cut-off file (an interrupted copy or download) often just ends: the
    // demuxer reports the end of the file, not an error. When the container
    // states the stream's length, falling well short of it is a read failure,
    // not a shorter recording.
    void checkReachedStatedLength() const {
        if (format_context_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return;
        const AVStream* stream = format_context_->streams[stream_index_];
        if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0 || last_packet_end_ == AV_NOPTS_VALUE) return;
        const double timeBase = av_q2d(stream->time_base);
        const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        const double stated = static_cast<double>(stream->duration) * timeBase;
        const double reached = static_cast<double>(last_packet_end_ - start) * timeBase;
        const double toleranceSeconds = std::max(kTruncationToleranceSeconds, stated * kTruncationToleranceFraction);
        if (reached < stated - toleranceSeconds)
            throw errors::readFailed(path_, "the file ends before its stated length");
    }

    bool sameFormat(const AVFrame* frame) const {
        AVChannelLayout layout = usableLayout(frame->ch_layout);
        const bool same = frame->format == in_sample_format_ && frame->sample_rate == in_rate_ &&
                          av_channel_layout_compare(&layout, &in_layout_) == 0;
        av_channel_layout_uninit(&layout);
        return same;
    }

    // Converts one decoded frame to interleaved float in the stream's first
    // format; a stream that changes rate or layout midway is resampled back.
    // Only a bounded piece comes out at once: the resampler keeps the rest
    // of the frame and gives it on through pullResampled(), so a frame at a
    // far lower rate than the stream's never becomes one huge buffer.
    void convert(const AVFrame* frame) {
        if (!resampler_ || !sameFormat(frame)) {
            swr_free(&resampler_);
            av_channel_layout_uninit(&in_layout_);
            in_layout_ = usableLayout(frame->ch_layout);
            in_sample_format_ = frame->format;
            in_rate_ = frame->sample_rate;
            const int rc = errors::checkedForMemory(
                swr_alloc_set_opts2(&resampler_, &out_layout_, AV_SAMPLE_FMT_FLT, format_.sampleRate, &in_layout_,
                                    static_cast<AVSampleFormat>(in_sample_format_), in_rate_, 0, nullptr));
            if (rc < 0 || errors::checkedForMemory(swr_init(resampler_)) < 0)
                throw errors::readFailed(path_, "its samples cannot be converted");
        }
        runResampler([&](uint8_t* out, int room) {
            return resampleNew(resampler_, out, room, frame->extended_data, frame->nb_samples);
        });
    }

    // The next piece of what the resampler holds, or of its tail when flushing.
    void pullResampled() {
        runResampler([&](uint8_t* out, int room) {
            return flushing_ ? resampleTail(resampler_, out, room) : resampleHeld(resampler_, out, room);
        });
        if (flushing_ && pending_.empty()) flushing_ = false;
    }

    // Fills pending_ with one piece of the resampler's output.
    template <class Call>
    void runResampler(Call call) {
        const auto channels = static_cast<std::size_t>(format_.channels);
        const int room = static_cast<int>(blockFrames(kPieceFrames, format_.channels));
        pending_.resize(static_cast<std::size_t>(room) * channels);
        const int got = call(reinterpret_cast<uint8_t*>(pending_.data()), room);
        if (got < 0) throw errors::readFailed(path_, avErrorText(got));
        pending_.resize(static_cast<std::size_t>(got) * channels);
        resampler_holds_more_ = got == room;
    }

    std::filesystem::path path_;
    AVFormatContext* format_context_ = nullptr;
    AVCodecContext* codec_context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* resampler_ = nullptr;
    AVChannelLayout in_layout_{};
    AVChannelLayout out_layout_{};
    int in_sample_format_ = -1;
    int in_rate_ = 0;
    int stream_index_ = -1;
    AudioFormat format_;
    std::vector<float> pending_;
    std::size_t pending_offset_ = 0;
    int64_t last_packet_end_ = AV_NOPTS_VALUE;  // in the stream's time base
    bool demuxer_ended_ = false;
    bool finished_ = false;
    bool resampler_holds_more_ = false;  // its last call filled all the room it had
    bool flushing_ = false;              // its tail is being drained
    bool frame_held_ = false;            // frame_ waits for that tail
    std::int64_t decoded_frames_ = 0;
    std::int64_t skipped_packets_ = 0;
};

} // namespace

std::unique_ptr<NativeSource> openFfmpegSource(const std::filesystem::path& path) {
    return std::make_unique<FfmpegSource>(path);
}

} // namespace talvoro::media
