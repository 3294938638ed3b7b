#include "TrackSamples.h"

#include "media/AudioFile.h"

namespace talvoro::test {

std::vector<float> trackSamples(const std::filesystem::path& path)
{
    media::AudioFileReader reader(path, media::AudioFileReader::Output::Native);
    const auto channels = static_cast<std::size_t>(reader.format().channels);
    std::vector<float> all, block(4096 * channels);
    while (const std::size_t got = reader.read(block.data(), 4096))
        all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got * channels));
    return all;
}

qint64 readableFrames(const std::filesystem::path& path)
{
    media::AudioFileReader reader(path, media::AudioFileReader::Output::Native);
    std::vector<float> block(4096 * static_cast<std::size_t>(reader.format().channels));
    qint64 total = 0;
    while (const std::size_t got = reader.read(block.data(), 4096)) total += qint64(got);
    if (reader.frameCount() && *reader.frameCount() != total) return -1;
    return total;
}

} // namespace talvoro::test
