// The PCM containers through libsndfile: their headers state the exact frame
// count, so durations need no decoding and the 16 kHz length is known up front.
#include "media/MediaErrors.h"
#include "media/NativeSource.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string_view>

namespace talvoro::media {
namespace {

std::uint32_t littleEndian32(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16
        | std::uint32_t{bytes[3]} << 24;
}

// The frames a plain RIFF/WAVE file's header promises, when it states them:
// libsndfile quietly shortens a data chunk that runs past the end of the file,
// which would pass a cut-off recording for a shorter one. Nothing for other
// containers, compressed sample formats and streamed headers (size 0 or
// 0xFFFFFFFF, "length unknown").
std::optional<std::int64_t> promisedWavFrames(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<unsigned char, 12> riff{};
    if (!in.read(reinterpret_cast<char*>(riff.data()), riff.size())) return std::nullopt;
    if (std::string_view(reinterpret_cast<const char*>(riff.data()), 4) != "RIFF"
        || std::string_view(reinterpret_cast<const char*>(riff.data()) + 8, 4) != "WAVE")
        return std::nullopt;
    std::uint32_t blockAlign = 0;
    // A few dozen chunks at most precede the samples in any real file.
    for (int chunk = 0; chunk < 64; ++chunk) {
        std::array<unsigned char, 8> header{};
        if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) return std::nullopt;
        const std::string_view id(reinterpret_cast<const char*>(header.data()), 4);
        const std::uint32_t size = littleEndian32(header.data() + 4);
        if (id == "fmt ") {
            std::array<unsigned char, 16> format{};
            if (size < format.size() || !in.read(reinterpret_cast<char*>(format.data()), format.size()))
                return std::nullopt;
            const unsigned tag = format[0] | unsigned{format[1]} << 8;
            // PCM, IEEE float, A-law, mu-law, extensible: fixed-size frames.
            if (tag != 1 && tag != 3 && tag != 6 && tag != 7 && tag != 0xFFFE) return std::nullopt;
            blockAlign = format[12] | std::uint32_t{format[13]} << 8;
            in.seekg(static_cast<std::streamoff>(size - format.size() + (size & 1)), std::ios::cur);
        } else if (id == "data") {
            if (blockAlign == 0 || size == 0 || size == 0xFFFFFFFFu) return std::nullopt;
            return static_cast<std::int64_t>(size / blockAlign);
        } else {
            in.seekg(static_cast<std::streamoff>(size) + (size & 1), std::ios::cur);
        }
        if (!in) return std::nullopt;
    }
    return std::nullopt;
}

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
            throw errors::readFailed(path_, errors::sndfileReason(sf_strerror(file_), errno));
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
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
        // Reading then stops where the file does, with an error.
        if (const auto promised = promisedWavFrames(path); promised && *promised > info.frames)
            info.frames = *promised;
    }
    return std::make_unique<SndfileSource>(file, info, path);
}

std::unique_ptr<NativeSource> openNativeSource(const std::filesystem::path& path) {
    // Only a regular file is audio: opening a FIFO would wait for a writer
    // forever and a device would stream without end.
    std::error_code ec;
    const auto type = std::filesystem::status(path, ec).type();
    switch (type) {
    case std::filesystem::file_type::regular: break;
    case std::filesystem::file_type::not_found: throw errors::cannotOpen(path, "no such file");
    case std::filesystem::file_type::directory: throw errors::cannotOpen(path, "it is a folder");
    case std::filesystem::file_type::fifo: throw errors::cannotOpen(path, "it is a pipe, not a file");
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block: throw errors::cannotOpen(path, "it is a device, not a file");
    case std::filesystem::file_type::socket: throw errors::cannotOpen(path, "it is a socket, not a file");
    default: throw errors::cannotOpen(path, ec ? ec.message() : "it is not a regular file");
    }
    if (auto source = openSndfileSource(path)) return source;
    return openFfmpegSource(path);
}

} // namespace talvoro::media
