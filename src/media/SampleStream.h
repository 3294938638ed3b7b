#pragma once
// A source of 16 kHz mono samples read from its start, once or several times:
// the recognizer's front end and the diarization engine read a file in two
// passes without holding it in memory.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace talvoro::media {

class AudioFileReader;

class SampleStream {
public:
    virtual ~SampleStream() = default;
    // Up to out.size() samples; 0 only at the end. Throws on a read error.
    virtual std::size_t read(std::span<float> out) = 0;
    // A later reading ended before the first one did: the source changed
    // while it was being read. Throws an error naming the source.
    [[noreturn]] virtual void endedEarly();
};

// Opens the samples from their start; called once per reading.
using OpenSampleStream = std::function<std::unique_ptr<SampleStream>()>;

// Samples already in memory.
class SpanSampleStream final : public SampleStream {
public:
    explicit SpanSampleStream(std::span<const float> samples) : samples_(samples) {}
    std::size_t read(std::span<float> out) override;

private:
    std::span<const float> samples_;
    std::size_t next_ = 0;
};

// An audio file read as 16 kHz mono, opened anew for each reading. A later
// reading that ends early is a read error naming the file, with `changed`
// saying what the file changed during.
class FileSampleStream final : public SampleStream {
public:
    FileSampleStream(const std::filesystem::path& path, std::string changed);
    ~FileSampleStream() override;
    std::size_t read(std::span<float> out) override;
    [[noreturn]] void endedEarly() override;

private:
    std::filesystem::path path_;
    std::string changed_;
    std::unique_ptr<AudioFileReader> reader_;
};

} // namespace talvoro::media
