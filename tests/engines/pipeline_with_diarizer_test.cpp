// The pipeline with a scripted recognizer and the real diarizer (its network
// with random weights, installed as the download) on a two-track call of
// espeak-ng voices: the user's segments are "Me" and every remote segment
// gets a diarizer label. Which remote voice is which needs trained weights
// and is the real-model test's.
#include "engines/Diarizer.h"
#include "engines/Transcriber.h"
#include "engines/TranscriptionPipeline.h"

#include "ScriptedRecognizer.h"
#include "TempDataFolder.h"
#include "core/TalvoroStore.h"
#include "support/SpeakerModelFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>

namespace talvoro::engines {
namespace {

namespace fs = std::filesystem;
const fs::path conversation = fs::path(TALVORO_ENGINES_FIXTURES) / "conversation";

struct TrueTurn {
    std::string track;
    std::string speaker;
    double start;
    double end;
    std::string text;
};

std::vector<TrueTurn> trueTurns() {
    std::ifstream in(conversation / "turns.json");
    std::vector<TrueTurn> turns;
    for (const auto& t : nlohmann::json::parse(in))
        turns.push_back({t["track"], t["speaker"], t["start"], t["end"], t["text"]});
    return turns;
}

TEST(PipelineWithDiarizerTest, AScriptedRecognizerAndTheRealDiarizerLabelTheCallsSegmentsRight) {
    test::TempDataFolder data;
    diarization::test::installRandomSpeakerModel(models::ModelStore::diarizerFolder(), 2);
    const fs::path recordings = TalvoroStore::recordingsDirectory();
    fs::create_directories(recordings);
    fs::copy_file(conversation / "call_mic.wav", recordings / "CALL_mic.wav");
    fs::copy_file(conversation / "call_system.wav", recordings / "CALL_system.wav");

    // The recognizer "hears" exactly the true turns of each track.
    const auto turns = trueTurns();
    auto recognizer = std::make_shared<test::ScriptedRecognizer>();
    for (const TrueTurn& turn : turns) {
        recognizer->piecesByFile[turn.track == "mic" ? "CALL_mic.wav" : "CALL_system.wav"].push_back(
            whisper::RecognizedSegment{static_cast<float>(turn.start), static_cast<float>(turn.end), " " + turn.text});
    }
    TranscriptionPipeline pipeline(
        makePipelineEngines(std::make_shared<Transcriber>(test::loaderOf(recognizer)), std::make_shared<Diarizer>()));

    RecordingManifest manifest;
    manifest.id = "CALL";
    manifest.title = "Planning";
    manifest.micFileName = "CALL_mic.wav";
    manifest.systemFileName = "CALL_system.wav";
    const auto result = pipeline.transcribeOwnRecording(manifest, models::WhisperModelTier::small, std::nullopt, "Me");

    // Each true turn's label: the output segment holding its text.
    std::map<std::string, std::map<std::string, int>> labelsBySpeaker;  // true speaker → label → count
    int mine = 0, mineRight = 0, remote = 0;
    for (const TrueTurn& turn : turns) {
        std::string label = "(missing)";
        for (const Segment& segment : result)
            if (segment.text.find(turn.text) != std::string::npos) label = segment.speaker;
        if (turn.track == "mic") {
            ++mine;
            mineRight += label == "Me";
        } else {
            ++remote;
            ++labelsBySpeaker[turn.speaker][label];
            EXPECT_EQ(label.rfind("Speaker ", 0), 0u) << turn.text << " got " << label;
        }
    }
    EXPECT_EQ(mineRight, mine);
    EXPECT_EQ(labelsBySpeaker.size(), 2u);
    EXPECT_GT(remote, 0);
}

} // namespace
} // namespace talvoro::engines
