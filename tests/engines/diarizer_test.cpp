// Diarizer: friendly labels, transcript labelling, the shared model load and
// the under-one-second rule, and a real two-voice file end to end (through a
// network with random weights installed as the download).
#include "diarization/SpeakerModelError.h"
#include "engines/Diarizer.h"
#include "media/AudioFile.h"

#include "Gates.h"
#include "TempDataFolder.h"
#include "TempFolder.h"
#include "support/SpeakerModelFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace talvoro {
namespace {

// Builds a Segment in the aggregate's field order (start, end, text, speaker), with text and
// speaker empty by default, so turn lists and expected values each fit on one line.
Segment seg(double start, double end, std::string text = "", std::string speaker = "") {
    return Segment{start, end, std::move(text), std::move(speaker)};
}

using test::TempFolder;

// Runs a shell command that needs sox, espeak-ng or printf on PATH. Any non-zero exit status fails
// the test, and the command text is the failure message.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// One random-weight network for the whole program, read once.
Diarizer::ModelSet randomNetwork() {
    // A function-local static built by a lambda runs once, and concurrent first callers wait for
    // it. Every loader in this file therefore hands back the one network read here, instead of
    // writing and loading a checkpoint for each test.
    static const Diarizer::ModelSet network = [] {
        TempFolder dir;
        diarization::test::writeTorchCheckpoint(dir.path() / "network.bin", diarization::test::randomSpeakerTensors(5));
        return diarization::SpeakerEmbeddingModel::load(dir.path() / "network.bin");
    }();
    return network;
}

// A data folder whose Models hold the downloaded network.
struct DataFolderWithNetwork {
    // Members are initialised before the constructor body runs, so the temporary data folder
    // already exists when diarizerFolder() is resolved below.
    test::TempDataFolder data;
    DataFolderWithNetwork() { diarization::test::installRandomSpeakerModel(models::ModelStore::diarizerFolder(), 5); }
};

TEST(DiarizerLabels, NumbersSpeakersByFirstAppearanceAfterStableSort) {
    // Engine ids 7, 3, 7 by start (given out of order) -> 1, 2, 1; equal
    // starts keep the engine's order.
    const auto turns = Diarizer::assignFriendlyLabels({
        {4.0, 5.0, 7},
        {0.0, 1.0, 7},
        {2.0, 3.0, 3},
        {2.0, 2.5, 9},
    });
    ASSERT_EQ(turns.size(), 4u);
    EXPECT_EQ(turns[0], seg(0.0, 1.0, "", "Speaker 1"));
    EXPECT_EQ(turns[1], seg(2.0, 3.0, "", "Speaker 2"));
    EXPECT_EQ(turns[2], seg(2.0, 2.5, "", "Speaker 3"));
    EXPECT_EQ(turns[3], seg(4.0, 5.0, "", "Speaker 1"));
}

// An empty transcript gives an empty result whether or not there are turns.
TEST(DiarizerLabelTranscript, EmptyTranscriptGivesEmptyList) {
    EXPECT_TRUE(Diarizer::labelTranscript({}, {seg(0, 1, "", "Speaker 1")}).empty());
    EXPECT_TRUE(Diarizer::labelTranscript({}, {}).empty());
}

// With no turns, every segment becomes Speaker 1, even one that already had a speaker ("x"). Times
// and text pass through unchanged.
TEST(DiarizerLabelTranscript, NoTurnsLabelsEverySegmentSpeakerOne) {
    const auto out = Diarizer::labelTranscript({seg(0, 1, "a", "x"), seg(5, 6, "b")}, {});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], seg(0, 1, "a", "Speaker 1"));
    EXPECT_EQ(out[1], seg(5, 6, "b", "Speaker 1"));
}

// name is the gtest case suffix and what PrintTo shows; expected is the label the one segment must
// receive.
struct WindowCase {
    const char* name;
    Segment segment;
    std::vector<Segment> turns;
    const char* expected;
};

// gtest finds PrintTo by argument-dependent lookup in this namespace, so a failing case prints its
// name rather than a byte dump.
void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

class DiarizerWindow : public testing::TestWithParam<WindowCase> {};

// Only the speaker may change: start, end and text of the single input segment must come back as
// they were.
TEST_P(DiarizerWindow, PicksTheTurnCoveringTheMiddleWindowBest) {
    const auto& c = GetParam();
    const auto out = Diarizer::labelTranscript({c.segment}, c.turns);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].speaker, c.expected);
    EXPECT_EQ(out[0].start, c.segment.start);
    EXPECT_EQ(out[0].end, c.segment.end);
    EXPECT_EQ(out[0].text, c.segment.text);
}

// The window is 0.2 s around the segment's middle: 4.9–5.1 for both 0–10 and 4–6. In
// "largerShare", Small covers 4.9–4.95 (0.05 s) and Large covers 4.95–5.1 (0.15 s). In
// "nearbyTurn", the gaps are 0.5 s to Near, 2.9 s to Other and 14.9 s to Far. In "allFar", the
// gaps are 14.9 s and 1.9 s, both over one second. The name generator needs names made only of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiarizerWindow,
    testing::Values(
        // Middle 5.0: window 4.9-5.1.
        WindowCase{"covering", seg(0, 10, "t"), {seg(0, 4, "", "A"), seg(4, 6, "", "B"), seg(6, 10, "", "C")}, "B"},
        // Window split 0.1 / 0.1 between two turns: the earlier in the list wins.
        WindowCase{"tieEarlierWins", seg(4, 6, "t"), {seg(5, 9, "", "Late"), seg(1, 5, "", "Early")}, "Late"},
        WindowCase{"tieEarlierWinsOtherOrder", seg(4, 6, "t"), {seg(1, 5, "", "Early"), seg(5, 9, "", "Late")}, "Early"},
        // Larger share wins over list order.
        WindowCase{"largerShare", seg(4, 6, "t"), {seg(0, 4.95, "", "Small"), seg(4.95, 9, "", "Large")}, "Large"},
        // Window 4.9-5.1 ends 0.5 s before the nearest turn (5.6): that turn.
        WindowCase{"nearbyTurnWithinOneSecond", seg(4, 6, "t"),
                   {seg(20, 30, "", "Far"), seg(5.6, 7, "", "Near"), seg(0, 2, "", "Other")}, "Near"},
        // Every turn more than 1 s away: the first turn's label stays.
        WindowCase{"allFarKeepsFirst", seg(4, 6, "t"), {seg(20, 30, "", "First"), seg(7, 8, "", "Second")}, "First"}),
    [](const testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

// The output keeps transcript order rather than sorting by start, and keeps both segments with
// identical times. The segment 8–9 has its middle at 8.5, inside S2's 5–10.
TEST(DiarizerLabelTranscript, KeepsOrderAndDropsNothing) {
    const std::vector<Segment> transcript{seg(8, 9, "late"), seg(0, 1, "early"), seg(0, 1, "twin")};
    const auto out = Diarizer::labelTranscript(transcript, {seg(0, 5, "", "S1"), seg(5, 10, "", "S2")});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], seg(8, 9, "late", "S2"));
    EXPECT_EQ(out[1], seg(0, 1, "early", "S1"));
    EXPECT_EQ(out[2], seg(0, 1, "twin", "S1"));
}

// In a fresh data folder nothing counts as downloaded. Once the network is installed, the default
// loader returns models without calling the progress callback, which shows that no download step
// ran.
TEST(Diarizer, ModelsCountAsDownloadedOnlyWhenTheNetworkIsOnDisk) {
    test::TempDataFolder data;
    EXPECT_FALSE(Diarizer::modelsDownloaded());
    diarization::test::installRandomSpeakerModel(models::ModelStore::diarizerFolder(), 5);
    EXPECT_TRUE(Diarizer::modelsDownloaded());
    // The default loader finds it there without any download.
    std::atomic<int> reports{0};
    Diarizer diarizer;
    EXPECT_NE(diarizer.loadedModels([&](double) { ++reports; }), nullptr);
    EXPECT_EQ(reports.load(), 0);
}

// Only the checkpoint text is not a checkpoint; the config is present. The damage surfaces as
// DamagedModelError and is not remembered, so the same Diarizer object loads successfully after
// the folder is repaired.
TEST(Diarizer, ADamagedDownloadIsPassedOnAndRetried) {
    test::TempDataFolder data;
    const auto folder = models::ModelStore::diarizerFolder();
    std::filesystem::create_directories(folder);
    { std::ofstream(folder / "pytorch_model.bin") << "not a checkpoint"; }
    { std::ofstream(folder / "config.yaml") << "model: {}\n"; }
    Diarizer diarizer;
    EXPECT_THROW(diarizer.loadedModels(), models::DamagedModelError);
    // Repaired on disk: the next call loads.
    diarization::test::installRandomSpeakerModel(folder, 5);
    EXPECT_NE(diarizer.loadedModels(), nullptr);
}

// 0.99 s at 16 kHz is 15840 samples, under one second, so the result is empty and the loader is
// never called. 1.0 s at 44.1 kHz stereo is exactly one second once converted, so that boundary
// counts as enough and the loader runs once.
TEST(Diarizer, UnderOneSecondGivesNoTurnsAndLoadsNothing) {
    TempFolder dir;
    const auto file = dir.path() / "short.wav";
    run("sox -n -r 16000 -c 1 -b 16 '" + file.string() + "' synth 0.99 sine 440");
    std::atomic<int> loads{0};
    Diarizer diarizer([&](const models::DownloadProgress&) {
        ++loads;
        return randomNetwork();
    });
    EXPECT_TRUE(diarizer.diarizedSegments(file).empty());
    EXPECT_EQ(loads.load(), 0);

    // One second (at another rate, so the conversion counts) is enough to load.
    const auto second = dir.path() / "second.wav";
    run("sox -n -r 44100 -c 2 -b 16 '" + second.string() + "' synth 1.0 sine 440");
    EXPECT_NO_THROW(diarizer.diarizedSegments(second));
    EXPECT_EQ(loads.load(), 1);
}

// Both a file with a .wav name but text contents and a path that does not exist must come out of
// diarizedSegments as media::MediaError.
TEST(Diarizer, UnreadableFilePassesTheMediaErrorOn) {
    TempFolder dir;
    const auto file = dir.path() / "not-audio.wav";
    run("printf 'no audio here' > '" + file.string() + "'");
    Diarizer diarizer;
    EXPECT_THROW(diarizer.diarizedSegments(file), media::MediaError);
    EXPECT_THROW(diarizer.diarizedSegments(dir.path() / "missing.wav"), media::MediaError);
}

// Trace: the first caller enters the loader (n == 1) and blocks at the gate. The second caller
// starts only after that, and the 50 ms sleep lets it join the pending load. Opening the gate
// makes that one load throw, and both callers receive the same exception. The next call then runs
// a fresh load (n == 2), whose result is kept: later loadedModels and prepareModels reuse it
// without loading.
TEST(Diarizer, ConcurrentCallersShareOneLoadAndAFailureIsForgotten) {
    std::atomic<int> loads{0};
    test::Gates gates;
    Diarizer diarizer([&](const models::DownloadProgress&) -> Diarizer::ModelSet {
        const int n = ++loads;
        gates.wait("load");
        if (n == 1) throw std::runtime_error("first load fails");
        return randomNetwork();
    });
    auto first = std::async(std::launch::async, [&] { return diarizer.loadedModels(); });
    ASSERT_TRUE(gates.waitUntilReached("load"));
    auto second = std::async(std::launch::async, [&] { return diarizer.loadedModels(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gates.open("load");
    EXPECT_THROW(first.get(), std::runtime_error);
    EXPECT_THROW(second.get(), std::runtime_error);
    EXPECT_EQ(loads.load(), 1);

    // The next call starts a new load, and its result is kept.
    const auto models = diarizer.loadedModels();
    ASSERT_NE(models, nullptr);
    EXPECT_EQ(loads.load(), 2);
    EXPECT_EQ(diarizer.loadedModels(), models);
    diarizer.prepareModels();
    EXPECT_EQ(loads.load(), 2);
}

// Only the starter's wait is cancelled, and it must throw Cancelled within 500 ms while the loader
// is still blocked. The joiner keeps waiting and gets the model once the gate opens. The model is
// then kept, there is exactly one load, and the loader's progress(1.0) never reaches the callback
// of the starter who left.
TEST(Diarizer, ACancelledWaitForTheSharedLoadEndsAtOnceAndTheLoadIsKept) {
    std::atomic<int> loads{0};
    test::Gates gates;
    std::atomic<int> starterProgress{0};
    Diarizer diarizer([&](const models::DownloadProgress& progress) -> Diarizer::ModelSet {
        ++loads;
        gates.wait("load");
        if (progress) progress(1.0);  // the starter left: must not reach it
        return randomNetwork();
    });
    std::stop_source starterStop;
    auto starter = std::async(std::launch::async, [&] {
        return diarizer.loadedModels([&](double) { ++starterProgress; }, starterStop.get_token());
    });
    ASSERT_TRUE(gates.waitUntilReached("load"));
    auto joiner = std::async(std::launch::async, [&] { return diarizer.loadedModels(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    starterStop.request_stop();
    ASSERT_EQ(starter.wait_for(std::chrono::milliseconds(500)), std::future_status::ready);
    EXPECT_THROW(starter.get(), talvoro::Cancelled);
    EXPECT_EQ(joiner.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "the other caller keeps waiting for the load";

    gates.open("load");
    const auto models = joiner.get();
    ASSERT_NE(models, nullptr);
    EXPECT_EQ(diarizer.loadedModels(), models);
    EXPECT_EQ(loads.load(), 1);
    EXPECT_EQ(starterProgress.load(), 0);
}

TEST(Diarizer, TurnsOfAStereoFileCarryFriendlyLabelsInOrder) {
    DataFolderWithNetwork data;
    TempFolder dir;
    const auto d = dir.path().string();
    // A male and a female espeak-ng voice, three turns, as 44.1 kHz stereo.
    run("espeak-ng -v en-us -w '" + d + "/a.wav' 'we should review the budget numbers before friday because finance asked for a summary'");
    run("espeak-ng -v en+f3 -w '" + d + "/b.wav' 'I think the customers really liked the new design but the support team needs more time'");
    run("espeak-ng -v en-us -w '" + d + "/c.wav' 'could you send me the report tomorrow morning please and remember the servers moved'");
    // A silent clip of 0.8 s (sox -n with trim) separates the turns. The final sox call
    // concatenates the five parts and converts them to 44.1 kHz stereo, so the diarizer has to
    // downmix and resample.
    run("sox -n -r 22050 -c 1 '" + d + "/pause.wav' trim 0 0.8");
    run("sox -R '" + d + "/a.wav' '" + d + "/pause.wav' '" + d + "/b.wav' '" + d + "/pause.wav' '" + d + "/c.wav' -r 44100 -c 2 '" + d + "/talk.wav'");
    Diarizer diarizer;
    const auto turns = diarizer.diarizedSegments(dir.path() / "talk.wav");
    // Which voice is which needs trained weights (the real-model test); the
    // shape of the answer does not.
    ASSERT_GE(turns.size(), 1u);
    EXPECT_EQ(turns.front().speaker, "Speaker 1");
    int highest = 1;
    // Every turn must have empty text, a label starting with "Speaker ", a number at most one
    // above the highest seen so far, and positive length. It must also start no earlier than the
    // previous turn ends, with 1e-9 slack for floating-point error.
    for (std::size_t i = 0; i < turns.size(); ++i) {
        EXPECT_TRUE(turns[i].text.empty());
        ASSERT_EQ(turns[i].speaker.rfind("Speaker ", 0), 0u) << turns[i].speaker;
        // substr(8) skips the eight characters of "Speaker ".
        const int number = std::stoi(turns[i].speaker.substr(8));
        EXPECT_LE(number, highest + 1) << "labels are numbered by first appearance";
        highest = std::max(highest, number);
        EXPECT_LT(turns[i].start, turns[i].end);
        if (i > 0) {
            EXPECT_LE(turns[i - 1].end, turns[i].start + 1e-9);
        }
    }
    // The file's true length is measured by reading it back as mono 16 kHz and counting frames
    // until read returns 0. The last turn may end at most 0.01 s past that length.
    media::AudioFileReader reader(dir.path() / "talk.wav", media::AudioFileReader::Output::Mono16k);
    std::vector<float> block(16384);
    std::size_t frames = 0;
    while (const std::size_t got = reader.read(block.data(), block.size())) frames += got;
    EXPECT_LE(turns.back().end, double(frames) / 16000.0 + 0.01);
}

// The network is installed and the audio is 3 s, over the one-second minimum. A stop requested
// before the call must therefore end the run with Cancelled.
TEST(Diarizer, StopRequestEndsTheRun) {
    DataFolderWithNetwork data;
    TempFolder dir;
    const auto file = dir.path() / "tone.wav";
    run("sox -n -r 16000 -c 1 -b 16 '" + file.string() + "' synth 3 sine 300");
    Diarizer diarizer;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(diarizer.diarizedSegments(file, stop.get_token()), talvoro::Cancelled);
}

} // namespace
} // namespace talvoro
