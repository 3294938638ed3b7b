#pragma once
// A compressed file decoded once into 16 kHz mono float samples, kept in an
// unnamed temporary file for engines that read a file several times over.
// Each reading of the copy is then a plain file read instead of another
// decode, and no reader holds the container's packet index (an MP4 keeps
// megabytes of it per hour of audio, for every open reader). The samples are
// exactly those an AudioFileReader with Mono16k output gives for the source.
//
// The file has no name: it vanishes when the copy is destroyed or the process
// ends however it ends, so nothing is ever left behind in the folder.
#include <filesystem>
#include <optional>
#include <stop_token>

namespace talvoro::media {

class Mono16kCopy {
public:
    // Decodes `source` into an unnamed file in the existing `folder`.
    // Gives nothing, and the caller reads `source` directly, when a copy
    // would not help or cannot be made safely: `source` is a PCM container
    // (WAV, FLAC, AIFF, read directly just as cheaply), its length is not
    // stated up front, the folder cannot be used, the copy would leave less
    // than kDiskReserveBytes free there, or writing fails.
    // Gives nothing as well when `stop` is requested; the caller tells by the
    // token. Throws MediaError when `source` itself cannot be read, as a
    // direct reading would.
    static std::optional<Mono16kCopy> decode(const std::filesystem::path& source, const std::filesystem::path& folder,
                                             std::stop_token stop = {});

    // Free space a copy never takes: a recording may be writing to the
    // same disk at the same time.
    static constexpr unsigned long long kDiskReserveBytes = 1ull << 30;

    ~Mono16kCopy();
    Mono16kCopy(Mono16kCopy&& other) noexcept;
    Mono16kCopy& operator=(Mono16kCopy&& other) noexcept;
    Mono16kCopy(const Mono16kCopy&) = delete;
    Mono16kCopy& operator=(const Mono16kCopy&) = delete;

    // A path any thread of this process opens the copy by (a WAV file) while
    // the copy lives.
    const std::filesystem::path& path() const { return path_; }

private:
    explicit Mono16kCopy(int descriptor);

    int descriptor_ = -1;
    std::filesystem::path path_;
};

} // namespace talvoro::media
