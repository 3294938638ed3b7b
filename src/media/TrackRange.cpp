#include "media/TrackRange.h"

#include "media/AudioFile.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>
#include <vector>

namespace talvoro::media {
namespace {

// One buffer of this many frames is reused for the whole copy, so memory does
// not grow with the length of the recording.
constexpr std::int64_t kChunkFrames = 65536;

} // namespace

std::int64_t frameAtSeconds(double seconds, int sampleRate) {
    if (!(seconds > 0.0) || sampleRate <= 0) return 0;
    const double frame = std::floor(seconds * static_cast<double>(sampleRate));
    if (frame >= 9.0e18) return INT64_MAX;
    return static_cast<std::int64_t>(frame);
}

std::int64_t copyTrackRange(const std::filesystem::path& source, const std::filesystem::path& destination,
                            double startSeconds, std::optional<double> endSeconds) {
    std::error_code ec;
    if (!std::filesystem::exists(source, ec)) return 0;

    AudioFileReader reader(source, AudioFileReader::Output::Native);
    const AudioFormat format = reader.format();
    const std::int64_t startFrame = frameAtSeconds(startSeconds, format.sampleRate);
    std::optional<std::int64_t> endFrame;
    if (endSeconds) endFrame = frameAtSeconds(*endSeconds, format.sampleRate);
    if (const auto length = reader.frameCount()) endFrame = std::min(endFrame.value_or(*length), *length);
    if (endFrame && startFrame >= *endFrame) return 0;

    reader.seek(startFrame);
    const auto chunk = static_cast<std::int64_t>(blockFrames(kChunkFrames, format.channels));
    std::vector<float> buffer(static_cast<std::size_t>(chunk) * static_cast<std::size_t>(format.channels));
    std::unique_ptr<WavWriter> writer;
    std::int64_t written = 0;
    try {
        while (!endFrame || written < *endFrame - startFrame) {
            const std::int64_t want = endFrame ? std::min(chunk, *endFrame - startFrame - written) : chunk;
            const std::size_t got = reader.read(buffer.data(), static_cast<std::size_t>(want));
            if (got == 0) break;
            // Created on the first frame: a range past the end of a file whose
            // length is only known by decoding still writes nothing.
            if (!writer) writer = std::make_unique<WavWriter>(destination, format, WavWriter::Encoding::Float32);
            writer->write(buffer.data(), got);
            written += static_cast<std::int64_t>(got);
        }
        if (writer) writer->close();
    } catch (...) {
        if (writer) {
            writer.reset();
            std::filesystem::remove(destination, ec);
        }
        throw;
    }
    return written;
}

} // namespace talvoro::media
