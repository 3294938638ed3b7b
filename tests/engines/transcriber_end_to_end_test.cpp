// The Transcriber with the real Whisper engine: a random-weight checkpoint
// found through the model storage transcribes a spoken file end to end.
#include "engines/Transcriber.h"
#include "models/ModelStore.h"

#include "TempDataFolder.h"
#include "core/Defaults.h"

#include <gtest/gtest.h>

#include <future>

namespace talvoro::engines {
namespace {

namespace fs = std::filesystem;
const fs::path fixtures = TALVORO_ENGINES_FIXTURES;

TEST(TranscriberEndToEndTest, ARandomWeightCheckpointTranscribesASpokenFileWithoutError) {
    test::TempDataFolder data;
    ASSERT_TRUE(models::ModelStore::isCompleteFolder(fixtures / "tiny-model")) << "fixture missing";
    // A model remembered wherever it lies is used without any download.
    Defaults::set("whisper.modelFolder.small", (fixtures / "tiny-model").string());

    Transcriber transcriber;
    // Two transcriptions of one tier at once share one load and one recognizer.
    auto a = std::async(std::launch::async, [&] {
        return transcriber.transcribe(fixtures / "hello.wav", models::WhisperModelTier::small, std::nullopt, "Me");
    });
    auto b = std::async(std::launch::async, [&] {
        return transcriber.transcribe(fixtures / "hello.wav", models::WhisperModelTier::small, std::string("en"), "");
    });
    for (auto* result : {&a, &b}) {
        std::vector<Segment> segments;
        ASSERT_NO_THROW(segments = result->get());
        for (const Segment& segment : segments) {
            EXPECT_LE(segment.start, segment.end);
            EXPECT_FALSE(segment.text.empty());
            EXPECT_EQ(segment.text, Transcriber::cleanSegmentText(segment.text));
        }
    }
    EXPECT_EQ(transcriber.residentTiers(), std::vector<models::WhisperModelTier>{models::WhisperModelTier::small});
    EXPECT_FALSE(fs::exists(models::ModelStore::downloadBase())) << "nothing was downloaded";
}

} // namespace
} // namespace talvoro::engines
