/*
 * Tests convertToMono16k from end to end. Each case converts a fixture into a scratch path, then
 * checks the result two ways: sox reads the header as an independent reader, and AudioFileReader
 * in Native output measures the written samples at their stored rate. The cases cover the format
 * of the output, a container chosen by the destination's extension, an empty source, failures that
 * must leave no destination behind, refusal to overwrite the source through the same path, a hard
 * link, a symlink or a dot path, and a cut-off source that keeps the audio converted before the
 * cut.
 */
#include "Fixtures.h"
#include "Signal.h"
#include "media/AudioConversion.h"
#include "media/AudioFile.h"

#include <gtest/gtest.h>

#include <fstream>

namespace talvoro::media {
namespace {

using test::fixture;
using AudioConversion::convertToMono16k;

// Format facts of a converted file, from sox (an independent reader).
std::string soxInfo(const char* option, const std::filesystem::path& path) {
    // test::run appends 2>&1, so sox's stderr lands in the same text; only the last non-empty line
    // is kept as the answer.
    std::string out = test::run(std::string("sox --i ") + option + " '" + path.string() + "'");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // For one-line output rfind returns npos, and npos + 1 wraps to 0, so the whole string is
    // returned.
    return out.substr(out.rfind('\n') + 1);
}

// 10 s of 48 kHz stereo becomes 10 × 16000 = 160000 mono PCM16 frames in a RIFF/WAVE file.
TEST(AudioConversion, TenSecondsOf48kStereoBecome160000FramesOf16kMonoPcm16) {
    const auto out = test::scratch("converted.wav");
    convertToMono16k(fixture("sine-48k-stereo-10s.wav"), out);
    EXPECT_EQ(test::magic(out, 4), "RIFF");
    EXPECT_EQ(soxInfo("-r", out), "16000");
    EXPECT_EQ(soxInfo("-c", out), "1");
    EXPECT_EQ(soxInfo("-b", out), "16");
    EXPECT_EQ(soxInfo("-e", out), "Signed Integer PCM");
    AudioFileReader reader(out, AudioFileReader::Output::Native);
    const auto samples = test::readAll(reader);
    EXPECT_NEAR(static_cast<double>(samples.size()), 160000.0, 320.0);
    // A 440 Hz source must stay 440 Hz, which shows the rate was converted and not just
    // relabelled.
    EXPECT_NEAR(test::toneFrequency(samples, 16000), 440.0, 0.5);
    // Both channels of the source hold the same half-scale sine, so averaging them keeps a peak of
    // 0.5; 100 samples at each end are skipped for resampler edges.
    EXPECT_NEAR(test::peak(samples, 100), 0.5f, 0.01f);
}

TEST(AudioConversion, ContainerFollowsTheDestinationsExtension) {
    struct Case {
        const char* name;
        std::string magic;
        std::size_t offset;
    };
    // WAV and AIFF carry their form type after an 8-byte chunk header, while FLAC and CAF begin
    // with their tag; OUT.WAV checks that the extension matches regardless of case.
    for (const auto& c : {Case{"out.wav", "WAVE", 8}, Case{"OUT.WAV", "WAVE", 8}, Case{"out.aiff", "AIFF", 8},
                          Case{"out.aif", "AIFF", 8}, Case{"out.flac", "fLaC", 0}, Case{"out.caf", "caff", 0}}) {
        SCOPED_TRACE(c.name);
        const auto out = test::scratch(c.name);
        convertToMono16k(fixture("video.mp4"), out);
        EXPECT_EQ(test::magic(out, c.offset + 4).substr(c.offset), c.magic);
        AudioFileReader reader(out, AudioFileReader::Output::Native);
        EXPECT_EQ(reader.format(), (AudioFormat{16000, 1}));
        // video.mp4 has 3 s of audio: 3 × 16000 = 48000 frames, with 800 frames (50 ms) of room
        // for AAC priming and padding.
        EXPECT_NEAR(static_cast<double>(test::readAll(reader).size()), 48000.0, 800.0);
    }
}

TEST(AudioConversion, EmptySourceGivesAnEmptyFile) {
    const auto out = test::scratch("empty.wav");
    convertToMono16k(fixture("header-only.wav"), out);
    // A source with no frames still yields a readable file of zero length at 16 kHz.
    EXPECT_EQ(durationSeconds(out), 0.0);
    EXPECT_EQ(soxInfo("-r", out), "16000");
}

TEST(AudioConversion, UnreadableSourceCreatesNoDestination) {
    // Not audio, a missing path, and a container without an audio stream all fail at open, and the
    // destination must not exist afterwards.
    for (const auto& source : {fixture("not-audio.txt"), test::fixtureDir() / "missing.mp3", fixture("video-only.mp4")}) {
        SCOPED_TRACE(source);
        const auto out = test::scratch("never.wav");
        EXPECT_THROW(convertToMono16k(source, out), MediaError);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

TEST(AudioConversion, DestinationThatCannotBeMadeIsAClearError) {
    const auto notAFolder = test::scratch("plain-file");
    std::ofstream(notAFolder) << "x";
    // A parent that is a plain file, an extension naming no supported container, and no extension
    // at all must each fail before anything is written.
    for (const auto& out : {notAFolder / "out.wav", test::scratch("out.mp3"), test::scratch("out")}) {
        SCOPED_TRACE(out);
        try {
            convertToMono16k(fixture("sine-44k-mono-float.wav"), out);
            ADD_FAILURE() << "converted";
        } catch (const MediaError& e) {
            // rfind from position 0 can only match at the start, so this tests that the diagnostic
            // begins with the prefix.
            EXPECT_EQ(e.diagnostic().rfind("cannotCreate(path: \"", 0), 0u) << e.diagnostic();
        }
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

TEST(AudioConversion, ConvertingAFileOntoItselfIsRefusedAndLeavesItWhole) {
    const auto folder = test::scratch("onto-self");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto original = folder / "talk.wav";
    std::filesystem::copy_file(fixture("sine-48k-stereo-10s.wav"), original);
    // The hard link and the symlink reach talk.wav under other names, so each pair in the loop
    // names one file twice.
    std::filesystem::create_hard_link(original, folder / "hard.wav");
    std::filesystem::create_symlink(original, folder / "soft.wav");
    const auto before = std::filesystem::file_size(original);
    for (const auto& [source, destination] : {std::pair{original, original}, std::pair{original, folder / "hard.wav"},
                                              std::pair{folder / "soft.wav", original},
                                              std::pair{original, folder / "." / "talk.wav"}}) {
        SCOPED_TRACE(destination);
        try {
            convertToMono16k(source, destination);
            ADD_FAILURE() << "converted onto itself";
        } catch (const MediaError& e) {
            EXPECT_EQ(e.diagnostic().rfind("cannotCreate(path: \"", 0), 0u) << e.diagnostic();
        }
        // An unchanged size and an unchanged 10 s duration show that the refused conversion did
        // not truncate or rewrite the source.
        EXPECT_EQ(std::filesystem::file_size(original), before);
        EXPECT_NEAR(durationSeconds(original), 10.0, 0.001);
    }
    // Only the three names remain: no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 3);

    // Onto another existing file, the result replaces it whole.
    std::filesystem::copy_file(fixture("sine-48k-stereo-10s.wav"), folder / "other.wav");
    // A different existing file may be replaced; the result must be the converted 16 kHz audio.
    convertToMono16k(original, folder / "other.wav");
    EXPECT_EQ(soxInfo("-r", folder / "other.wav"), "16000");
    EXPECT_NEAR(durationSeconds(folder / "other.wav"), 10.0, 0.001);
    // Four names: talk, hard, soft and other.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 4);
}

TEST(AudioConversion, CutOffSourceFailsAndKeepsWhatWasConverted) {
    // The read failure is reported; the destination stays as a valid file
    // holding the audio before the damage.
    const auto cut = test::cutCopy(fixture("long.m4a"), "cut.m4a", 0.5);
    // long.m4a is 20 s long, so half its bytes hold roughly 10 s; the bounds of 5 to 12 s leave
    // room for where the cut falls among packets.
    const auto out = test::scratch("partial.wav");
    try {
        convertToMono16k(cut, out);
        ADD_FAILURE() << "a cut-off file converted without an error";
    } catch (const MediaError& e) {
        EXPECT_EQ(e.diagnostic().rfind("readFailed(path: \"", 0), 0u) << e.diagnostic();
    }
    // Even after the read error the partial output must exist, not be removed.
    ASSERT_TRUE(std::filesystem::exists(out));
    const double kept = durationSeconds(out);
    EXPECT_GT(kept, 5.0);
    EXPECT_LT(kept, 12.0);
}

} // namespace
} // namespace talvoro::media
