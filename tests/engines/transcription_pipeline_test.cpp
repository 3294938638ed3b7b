/*
 * Tests TranscriptionPipeline: its static hasUsableAudio check on WAV files and on manifests, and
 * the two transcription paths, own recordings with microphone and system tracks and imported
 * files. ScriptedEngines stands in for the recognition and diarization engines, answering each
 * (file, job) key with canned segments, an error, a delay or a wait until stopped, and it records
 * every call and stop. Each test writes WAV files into a temporary data folder, scripts the
 * engines and runs the pipeline. It then checks the returned segments, the recorded calls, which
 * jobs were stopped, or the diagnostic of the thrown Error. failureOf reduces a thrown Error to
 * its diagnostic, so tests can compare which of several failing jobs gets reported.
 */
#include "engines/TranscriptionPipeline.h"

#include "ScriptedEngines.h"
#include "Files.h"
#include "TempDataFolder.h"
#include "core/TalvoroStore.h"
#include "media/AudioFile.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace talvoro::engines {
namespace {

namespace fs = std::filesystem;
using test::ScriptedEngines;
using test::segment;
using test::silence;
using test::writeWav;
using Call = ScriptedEngines::Call;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// ---- the silence test -------------------------------------------------------

class UsableAudioTest : public ::testing::Test {
protected:
    // The temporary data root that every file in these tests lives under; folder is an "audio"
    // subfolder of it.
    test::TempDataFolder data;
    fs::path folder = data.root() / "audio";
};

// Each row fills a silent buffer of the row's rate, channel count and length, overwrites a few
// interleaved samples, writes it as a WAV and checks hasUsableAudio. Taken together, the rows
// require at least 0.2 s of audio, a header rate of at least 1000 Hz, and some finite sample whose
// magnitude is strictly above 0.001 on any channel at the file's own rate.
TEST_F(UsableAudioTest, ThresholdsApplyToTheFilesOwnSamples) {
    struct Row {
        const char* name;
        int rate;
        int channels;
        double seconds;
        std::vector<std::pair<std::size_t, float>> samples;  // index into the interleaved samples, value
        bool usable;
    };
    // Rows use std::nextafter(threshold, 1.0f), the smallest float above it, alongside a row at
    // exactly the threshold, which pins "strictly greater than".
    const float threshold = 0.001f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Worked indices: 0.2 s at 16000 Hz is 3200 samples, so 3199 is the last one. 16000 * 12 +
    // 7000 = 199000 falls in the final half second of 12.5 s. On two channels, 2 * 1000 + 1 is
    // frame 1000 of the second channel, and 2 * 24000 is frame 24000 of the first.
    const std::vector<Row> rows = {
        {"loud but 0.19 s", 16000, 1, 0.19, {{100, 0.9f}}, false},
        {"exactly 0.2 s with one sample above the threshold", 16000, 1, 0.2, {{3199, std::nextafter(threshold, 1.0f)}}, true},
        {"negative sample above the threshold", 16000, 1, 0.5, {{10, -0.002f}}, true},
        {"loudest sample equals the threshold", 16000, 1, 1.0, {{500, threshold}, {501, -threshold}}, false},
        {"all silent", 48000, 2, 2.0, {}, false},
        {"sound only in the last block", 16000, 1, 12.5, {{16000 * 12 + 7000, 0.01f}}, true},
        {"sound only on the second channel", 44100, 2, 1.0, {{2 * 1000 + 1, 0.01f}}, true},
        // One loud sample at 48 kHz that a 16 kHz mix would smear below the threshold.
        {"a single click at 48 kHz", 48000, 2, 1.0, {{2 * 24000, 0.0025f}}, true},
        // A header's rate below 1 kHz holds no speech, however loud and long.
        {"loud at 1 Hz for two minutes", 1, 1, 120.0, {{3, 0.9f}, {50, -0.9f}}, false},
        {"loud at 100 Hz", 100, 1, 30.0, {{3, 0.9f}}, false},
        {"loud at 999 Hz", 999, 2, 5.0, {{3, 0.9f}}, false},
        {"loud at 1000 Hz", 1000, 1, 5.0, {{3, 0.9f}}, true},
        // Samples that are not numbers are no sound.
        {"NaN and infinities only", 16000, 1, 1.0, {{0, nan}, {1, inf}, {2, -inf}, {9000, -nan}}, false},
        {"infinities and one real sound", 16000, 1, 1.0, {{1, inf}, {2, -inf}, {9000, 0.01f}}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto samples = silence(row.rate, row.seconds, row.channels);
        // at() makes a row whose index lies beyond the buffer throw instead of writing past it, so
        // each index must fit rate * seconds * channels.
        for (auto [index, value] : row.samples) samples.at(index) = value;
        // The row name becomes the file name, so every row writes and checks its own file.
        const fs::path path = folder / (std::string(row.name) + ".wav");
        writeWav(path, row.rate, row.channels, samples);
        EXPECT_EQ(TranscriptionPipeline::hasUsableAudio(path), row.usable);
    }
}

// A file that is not audio, an absent path and a directory all count as having no usable audio
// rather than throwing.
TEST_F(UsableAudioTest, MissingAndUndecodableFilesAreSilent) {
    test::writeFile(folder / "notes.wav", "this is not audio at all");
    EXPECT_FALSE(TranscriptionPipeline::hasUsableAudio(folder / "notes.wav"));
    EXPECT_FALSE(TranscriptionPipeline::hasUsableAudio(folder / "absent.wav"));
    fs::create_directories(folder / "a-folder.wav");
    EXPECT_FALSE(TranscriptionPipeline::hasUsableAudio(folder / "a-folder.wav"));
}

// ---- roads and failures with scripted engines --------------------------------

std::vector<float> speech() {
    // One second of 16 kHz mono with a single sample at 0.5 in the middle, enough to pass the
    // usable-audio check.
    auto samples = silence(16000, 1.0);
    samples[8000] = 0.5f;
    return samples;
}

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tracks go into the store's recordings directory, because manifests name them by plain
        // file name only.
        const fs::path recordings = TalvoroStore::recordingsDirectory();
        writeWav(recordings / "R_mic.wav", 16000, 1, speech());
        writeWav(recordings / "R_system.wav", 16000, 1, speech());
        writeWav(recordings / "Q_mic.wav", 16000, 1, silence(16000, 1.0));
        writeWav(recordings / "Q_system.wav", 16000, 1, silence(16000, 1.0));
        writeWav(recordings / "elsewhere.wav", 16000, 1, speech());

        engines->script[{"R_mic.wav", "transcribe"}].segments = {segment(0.0, 1.0, "hello"), segment(9.0, 10.0, "bye")};
        // The system transcript is scripted out of start order (5.0 before 2.0), so tests can see
        // whether a path sorts segments.
        engines->script[{"R_system.wav", "transcribe"}].segments = {segment(5.0, 6.0, "later"), segment(2.0, 3.0, "hi"),
                                                                   segment(3.5, 4.5, "there")};
        // The diarization turns split the system track at 4.6 s: Speaker 1 covers 0 to 4.6 and
        // Speaker 2 covers 4.6 to 7.0.
        engines->script[{"R_system.wav", "diarize"}].segments = {segment(0.0, 4.6, "", "Speaker 1"),
                                                                segment(4.6, 7.0, "", "Speaker 2")};
    }

    // Builds a manifest with id "R"; an empty optional means the manifest has no track of that
    // kind.
    RecordingManifest manifest(std::optional<std::string> mic, std::optional<std::string> system,
                               std::optional<std::string> imported = std::nullopt) {
        RecordingManifest m;
        m.id = "R";
        m.title = "Meeting";
        m.micFileName = std::move(mic);
        m.systemFileName = std::move(system);
        m.importedFileName = std::move(imported);
        return m;
    }

    // Returns the diagnostic of a thrown Error, or "no error" when the action returns normally;
    // any other exception type escapes and fails the test.
    std::string failureOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const Error& error) {
            return error.diagnostic();
        }
        return "no error";
    }

    test::TempDataFolder data;
    std::shared_ptr<ScriptedEngines> engines = std::make_shared<ScriptedEngines>();
    // engines is declared before pipeline, so the pointer already exists when members are
    // initialized in declaration order and pipeline{engines} receives it.
    TranscriptionPipeline pipeline{engines};
};

// The microphone job carries the passed label "Me" and the language, the system transcript an
// empty label, and diarization no language. Tracing the merge, "hi" (2.0–3.0) and "there"
// (3.5–4.5) both start inside the 0–4.6 turn and sit 0.5 s apart, so they become one segment,
// while "later" at 5.0 falls in Speaker 2's turn.
TEST_F(PipelineTest, BothTracksWithSoundRunThreeJobsTogetherThenLabelAndMerge) {
    engines->rendezvous = 3;  // each job waits until all three run at once
    auto result = pipeline.transcribeOwnRecording(manifest("R_mic.wav", "R_system.wav"), models::WhisperModelTier::small,
                                                  std::string("de"), "Me");
    EXPECT_THAT(engines->calls(),
                UnorderedElementsAre(Call{"transcribe", "R_mic.wav", "Me", "de"}, Call{"transcribe", "R_system.wav", "", "de"},
                                     Call{"diarize", "R_system.wav", "", std::nullopt}));
    // "hi" and "there" are one speaker less than 2 s apart: merged.
    EXPECT_THAT(result, ElementsAre(segment(0.0, 1.0, "hello", "Me"), segment(2.0, 4.5, "hi there", "Speaker 1"),
                                    segment(5.0, 6.0, "later", "Speaker 2"), segment(9.0, 10.0, "bye", "Me")));
}

TEST_F(PipelineTest, SystemTrackAloneIsTranscribedAsAnImportedFile) {
    // A silent microphone track, no microphone entry and a microphone file that does not exist all
    // send the system track down the imported-file path.
    for (auto mic : {std::optional<std::string>("Q_mic.wav"), std::optional<std::string>(), std::optional<std::string>("gone.wav")}) {
        SCOPED_TRACE(mic.value_or("no microphone"));
        auto result = pipeline.transcribeOwnRecording(manifest(mic, "R_system.wav"), models::WhisperModelTier::medium, std::nullopt, "Me");
        // Labelled by the turns and sorted by start; nothing merged.
        EXPECT_THAT(result, ElementsAre(segment(2.0, 3.0, "hi", "Speaker 1"), segment(3.5, 4.5, "there", "Speaker 1"),
                                        segment(5.0, 6.0, "later", "Speaker 2")));
    }
    // The silent microphone track is never handed to any engine.
    for (const Call& call : engines->calls()) EXPECT_NE(call.file, "Q_mic.wav");
}

// With a silent system track only the microphone is transcribed, without diarization. Its segments
// come back in engine order (4.0 before 1.0) with every one labelled "Me".
TEST_F(PipelineTest, MicrophoneTrackAloneGivesItsTranscriptUnchanged) {
    engines->script[{"R_mic.wav", "transcribe"}].segments = {segment(4.0, 5.0, "second"), segment(1.0, 2.0, "first")};
    auto result = pipeline.transcribeOwnRecording(manifest("R_mic.wav", "Q_system.wav"), models::WhisperModelTier::small, std::nullopt, "Me");
    EXPECT_THAT(result, ElementsAre(segment(4.0, 5.0, "second", "Me"), segment(1.0, 2.0, "first", "Me")));
    EXPECT_THAT(engines->calls(), ElementsAre(Call{"transcribe", "R_mic.wav", "Me", std::nullopt}));
}

TEST_F(PipelineTest, NoSoundAnywhereOrNoSystemTrackFailsBeforeAnyEngineRuns) {
    struct Row {
        RecordingManifest manifest;
        std::string diagnostic;
    };
    // The rows show that a manifest without a system track fails as recordingHasNoTracks even when
    // it has a microphone or imported track, while present but silent or missing tracks fail as
    // emptyRecording.
    const std::vector<Row> rows = {
        {manifest("Q_mic.wav", "Q_system.wav"), "emptyRecording"},
        {manifest("missing_mic.wav", "missing_system.wav"), "emptyRecording"},
        {manifest(std::nullopt, "Q_system.wav"), "emptyRecording"},
        // Names that are not plain file names read as missing tracks.
        {manifest("../audio/elsewhere.wav", "/abs/R_system.wav"), "emptyRecording"},
        {manifest("R_mic.wav", std::nullopt, "R_system.wav"), "recordingHasNoTracks"},
        {manifest(std::nullopt, std::nullopt), "recordingHasNoTracks"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(failureOf([&] { pipeline.transcribeOwnRecording(row.manifest, models::WhisperModelTier::small, std::nullopt, "Me"); }),
                  row.diagnostic);
    }
    // Checked after all rows, which proves that none of them reached an engine.
    EXPECT_TRUE(engines->calls().empty());
}

// Pins the user-facing texts for both kinds and shows that kind() returns the kind given to the
// constructor.
TEST_F(PipelineTest, ErrorsCarryTheirTexts) {
    TranscriptionPipelineError empty(TranscriptionPipelineError::Kind::emptyRecording);
    EXPECT_EQ(empty.userMessage(),
              "This recording contains no audio (0 seconds captured). Check that the sound server's monitor of the system "
              "output is available and that audio was actually playing, then record again.");
    TranscriptionPipelineError none(TranscriptionPipelineError::Kind::recordingHasNoTracks);
    EXPECT_EQ(none.userMessage(), "This recording has no audio tracks.");
    EXPECT_EQ(none.kind(), TranscriptionPipelineError::Kind::recordingHasNoTracks);
}

// "Earliest" refers to job order, not time: the microphone job fails after 300 ms, diarization
// fails at once, and still the microphone failure is the one reported.
TEST_F(PipelineTest, TheEarliestJobsFailureWinsAndLaterJobsAreStopped) {
    // The microphone job fails late, the diarization fails at once, the
    // system transcript runs until it is stopped.
    engines->script[{"R_mic.wav", "transcribe"}] = {{}, "micFailed", std::chrono::milliseconds(300)};
    engines->script[{"R_system.wav", "transcribe"}].waitForStop = true;
    engines->script[{"R_system.wav", "diarize"}] = {{}, "diarizationFailed"};
    EXPECT_EQ(failureOf([&] {
                  pipeline.transcribeOwnRecording(manifest("R_mic.wav", "R_system.wav"), models::WhisperModelTier::small, std::nullopt, "Me");
              }),
              "micFailed");
    // The system transcript only ends because the pipeline stops it once the outcome is known.
    EXPECT_THAT(engines->stopped(), ::testing::Contains("R_system.wav transcribe"));
}

// The system job fails at 100 ms, yet its failure waits for the microphone job, which succeeds at
// 200 ms. The diarization failure, immediate but later in job order, loses.
TEST_F(PipelineTest, ALaterFailureIsReportedOnlyAfterTheEarlierJobsSucceeded) {
    engines->script[{"R_mic.wav", "transcribe"}].delay = std::chrono::milliseconds(200);
    engines->script[{"R_system.wav", "transcribe"}] = {{}, "systemFailed", std::chrono::milliseconds(100)};
    engines->script[{"R_system.wav", "diarize"}] = {{}, "diarizationFailed"};
    EXPECT_EQ(failureOf([&] {
                  pipeline.transcribeOwnRecording(manifest("R_mic.wav", "R_system.wav"), models::WhisperModelTier::small, std::nullopt, "Me");
              }),
              "systemFailed");

    // The same engines object keeps its script between runs; once the system transcript succeeds,
    // the diarization failure is the one reported.
    engines->script[{"R_system.wav", "transcribe"}] = {{segment(1, 2, "x")}, std::nullopt};
    EXPECT_EQ(failureOf([&] {
                  pipeline.transcribeOwnRecording(manifest("R_mic.wav", "R_system.wav"), models::WhisperModelTier::small, std::nullopt, "Me");
              }),
              "diarizationFailed");
}

// Imported files run a transcript and a diarization job, and the transcript's failure wins even
// when the diarization failure comes 100 ms earlier.
TEST_F(PipelineTest, ImportedFilesTranscriptFailureWinsOverItsDiarization) {
    const fs::path file = TalvoroStore::recordingsDirectory() / "R_system.wav";
    engines->script[{"R_system.wav", "transcribe"}] = {{}, "recognitionFailed", std::chrono::milliseconds(100)};
    engines->script[{"R_system.wav", "diarize"}] = {{}, "diarizationFailed"};
    EXPECT_EQ(failureOf([&] { pipeline.transcribeImportedFile(file, models::WhisperModelTier::small, std::nullopt); }), "recognitionFailed");

    engines->script[{"R_system.wav", "transcribe"}] = {{}, "recognitionFailed"};
    // Here diarization would never finish, so it must be stopped after the transcript fails.
    engines->script[{"R_system.wav", "diarize"}].waitForStop = true;
    EXPECT_EQ(failureOf([&] { pipeline.transcribeImportedFile(file, models::WhisperModelTier::small, std::nullopt); }), "recognitionFailed");
    EXPECT_THAT(engines->stopped(), ::testing::Contains("R_system.wav diarize"));
}

// A file that cannot be decoded is reported as emptyRecording, before any engine call.
TEST_F(PipelineTest, AnUndecodableImportedFileIsEmptyNotADecodingError) {
    test::writeFile(data.root() / "broken.mp4", "no media here");
    EXPECT_EQ(failureOf([&] { pipeline.transcribeImportedFile(data.root() / "broken.mp4", models::WhisperModelTier::small, std::nullopt); }),
              "emptyRecording");
    EXPECT_TRUE(engines->calls().empty());
}

// A compressed import is decoded once, into an unnamed file in the cache
// folder, for both engines: each reads exactly the samples a direct reading
// of the import gives, so transcript and turns are unchanged. Without a
// usable cache folder they read the import itself. Nothing is left behind.
TEST_F(PipelineTest, BothEnginesOfACompressedImportReadTheSamplesOfADirectReading) {
    // Three seconds of 48 kHz stereo. i / 2 advances the phase once per frame, so both channels
    // carry the same 0.3-amplitude sine.
    const fs::path wav = data.root() / "tone.wav";
    std::vector<float> tone(48000 * 3 * 2);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(0.0576f * static_cast<float>(i / 2));
    writeWav(wav, 48000, 2, tone);
    const fs::path import = TalvoroStore::recordingsDirectory() / "talk.m4a";
    // Encodes the tone to AAC with the ffmpeg command-line tool, which must be on the PATH; a
    // non-zero exit stops the test and prints the command.
    const std::string encode = "ffmpeg -loglevel error -y -i '" + wav.string() + "' -c:a aac -b:a 64k '" + import.string() + "'";
    ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
    const std::vector<float> direct = media::readMono16k(import);
    // The direct reading gives 16 kHz mono, so three seconds come to about 48000 samples; more
    // than 40000 shows that decoding produced most of the tone.
    ASSERT_GT(direct.size(), 40000u);

    struct Row {
        const char* why;
        bool cacheBlocked;
        bool readsTheImport;
    };
    // Row two puts a regular file at the cache directory's path, so no decoded copy can be written
    // there and the engines must read the import itself.
    for (const Row& row : {Row{"a cache folder", false, false}, Row{"a file where the cache folder goes", true, true}}) {
        SCOPED_TRACE(row.why);
        if (row.cacheBlocked) {
            fs::remove_all(TalvoroStore::cacheDirectory());
            test::writeFile(TalvoroStore::cacheDirectory(), "in the way");
        }
        // A fresh engines object per row keeps calls and read samples separate between rows.
        auto reading = std::make_shared<ScriptedEngines>();
        reading->readsAudio = true;
        TranscriptionPipeline(reading).transcribeImportedFile(import, models::WhisperModelTier::small, std::nullopt);

        const auto samples = reading->samplesRead();
        EXPECT_EQ(samples.at("transcribe"), direct);
        EXPECT_EQ(samples.at("diarize"), direct);
        // With a working cache, every engine call names a file other than talk.m4a; with a blocked
        // cache, every call names the import.
        for (const Call& call : reading->calls()) EXPECT_EQ(call.file == "talk.m4a", row.readsTheImport) << call.file;
        if (!row.cacheBlocked) {
            // The decoded copy must be gone after the run.
            EXPECT_THAT(test::folderEntries(TalvoroStore::cacheDirectory()), ::testing::IsEmpty());
        }
    }

    // A stop before the decoding is over runs no engine.
    fs::remove(TalvoroStore::cacheDirectory());
    std::stop_source stop;
    // The stop is requested before the call, which fails with "cancelled" and no engine runs.
    stop.request_stop();
    EXPECT_EQ(failureOf([&] { pipeline.transcribeImportedFile(import, models::WhisperModelTier::small, std::nullopt, stop.get_token()); }),
              "cancelled");
    EXPECT_TRUE(engines->calls().empty());
}

// No diarize script for elsewhere.wav yields no turns, so every segment gets "Speaker 1", sorted
// by start.
TEST_F(PipelineTest, ImportedFileWithoutTurnsIsAllSpeakerOne) {
    engines->script[{"elsewhere.wav", "transcribe"}].segments = {segment(3, 4, "b"), segment(1, 2, "a")};
    auto result = pipeline.transcribeImportedFile(TalvoroStore::recordingsDirectory() / "elsewhere.wav", models::WhisperModelTier::small,
                                                  std::nullopt);
    EXPECT_THAT(result, ElementsAre(segment(1, 2, "a", "Speaker 1"), segment(3, 4, "b", "Speaker 1")));
}

// All three jobs wait for a stop. The caller's token is stopped after 100 ms, the run fails with
// "stopped", and each of the three jobs records a stop.
TEST_F(PipelineTest, CancellingTheCallerStopsItsJobs) {
    engines->script[{"R_mic.wav", "transcribe"}].waitForStop = true;
    engines->script[{"R_system.wav", "transcribe"}].waitForStop = true;
    engines->script[{"R_system.wav", "diarize"}].waitForStop = true;
    std::stop_source caller;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        caller.request_stop();
    });
    EXPECT_EQ(failureOf([&] {
                  pipeline.transcribeOwnRecording(manifest("R_mic.wav", "R_system.wav"), models::WhisperModelTier::small, std::nullopt,
                                                  "Me", caller.get_token());
              }),
              "stopped");
    // Joining before the end of the test is required, since destroying a joinable std::thread
    // calls std::terminate.
    canceller.join();
    EXPECT_EQ(engines->stopped().size(), 3u);
}

// The manifest overload is true when any track has sound, counting an imported track too. A name
// that is a path rather than a plain file name counts as missing.
TEST_F(PipelineTest, UsableAudioOfAManifestTakesTheFirstTrackWithSound) {
    EXPECT_TRUE(TranscriptionPipeline::hasUsableAudio(manifest("Q_mic.wav", "R_system.wav")));
    EXPECT_TRUE(TranscriptionPipeline::hasUsableAudio(manifest(std::nullopt, std::nullopt, "elsewhere.wav")));
    EXPECT_FALSE(TranscriptionPipeline::hasUsableAudio(manifest("Q_mic.wav", "Q_system.wav")));
    EXPECT_FALSE(TranscriptionPipeline::hasUsableAudio(manifest(std::nullopt, std::nullopt)));
    EXPECT_FALSE(TranscriptionPipeline::hasUsableAudio(manifest("../audio/elsewhere.wav", std::nullopt)));
}

TEST_F(PipelineTest, PreparationReachesTheEngines) {
    // The engine records the tier as the string "large-v3_turbo", and the two preparation calls
    // arrive in the order made.
    pipeline.prepareModel(models::WhisperModelTier::largeV3Turbo);
    pipeline.prepareDiarizer();
    EXPECT_THAT(engines->calls(), ElementsAre(Call{"prepareModel", "large-v3_turbo", "", std::nullopt},
                                              Call{"prepareDiarizer", "", "", std::nullopt}));
}

} // namespace
} // namespace talvoro::engines
