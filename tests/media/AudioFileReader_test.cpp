/*
 * Checks that a 10 s stereo sine at 48 kHz reaches 16 kHz mono as about 160000 frames, and that a
 * WAV holding only a header reads as empty with zero duration rather than failing.
 */
#include "Fixtures.h"
#include "media/AudioFile.h"

#include <gtest/gtest.h>

namespace talvoro::media {
namespace {

using test::fixture;

TEST(AudioFileReader, StereoSineAt48kBecomes160000FramesAt16kMono) {
    AudioFileReader reader(fixture("sine-48k-stereo-10s.wav"), AudioFileReader::Output::Mono16k);
    EXPECT_EQ(reader.format(), (AudioFormat{16000, 1}));
    const auto samples = readMono16k(fixture("sine-48k-stereo-10s.wav"));
    // 10 s at 16000 Hz is 160000 frames; 320 frames is 20 ms of room for resampler edges.
    EXPECT_NEAR(static_cast<double>(samples.size()), 160000.0, 320.0);
}

TEST(AudioFileReader, HeaderOnlyWavHasNoFramesAndNoError) {
    EXPECT_TRUE(readMono16k(fixture("header-only.wav")).empty());
    EXPECT_EQ(durationSeconds(fixture("header-only.wav")), 0.0);
}

} // namespace
} // namespace talvoro::media
