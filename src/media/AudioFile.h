#pragma once
// Reading and writing audio files: the one place that knows FFmpeg and
// libsndfile. Everything streams in blocks; nothing holds a whole file in its
// native format.
#include "core/Error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace talvoro::media {

// A file that cannot be opened, holds no audio stream, or fails while being
// read or written. userMessage() is a sentence naming the file; diagnostic()
// names the case with the path and FFmpeg's or libsndfile's reason:
//   cannotOpen(path: "...", reason: "...")     missing, a folder, not audio
//   noAudioStream(path: "...")                 e.g. a video without sound
//   readFailed(path: "...", reason: "...")     failed or cut off after opening
//   cannotCreate(path: "...", reason: "...")   a file to write
//   writeFailed(path: "...", reason: "...")
//   resampleFailed, invalidFormat              the 16 kHz conversion
class MediaError : public Error {
public:
    using Error::Error;
};

// No speech fits under the 500 Hz limit of a lower sample rate (telephony's
// 8 kHz is the lowest in real use): a rate below this one is not sound.
inline constexpr int kLowestAudioRateHz = 1000;

struct AudioFormat {
    int sampleRate = 0;
    int channels = 0;
    bool operator==(const AudioFormat&) const = default;
};

// Frames per block for reading `channels` interleaved channels: `frames` for
// up to eight channels and proportionally fewer beyond (at least one), so a
// buffer never holds more than frames * 8 samples whatever channel count a
// header claims.
std::size_t blockFrames(std::size_t frames, int channels);

// Streams float samples (interleaved frames) from any audio or video file:
// libsndfile for WAV/FLAC/AIFF, FFmpeg for everything else (the best audio
// stream of a video).
class AudioFileReader {
public:
    enum class Output {
        Native,   // the file's own rate and channel count
        Mono16k,  // 16 kHz mono: channels averaged, resampler tail flushed
    };

    // Throws MediaError when the file cannot be opened or has no audio.
    AudioFileReader(const std::filesystem::path& path, Output output);
    ~AudioFileReader();
    AudioFileReader(AudioFileReader&&) noexcept;
    AudioFileReader& operator=(AudioFileReader&&) noexcept;

    // Format of the samples read() delivers.
    AudioFormat format() const;
    // Frames the file holds at the delivered rate when known up front: exact
    // for WAV, FLAC and AIFF (the 16 kHz length is round(frames * 16000 /
    // rate), and read() delivers exactly that many); absent for FFmpeg files.
    std::optional<std::int64_t> frameCount() const;
    // Reads up to maxFrames frames into out (maxFrames * channels floats).
    // Returns the frames read; 0 only at the end. A sample that is not a
    // finite number (NaN, infinity) carries no sound and reads as 0. Throws
    // MediaError on a read error in mid-file, also when a file ends well
    // before the length its container states (never a silently shorter
    // result), or when a stream changes midway to a rate below
    // kLowestAudioRateHz. Single corrupt packets of compressed audio are
    // skipped. Not thread-safe: one thread reads a reader at a time;
    // separate readers are independent.
    std::size_t read(float* out, std::size_t maxFrames);

    // Native output only: continues reading at `frame` (clamped to the end).
    // Exact and immediate for WAV, FLAC and AIFF; other files are decoded up
    // to the frame (from the start again when moving backwards). Throws
    // MediaError like read(), std::logic_error for Mono16k output.
    void seek(std::int64_t frame);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The whole file as 16 kHz mono float samples (the engines' input). When
// `stop` is triggered, reading ends within one block of a few seconds of
// audio and what was read so far comes back; the caller tells by the token.
std::vector<float> readMono16k(const std::filesystem::path& path, std::stop_token stop = {});

// Duration in seconds: exact for libsndfile files; for other files the
// container's duration unless it was only estimated, then counted by decoding.
double durationSeconds(const std::filesystem::path& path);

// Writes WAV files. The header is kept valid while writing, so a process that
// dies mid-recording leaves a readable file.
class WavWriter {
public:
    enum class Encoding { Float32, Pcm16 };

    // Throws MediaError when the file cannot be created.
    WavWriter(const std::filesystem::path& path, AudioFormat format, Encoding encoding);
    ~WavWriter();
    WavWriter(WavWriter&&) noexcept;
    WavWriter& operator=(WavWriter&&) noexcept;

    // Appends frames (interleaved). Throws MediaError on a write failure, and
    // then the block counts as not written at all: the next write (a retry,
    // e.g. once a full disk has room again) first cuts off whatever part of
    // it reached the file and continues right after the last whole write.
    void write(const float* frames, std::size_t frameCount);
    std::int64_t framesWritten() const;
    // Flushes and closes; later writes throw. Called by the destructor too.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace talvoro::media
