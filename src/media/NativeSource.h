#pragma once
// A decoder that delivers a file's samples in its own rate and channel count,
// as interleaved floats. Two kinds exist: libsndfile for the PCM containers
// (WAV, FLAC, AIFF: exact frame counts) and FFmpeg for everything else. The
// kinds stay in their .cpp files; only this interface is shared.
#include "media/AudioFile.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace talvoro::media {

class NativeSource {
public:
    virtual ~NativeSource() = default;

    virtual AudioFormat format() const = 0;
    // The exact number of frames, when the container states it reliably.
    virtual std::optional<std::int64_t> frameCount() const = 0;
    // The duration the container declares, unless it is only an estimate
    // (from the bit rate); then the caller counts by decoding.
    virtual std::optional<double> declaredDurationSeconds() const = 0;
    // Up to maxFrames frames into out; 0 only at the end. Throws MediaError
    // when reading fails before the end.
    virtual std::size_t read(float* out, std::size_t maxFrames) = 0;
    // Moves to `frame` when the container allows exact positioning; false
    // when the caller has to get there by reading.
    virtual bool seekExactly(std::int64_t frame) = 0;
};

// libsndfile's reader when the file is one of its PCM containers, else null.
// Throws MediaError only for a recognised file that then fails.
std::unique_ptr<NativeSource> openSndfileSource(const std::filesystem::path& path);
// FFmpeg's reader for the best audio stream. Throws MediaError.
std::unique_ptr<NativeSource> openFfmpegSource(const std::filesystem::path& path);
// The right reader for the file. Throws MediaError.
std::unique_ptr<NativeSource> openNativeSource(const std::filesystem::path& path);

} // namespace talvoro::media
