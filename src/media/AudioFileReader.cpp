/*
 * Reads an audio file either at its native rate and channels or as 16 kHz mono, for streaming
 * reads, a whole-file load and a duration query. A NativeSource decodes the file. In Mono16k mode
 * each read pulls from a Mono16kConverter, and when the converter is empty, feedConverter decodes
 * the next native block or marks the end. Native mode passes frames straight through and counts
 * them in position, so seek can read forward or reopen the source. Samples that are not finite are
 * zeroed on both paths.
 */
#include "media/AudioFile.h"

#include "media/Mono16kConverter.h"
#include "media/NativeSource.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace talvoro::media {
namespace {

// Native frames decoded per refill of the 16 kHz output.
constexpr std::size_t kConversionBlockFrames = 16384;
// Channels a block holds whole; more make the block shorter.
constexpr std::size_t kFullBlockChannels = 8;

// A sample that is not a finite number carries no sound: it reads as
// silence, so neither the sound check nor the engines ever see it.
void silenceNonFinite(float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i])) samples[i] = 0.0f;
}

} // namespace

struct AudioFileReader::Impl {
    std::filesystem::path path;
    std::unique_ptr<NativeSource> source;
    std::int64_t position = 0;  // native frames delivered (Native output)
    Output output;
    std::unique_ptr<Mono16kConverter> converter;
    std::vector<float> block;  // native frames being converted
    bool sourceEnded = false;

    // Hands the converter the next native block, or the end.
    void feedConverter() {
        const int channels = source->format().channels;
        // With 8 or fewer channels the block is 16384 frames; at 16 channels it is 8192 frames, so
        // the block stays at 131072 floats.
        const std::size_t frames = blockFrames(kConversionBlockFrames, channels);
        block.resize(frames * static_cast<std::size_t>(channels));
        const std::size_t got = source->read(block.data(), frames);
        // A zero read counts as the end: finish lets the converter drain its tail and pad to the
        // exact length, and sourceEnded stops read from feeding again.
        if (got == 0) {
            sourceEnded = true;
            converter->finish();
            return;
        }
        silenceNonFinite(block.data(), got * static_cast<std::size_t>(channels));
        converter->push(block.data(), got);
    }
};

// Caps frames times channels at frames times 8, so 4096 frames at 32 channels gives 1024. A
// channel count below 1 counts as 1, and the result is never below 1 frame.
std::size_t blockFrames(std::size_t frames, int channels) {
    const auto count = static_cast<std::size_t>(std::max(channels, 1));
    if (count <= kFullBlockChannels) return frames;
    return std::max<std::size_t>(1, frames * kFullBlockChannels / count);
}

AudioFileReader::AudioFileReader(const std::filesystem::path& path, Output output)
    : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    impl_->source = openNativeSource(path);
    impl_->output = output;
    if (output == Output::Mono16k) impl_->converter = std::make_unique<Mono16kConverter>(impl_->source->format());
}

AudioFileReader::~AudioFileReader() = default;
AudioFileReader::AudioFileReader(AudioFileReader&&) noexcept = default;
AudioFileReader& AudioFileReader::operator=(AudioFileReader&&) noexcept = default;

AudioFormat AudioFileReader::format() const {
    if (impl_->output == Output::Mono16k) return {kEngineSampleRateHz, 1};
    return impl_->source->format();
}

std::optional<std::int64_t> AudioFileReader::frameCount() const {
    const auto native = impl_->source->frameCount();
    if (!native || impl_->output == Output::Native) return native;
    // Predicted from the native count: 44100 frames at 44100 Hz gives 16000.
    return Mono16kConverter::outputFrames(*native, impl_->source->format().sampleRate);
}

std::size_t AudioFileReader::read(float* out, std::size_t maxFrames) {
    auto& s = *impl_;
    if (s.output == Output::Native) {
        const std::size_t got = s.source->read(out, maxFrames);
        silenceNonFinite(out, got * static_cast<std::size_t>(s.source->format().channels));
        s.position += static_cast<std::int64_t>(got);
        return got;
    }
    std::size_t done = 0;
    // When pull gives nothing, another block is fed and the loop retries. Once the source has
    // ended, a zero pull stops the loop, so a short return means the output is exhausted.
    while (done < maxFrames) {
        const std::size_t got = s.converter->pull(out + done, maxFrames - done);
        done += got;
        if (got > 0) continue;
        if (s.sourceEnded) break;
        s.feedConverter();
    }
    return done;
}

void AudioFileReader::seek(std::int64_t frame) {
    auto& s = *impl_;
    if (s.output != Output::Native) throw std::logic_error("AudioFileReader::seek needs Native output");
    frame = std::max<std::int64_t>(frame, 0);
    if (s.source->seekExactly(frame)) {
        // A target past a known end leaves position at the end.
        s.position = std::min(frame, s.source->frameCount().value_or(frame));
        return;
    }
    // Without an exact seek the source only moves forward by reading. A target behind position
    // reopens the file from 0, and frames are read into a discard buffer. An early end leaves
    // position at the last frame reached.
    if (frame < s.position) {
        s.source = openNativeSource(s.path);
        s.position = 0;
    }
    const int channels = s.source->format().channels;
    const std::size_t step = blockFrames(4096, channels);
    std::vector<float> discard(step * static_cast<std::size_t>(channels));
    while (s.position < frame) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(step), frame - s.position));
        const std::size_t got = s.source->read(discard.data(), want);
        if (got == 0) break;
        s.position += static_cast<std::int64_t>(got);
    }
}

std::vector<float> readMono16k(const std::filesystem::path& path, std::stop_token stop) {
    AudioFileReader reader(path, AudioFileReader::Output::Mono16k);
    std::vector<float> samples;
    if (const auto count = reader.frameCount()) samples.reserve(static_cast<std::size_t>(*count));
    std::vector<float> chunk(65536);
    // A stop request ends the loop between chunks and returns what was read so far.
    while (!stop.stop_requested()) {
        const std::size_t got = reader.read(chunk.data(), chunk.size());
        if (got == 0) break;
        samples.insert(samples.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    samples.shrink_to_fit();
    return samples;
}

double durationSeconds(const std::filesystem::path& path) {
    auto source = openNativeSource(path);
    if (const auto declared = source->declaredDurationSeconds()) return *declared;
    // No trustworthy length in the container: count the frames by decoding.
    const auto format = source->format();
    const std::size_t step = blockFrames(65536, format.channels);
    std::vector<float> block(step * static_cast<std::size_t>(format.channels));
    std::int64_t frames = 0;
    while (const std::size_t got = source->read(block.data(), step)) frames += static_cast<std::int64_t>(got);
    return static_cast<double>(frames) / format.sampleRate;
}

} // namespace talvoro::media
