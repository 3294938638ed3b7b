#include "media/Mono16kCopy.h"

#include "media/AudioFile.h"
#include "media/Mono16kConverter.h"
#include "media/NativeSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace talvoro::media {
namespace {

namespace fs = std::filesystem;

// About four seconds of 16 kHz audio per write: a stop request is seen
// within milliseconds, and the header the writer keeps valid is rewritten
// rarely.
constexpr std::size_t kBlockFrames = 65536;
// Room for the WAV header and a stated length that falls a little short.
constexpr double kSizeSlackBytes = 1 << 20;
constexpr double kSizeSlackFraction = 0.01;

// Whether a copy is worth making, and its expected size in bytes.
std::optional<double> copyBytes(const fs::path& source) {
    const auto native = openNativeSource(source);
    // libsndfile's containers are read directly just as cheaply.
    if (native->frameCount()) return std::nullopt;
    const auto seconds = native->declaredDurationSeconds();
    if (!seconds) return std::nullopt;
    return *seconds * kEngineSampleRateHz * sizeof(float) * (1.0 + kSizeSlackFraction) + kSizeSlackBytes;
}

bool hasRoom(const fs::path& folder, double bytes) {
    std::error_code error;
    const fs::space_info space = fs::space(folder, error);
    return !error && static_cast<double>(space.available) >= bytes + static_cast<double>(Mono16kCopy::kDiskReserveBytes);
}

} // namespace

std::optional<Mono16kCopy> Mono16kCopy::decode(const fs::path& source, const fs::path& folder, std::stop_token stop) {
    const std::optional<double> bytes = copyBytes(source);
    if (!bytes || !hasRoom(folder, *bytes)) return std::nullopt;
    // An unnamed file: the kernel frees it with its last descriptor.
    const int descriptor = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor < 0) return std::nullopt;
    Mono16kCopy copy(descriptor);

    // Read errors are the source's and pass on; write errors only mean the
    // source is read directly instead.
    AudioFileReader reader(source, AudioFileReader::Output::Mono16k);
    std::optional<WavWriter> writer;
    try {
        writer.emplace(copy.path(), AudioFormat{kEngineSampleRateHz, 1}, WavWriter::Encoding::Float32);
    } catch (const MediaError&) {
        return std::nullopt;
    }
    std::vector<float> block(kBlockFrames);
    while (!stop.stop_requested()) {
        const std::size_t got = reader.read(block.data(), block.size());
        try {
            if (got == 0) {
                writer->close();
                return copy;
            }
            writer->write(block.data(), got);
        } catch (const MediaError&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

Mono16kCopy::Mono16kCopy(int descriptor)
    : descriptor_(descriptor), path_("/proc/self/fd/" + std::to_string(descriptor)) {}

Mono16kCopy::~Mono16kCopy() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

Mono16kCopy::Mono16kCopy(Mono16kCopy&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), path_(std::move(other.path_)) {}

Mono16kCopy& Mono16kCopy::operator=(Mono16kCopy&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

} // namespace talvoro::media
