/*
 * Gives the sample streams their reads. A span is copied out from a cursor. A file is decoded to
 * 16 kHz mono by an AudioFileReader made when the stream is built. An early end throws, and a file
 * stream names its file.
 */
#include "media/SampleStream.h"

#include "media/AudioFile.h"
#include "media/MediaErrors.h"

#include <algorithm>
#include <stdexcept>

namespace talvoro::media {

void SampleStream::endedEarly() {
    throw std::runtime_error("the audio ended early when read again: it changed while it was being transcribed");
}

// Copies only what follows next_, so a span read to its end gives 0 from then on.
std::size_t SpanSampleStream::read(std::span<float> out) {
    const std::size_t count = std::min(out.size(), samples_.size() - next_);
    std::copy_n(samples_.data() + next_, count, out.data());
    next_ += count;
    return count;
}

FileSampleStream::FileSampleStream(const std::filesystem::path& path, std::string changed)
    : path_(path), changed_(std::move(changed)),
      reader_(std::make_unique<AudioFileReader>(path, AudioFileReader::Output::Mono16k)) {}

FileSampleStream::~FileSampleStream() = default;

std::size_t FileSampleStream::read(std::span<float> out) { return reader_->read(out.data(), out.size()); }

void FileSampleStream::endedEarly() { throw errors::readFailed(path_, "the file changed while " + changed_); }

} // namespace talvoro::media
