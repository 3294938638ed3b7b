// WAV tracks through libsndfile. The header is rewritten after every write so
// a recording cut short by a crash or power loss still opens with every frame
// written so far. Files start as RF64 that libsndfile writes as plain WAV for
// as long as the data fits a WAV header (4 GiB); only longer recordings (about
// three hours of 48 kHz stereo float) switch to RF64 instead of overflowing
// the 32-bit sizes and losing everything past the limit.
#include "media/AudioFile.h"

#include "core/UnfinishedFile.h"
#include "media/MediaErrors.h"

#include <sndfile.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvoro::media {

struct WavWriter::Impl {
    SNDFILE* file = nullptr;
    std::filesystem::path path;
    AudioFormat format;
    std::int64_t written = 0;
    std::int64_t bytesPerFrame = 0;
    std::int64_t dataOffset = -1; // where the samples begin; unknown: no recovery
    bool broken = false;          // the last write failed part way

    // After a failed write the file may hold part of it past the last whole
    // write: cut it back and continue right after the frames written.
    void recover() {
        if (dataOffset < 0) throw errors::writeFailed(path, "the file's layout is unknown");
        if (::truncate(path.c_str(), static_cast<off_t>(dataOffset + written * bytesPerFrame)) != 0)
            throw errors::writeFailed(path, std::strerror(errno));
        if (sf_seek(file, written, SEEK_SET | SFM_WRITE) != written)
            throw errors::writeFailed(path, errors::sndfileReason(sf_strerror(file), errno));
        broken = false;
    }
};

WavWriter::WavWriter(const std::filesystem::path& path, AudioFormat format, Encoding encoding)
    : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    impl_->format = format;
    if (format.sampleRate <= 0 || format.channels <= 0)
        throw errors::cannotCreate(path, "invalid sample rate or channel count");
    SF_INFO info{};
    info.samplerate = format.sampleRate;
    info.channels = format.channels;
    info.format = SF_FORMAT_RF64 | (encoding == Encoding::Float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    // libsndfile's first header is an RF64 one whose sizes are placeholders
    // (all ones: FFmpeg refuses such a file, sox takes it for days of audio),
    // and a process killed before the first write would leave it so. The
    // file is therefore made under an unfinished name and takes its own name
    // only once its header states the truth: no audio yet. What exists
    // already (a device, an unnamed file's /proc link, a file to overwrite)
    // is written where it is.
    struct stat existing {};
    const bool inPlace = ::lstat(path.c_str(), &existing) == 0 || errno != ENOENT;
    const std::filesystem::path opened = inPlace ? path : UnfinishedFile::nameFor(path);
    // Recordings are private: the file is made 0600 before the library opens
    // it (and keeps that mode when the library truncates it).
    const int made = ::open(opened.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (made < 0) throw errors::cannotCreate(path, std::strerror(errno));
    ::close(made);
    auto giveUp = [&](const std::string& reason) {
        if (impl_->file) sf_close(impl_->file);
        impl_->file = nullptr;
        if (!inPlace) ::unlink(opened.c_str());
        return errors::cannotCreate(path, reason);
    };
    impl_->file = sf_open(opened.c_str(), SFM_WRITE, &info);
    if (!impl_->file) throw giveUp(errors::sndfileReason(sf_strerror(nullptr), errno));
    sf_command(impl_->file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    sf_command(impl_->file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    // Out-of-range samples saturate instead of wrapping around to the opposite sign.
    sf_command(impl_->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // Now in the layout that every later header keeps (plain WAV, room for
    // RF64's sizes): the first rewrite lays it out, the second puts its
    // length into the RIFF size.
    for (int pass = 0; pass < 2; ++pass) sf_command(impl_->file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    if (sf_error(impl_->file) != SF_ERR_NO_ERROR)
        throw giveUp(errors::sndfileReason(sf_strerror(impl_->file), errno));
    if (!inPlace && ::rename(opened.c_str(), path.c_str()) != 0) throw giveUp(std::strerror(errno));
    impl_->bytesPerFrame = static_cast<std::int64_t>(format.channels) * (encoding == Encoding::Float32 ? 4 : 2);
    // What follows the header is the samples.
    struct stat created {};
    if (::stat(path.c_str(), &created) == 0 && S_ISREG(created.st_mode)) impl_->dataOffset = created.st_size;
}

WavWriter::~WavWriter() {
    if (impl_) close();
}

WavWriter::WavWriter(WavWriter&&) noexcept = default;

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
    if (this != &other) {
        if (impl_) close();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

void WavWriter::write(const float* frames, std::size_t frameCount) {
    if (!impl_ || !impl_->file) throw errors::writeFailed(impl_ ? impl_->path : std::filesystem::path(), "the file is closed");
    if (frameCount == 0) return;
    if (impl_->broken) impl_->recover();
    const auto wanted = static_cast<sf_count_t>(frameCount);
    const sf_count_t done = sf_writef_float(impl_->file, frames, wanted);
    if (done != wanted) {
        // All or nothing: the part that did get out is cut off again before
        // the next write, so a caller can retry the whole block.
        const int code = errno;
        impl_->broken = true;
        throw errors::writeFailed(impl_->path, errors::sndfileReason(sf_strerror(impl_->file), code));
    }
    impl_->written += done;
}

std::int64_t WavWriter::framesWritten() const { return impl_ ? impl_->written : 0; }

void WavWriter::close() {
    if (impl_ && impl_->file) {
        sf_close(impl_->file);
        impl_->file = nullptr;
    }
}

} // namespace talvoro::media
