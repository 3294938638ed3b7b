#include "Fixtures.h"
#include "Signal.h"
#include "media/AudioFile.h"
#include "media/TrackRange.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

namespace talvoro::media {
namespace {

std::vector<float> samplesOf(const std::filesystem::path& path) {
    AudioFileReader reader(path, AudioFileReader::Output::Native);
    return test::readAll(reader);
}

AudioFormat formatOf(const std::filesystem::path& path) {
    return AudioFileReader(path, AudioFileReader::Output::Native).format();
}

struct PartitionCase {
    const char* fixture;
    double position;  // seconds; deliberately not a whole number of frames at every rate
};

class TrackPartition : public ::testing::TestWithParam<PartitionCase> {};

// The first part up to a position and the second part from it to the end
// hold every sample of the source exactly once, in order: nothing is lost or
// doubled at the boundary, and compressed files are decoded sample-exactly.
TEST_P(TrackPartition, TwoPartsAreTheSourceExactly) {
    const auto& c = GetParam();
    const auto source = test::fixture(c.fixture);
    const auto first = test::scratch(std::string("first-") + c.fixture + ".wav");
    const auto second = test::scratch(std::string("second-") + c.fixture + ".wav");

    const auto firstFrames = copyTrackRange(source, first, 0.0, c.position);
    const auto secondFrames = copyTrackRange(source, second, c.position, std::nullopt);

    const auto format = formatOf(source);
    EXPECT_EQ(firstFrames, frameAtSeconds(c.position, format.sampleRate));
    EXPECT_EQ(formatOf(first), format);
    EXPECT_EQ(formatOf(second), format);
    EXPECT_EQ(test::magic(first, 4), "RIFF");

    auto joined = samplesOf(first);
    const auto tail = samplesOf(second);
    joined.insert(joined.end(), tail.begin(), tail.end());
    const auto original = samplesOf(source);
    EXPECT_EQ(firstFrames + secondFrames, static_cast<std::int64_t>(original.size()) / format.channels);
    EXPECT_TRUE(joined == original) << "the parts differ from the source";
}

INSTANTIATE_TEST_SUITE_P(Formats, TrackPartition,
                         ::testing::Values(PartitionCase{"sine-48k-stereo-10s.wav", 4.123456},
                                           PartitionCase{"sine-44k-mono-float.wav", 1.7},
                                           PartitionCase{"vbr-no-xing.mp3", 2.5},
                                           PartitionCase{"speech.m4a", 1.3},
                                           PartitionCase{"video.mp4", 1.01}),
                         [](const ::testing::TestParamInfo<PartitionCase>& info) {
                             std::string name = info.param.fixture;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// An MP3 without a length header is estimated from its first frames' bit
// rate; loud first frames make that estimate far too short. The second part
// still runs to the last decoded sample.
TEST(TrackRange, SecondPartOutlastsAnEstimatedContainerLength) {
    const auto source = test::fixture("vbr-no-xing.mp3");
    const double estimated = test::ffprobeDuration(source);
    const auto format = formatOf(source);
    const auto decodedFrames = static_cast<std::int64_t>(samplesOf(source).size()) / format.channels;
    ASSERT_LT(estimated * format.sampleRate, decodedFrames - format.sampleRate) << "the fixture no longer shows it";

    const auto second = test::scratch("estimated-second.wav");
    const auto written = copyTrackRange(source, second, 2.0, std::nullopt);
    EXPECT_EQ(written, decodedFrames - frameAtSeconds(2.0, format.sampleRate));
}

TEST(TrackRange, CopiesAnInnerRangeAndClampsAnEndPastTheFile) {
    const auto source = test::fixture("sine-48k-stereo-10s.wav");
    const auto original = samplesOf(source);
    struct Case {
        double start, end;
        std::size_t firstFrame, lastFrame;
    };
    for (const Case c : {Case{2.0, 5.5, 96000, 264000}, Case{-3.0, 0.5, 0, 24000}, Case{9.0, 1000.0, 432000, 480000}}) {
        const auto out = test::scratch("inner.wav");
        EXPECT_EQ(copyTrackRange(source, out, c.start, c.end), static_cast<std::int64_t>(c.lastFrame - c.firstFrame));
        const std::vector<float> expected(original.begin() + static_cast<std::ptrdiff_t>(c.firstFrame * 2),
                                          original.begin() + static_cast<std::ptrdiff_t>(c.lastFrame * 2));
        EXPECT_TRUE(samplesOf(out) == expected) << c.start << " to " << c.end;
    }
}

// No file for a range without frames; a missing source is a track without
// frames, so a piece whose manifest names a never-written track can be cut again.
TEST(TrackRange, WritesNothingForAnEmptyRangeOrAMissingSource) {
    struct Case {
        std::filesystem::path source;
        double start;
        std::optional<double> end;
    };
    const Case cases[] = {
        {test::fixture("sine-48k-stereo-10s.wav"), 10.0, std::nullopt},
        {test::fixture("sine-48k-stereo-10s.wav"), 12.0, 20.0},
        {test::fixture("sine-48k-stereo-10s.wav"), 3.0, 3.0},
        {test::fixture("speech.m4a"), 500.0, std::nullopt},  // length known only by decoding
        {test::scratch("never-written.wav"), 0.0, 5.0},
    };
    for (const auto& c : cases) {
        const auto out = test::scratch("empty.wav");
        EXPECT_EQ(copyTrackRange(c.source, out, c.start, c.end), 0) << c.source << " from " << c.start;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.source << " from " << c.start;
    }
}

TEST(TrackRange, FailuresThrowAndLeaveNoDestination) {
    // A file where the destination's folder must be.
    const auto blocker = test::scratch("blocker");
    std::ofstream(blocker) << "x";
    const auto underFile = blocker / "piece.wav";
    EXPECT_THROW(copyTrackRange(test::fixture("sine-48k-stereo-10s.wav"), underFile, 0.0, 2.0), MediaError);

    const auto out = test::scratch("from-text.wav");
    EXPECT_THROW(copyTrackRange(test::fixture("not-audio.txt"), out, 0.0, 2.0), MediaError);
    EXPECT_FALSE(std::filesystem::exists(out));

    // A compressed file cut off mid-way fails while frames are being copied:
    // the half-written piece is removed.
    const auto cut = test::cutCopy(test::fixture("long.m4a"), "cut-long.m4a", 0.5);
    const auto piece = test::scratch("from-cut.wav");
    EXPECT_THROW(copyTrackRange(cut, piece, 1.0, std::nullopt), MediaError);
    EXPECT_FALSE(std::filesystem::exists(piece));
}

} // namespace
} // namespace talvoro::media
