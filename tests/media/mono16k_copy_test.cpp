#include "Fixtures.h"
#include "Signal.h"
#include "media/AudioFile.h"
#include "media/Mono16kCopy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace talvoro::media {
namespace {

namespace fs = std::filesystem;
using test::fixture;
using Output = AudioFileReader::Output;

std::vector<float> mono16k(const fs::path& path) {
    AudioFileReader reader(path, Output::Mono16k);
    return test::readAll(reader);
}

fs::path emptyFolder(const std::string& name) {
    const fs::path folder = test::scratch(name);
    fs::create_directories(folder);
    return folder;
}

bool isEmpty(const fs::path& folder) { return fs::directory_iterator(folder) == fs::directory_iterator(); }

// A copy holds exactly the samples a direct reading gives, so the engines
// reading it produce the same results; the folder never shows a file.
TEST(Mono16kCopy, CompressedFilesReadBackSampleForSample) {
    for (const std::string name : {"speech.m4a", "long.m4a", "video.mp4"}) {
        SCOPED_TRACE(name);
        const fs::path folder = emptyFolder("copies-" + name);
        std::optional<Mono16kCopy> copy = Mono16kCopy::decode(fixture(name), folder);
        ASSERT_TRUE(copy.has_value());
        EXPECT_TRUE(isEmpty(folder));

        AudioFileReader reader(copy->path(), Output::Native);
        EXPECT_EQ(reader.format(), (AudioFormat{16000, 1}));
        const std::vector<float> direct = mono16k(fixture(name));
        ASSERT_FALSE(direct.empty());
        EXPECT_EQ(test::readAll(reader), direct);
        // Several readers at once, as the engines open it.
        EXPECT_EQ(mono16k(copy->path()), direct);

        // Moving it keeps the file alive; destroying it frees the file.
        Mono16kCopy moved = std::move(*copy);
        copy.reset();
        EXPECT_EQ(mono16k(moved.path()), direct);
        const fs::path path = moved.path();
        { Mono16kCopy gone = std::move(moved); }
        EXPECT_FALSE(fs::exists(path));
        EXPECT_TRUE(isEmpty(folder));
    }
}

// Nothing is copied where the source is read as cheaply, where the copy's
// size is unknown, or where the folder cannot hold it; a stop request ends
// the decoding with nothing.
TEST(Mono16kCopy, GivesNothingWhenTheSourceIsReadDirectly) {
    const fs::path folder = emptyFolder("no-copies");
    const fs::path aFile = test::scratch("a-file-not-a-folder");
    std::ofstream(aFile) << "in the way";
    std::stop_source stopped;
    stopped.request_stop();
    struct Row {
        const char* why;
        std::string source;
        fs::path folder;
        std::stop_token stop;
    };
    const std::vector<Row> rows = {
        {"a WAV file", "speech.wav", folder, {}},
        {"a FLAC file", "speech.flac", folder, {}},
        {"a length guessed from the bit rate", "vbr-no-xing.mp3", folder, {}},
        {"a file where the folder should be", "speech.m4a", aFile, {}},
        {"a missing folder", "speech.m4a", folder / "absent", {}},
        {"a stop request", "long.m4a", folder, stopped.get_token()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_FALSE(Mono16kCopy::decode(fixture(row.source), row.folder, row.stop).has_value());
        EXPECT_TRUE(isEmpty(folder));
    }
}

// A source that fails to read fails the same way as reading it directly.
TEST(Mono16kCopy, ASourceThatCannotBeReadFailsAsADirectReadingWould) {
    const fs::path folder = emptyFolder("failed-copies");
    for (const fs::path& source : {test::cutCopy(fixture("long.m4a"), "cut-long.m4a", 0.5), fixture("video-only.mp4"),
                                   fixture("not-audio.txt")}) {
        SCOPED_TRACE(source.filename().string());
        std::string direct = "no error", copied = "no error";
        try {
            mono16k(source);
        } catch (const MediaError& error) {
            direct = error.diagnostic();
        }
        try {
            Mono16kCopy::decode(source, folder);
        } catch (const MediaError& error) {
            copied = error.diagnostic();
        }
        EXPECT_NE(direct, "no error");
        EXPECT_EQ(copied, direct);
        EXPECT_TRUE(isEmpty(folder));
    }
}

} // namespace
} // namespace talvoro::media
