// The diarization engine on inputs whose answer does not depend on trained
// weights (a network with random weights at the real shapes): silence,
// the shape of the turns, cancellation. (Streamed against whole-file, in any
// block size: streamed_test.cpp.)
#include "ConversationBuilder.h"
#include "diarization/DiarizationEngine.h"
#include "support/SpeakerModelFiles.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

namespace talvoro::diarization {
namespace {

// The random network is written once per process, whichever test needs it
// first; the folder goes when the process ends.
const std::filesystem::path& processDirectory() {
    static const talvoro::test::TempFolder folder("talvoro-diarization-engine");
    return folder.path();
}

std::filesystem::path workDirectory(const std::string& name) { return processDirectory() / name; }

std::shared_ptr<const SpeakerEmbeddingModel> randomNetwork() {
    static const auto network = [] {
        const auto file = workDirectory("network.bin");
        std::filesystem::create_directories(file.parent_path());
        test::writeTorchCheckpoint(file, test::randomSpeakerTensors(11));
        return SpeakerEmbeddingModel::load(file);
    }();
    return network;
}

class EngineOnSpeech : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ConversationSpec spec;
        spec.voices = {{"us-male", "en-us", -1, 0}, {"gb-female", "en+f3", -1, 0}};
        spec.turns = 6;
        spec.seed = 5;
        conversation_ = new Conversation(buildConversation(spec, workDirectory("two")));
        samples_ = new std::vector<float>(decodeWithFfmpeg(conversation_->audioFile));
    }
    static void TearDownTestSuite() {
        delete conversation_;
        delete samples_;
        std::filesystem::remove_all(workDirectory("two"));
    }
    static inline Conversation* conversation_ = nullptr;
    static inline std::vector<float>* samples_ = nullptr;
};

TEST(Engine, SilenceAndEmptyInputGiveNoTurns) {
    EXPECT_TRUE(diarize({}, randomNetwork()).empty());
    const std::vector<float> silence(16000 * 5, 0.0f);
    EXPECT_TRUE(diarize(silence, randomNetwork()).empty());
    // Steady low noise, no speech: no turns either.
    std::vector<float> hum(16000 * 5);
    for (std::size_t i = 0; i < hum.size(); ++i) hum[i] = 0.001f * float(std::sin(2.0 * std::numbers::pi * 50.0 * double(i) / 16000.0));
    EXPECT_TRUE(diarize(hum, randomNetwork()).empty());
}

TEST_F(EngineOnSpeech, TurnsAreOrderedDisjointAndInsideTheAudio) {
    const auto turns = diarize(*samples_, randomNetwork());
    ASSERT_FALSE(turns.empty());
    const double duration = double(samples_->size()) / 16000.0;
    EXPECT_EQ(turns.front().speaker, 0);
    for (std::size_t i = 0; i < turns.size(); ++i) {
        EXPECT_LT(turns[i].start, turns[i].end);
        EXPECT_GE(turns[i].start, 0.0);
        EXPECT_LE(turns[i].end, duration + 0.01);
        if (i > 0) {
            EXPECT_LE(turns[i - 1].end, turns[i].start);
        }
    }
}

TEST_F(EngineOnSpeech, StopRequestThrowsCancelled) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(diarize(*samples_, randomNetwork(), stop.get_token()), talvoro::Cancelled);
}

} // namespace
} // namespace talvoro::diarization
