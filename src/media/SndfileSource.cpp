// The PCM containers through libsndfile: their headers state the exact frame
// count, so durations need no decoding and the 16 kHz length is known up front.
#include "media/MediaErrors.h"
#include "media/NativeSource.h"

#include <sndfile.h>

#include <algorithm>

namespace talvoro::media {
namespace {

bool isPcmContainer(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_W64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_FLAC:
        return true;
    default:
        // MP3, Ogg and the rest go to FFmpeg, whose durations and decoders
        // handle them better.
        return false;
    }
}

class SndfileSource final : public NativeSource {
public:
    SndfileSource(SNDFILE* file, const SF_INFO& info, std::filesystem::path path)
        : file_(file), info_(info), path_(std::move(path)) {}
    ~SndfileSource() override { sf_close(file_); }
    SndfileSource(const SndfileSource&) = delete;
    SndfileSource& operator=(const SndfileSource&) = delete;

    AudioFormat format() const override { return {info_.samplerate, info_.channels}; }
    std::optional<std::int64_t> frameCount() const override { return info_.frames; }
    std::optional<double> declaredDurationSeconds() const override {
        return static_cast<double>(info_.frames) / info_.samplerate;
    }

    std::size_t read(float* out, std::size_t maxFrames) override {
        const sf_count_t left = info_.frames - position_;
        const sf_count_t wanted = std::min<sf_count_t>(static_cast<sf_count_t>(maxFrames), left);
        if (wanted <= 0) return 0;
        const sf_count_t got = sf_readf_float(file_, out, wanted);
        if (got < wanted) {
            // The header promised more frames than the file delivers: a damaged
            // or cut-off file. Saying so beats handing back a shorter track.
            const int code = sf_error(file_);
            throw errors::readFailed(path_, code != SF_ERR_NO_ERROR
                                                ? std::string(sf_error_number(code))
                                                : "the file ends before its stated length");
        }
        position_ += got;
        return static_cast<std::size_t>(got);
    }

    bool seekExactly(std::int64_t frame) override {
        const sf_count_t target = std::clamp<sf_count_t>(frame, 0, info_.frames);
        if (sf_seek(file_, target, SEEK_SET) != target)
            throw errors::readFailed(path_, std::string(sf_strerror(file_)));
        position_ = target;
        return true;
    }

private:
    SNDFILE* file_;
    SF_INFO info_;
    std::filesystem::path path_;
    sf_count_t position_ = 0;
};

} // namespace

std::unique_ptr<NativeSource> openSndfileSource(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return nullptr;
    // A FLAC stream written through a pipe states no length (libsndfile then
    // reports the largest count); FFmpeg counts such a file by decoding.
    if (!isPcmContainer(info.format) || info.samplerate <= 0 || info.channels <= 0 || info.frames < 0 ||
        info.frames == SF_COUNT_MAX) {
        sf_close(file);
        return nullptr;
    }
    return std::make_unique<SndfileSource>(file, info, path);
}

std::unique_ptr<NativeSource> openNativeSource(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw errors::cannotOpen(path, "it is a folder");
    if (!std::filesystem::exists(path, ec))
        throw errors::cannotOpen(path, "no such file");
    if (auto source = openSndfileSource(path)) return source;
    return openFfmpegSource(path);
}

} // namespace talvoro::media
