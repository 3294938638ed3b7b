// Parts of the audio library that need no sound server: metering, the shared
// time line, the track writer fed with synthetic fragments, error texts.
#include "AudioTestSupport.h"
#include "TempDataFolder.h"

#include "audio/LevelMeter.h"
#include "audio/MicCaptureError.h"
#include "audio/Recorder.h"
#include "audio/RecorderError.h"
#include "audio/SystemAudioTapError.h"
#include "audio/TrackClock.h"
#include "audio/TrackWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using test::readTrack;
using Clock = TrackClock::Clock;

// rms takes the sample pointer, a frame count and a channel count, and reads frames times channels
// samples: square is 3 frames of 2 channels, six samples of magnitude 1, so its rms is 1.
TEST(LevelMeter, RootMeanSquareOfAllSamples)
{
    const float square[] = {1, -1, 1, -1, -1, 1};
    const float loud[] = {2, -2, 2, -2};
    const float half[] = {0.5f, 0.5f, -0.5f, -0.5f};
    const float mixed[] = {0.3f, 0.0f, 0.4f, 0.0f}; // rms = sqrt(0.25/4) = 0.25
    EXPECT_EQ(LevelMeter::rms(square, 3, 2), 1.0f);
    // loud has an rms of 2, yet the expected result is 1.0, so the value is held at 1.
    EXPECT_EQ(LevelMeter::rms(loud, 2, 2), 1.0f);
    EXPECT_FLOAT_EQ(LevelMeter::rms(half, 4, 1), 0.5f);
    EXPECT_FLOAT_EQ(LevelMeter::rms(mixed, 2, 2), 0.25f);
    // Zero frames, zero channels or a null pointer each give 0.
    EXPECT_EQ(LevelMeter::rms(square, 0, 2), 0.0f);
    EXPECT_EQ(LevelMeter::rms(square, 3, 0), 0.0f);
    EXPECT_EQ(LevelMeter::rms(nullptr, 3, 2), 0.0f);
}

TEST(TrackClock, PositionLeavesOutPausedTime)
{
    const auto t0 = Clock::now();
    TrackClock clock(t0);
    clock.pause(t0 + 2s);
    clock.resume(t0 + 5s);
    clock.pause(t0 + 7s);
    // Times before the origin are not clamped: one second before t0 is position -1.
    EXPECT_DOUBLE_EQ(clock.position(t0 - 1s), -1.0);
    EXPECT_DOUBLE_EQ(clock.position(t0 + 1s), 1.0);
    EXPECT_DOUBLE_EQ(clock.position(t0 + 3s), 2.0); // inside the pause: its start
    // The pause ran from 2 s to 5 s, so 6 s on the wall is 2 s before the pause plus 1 s after it.
    EXPECT_DOUBLE_EQ(clock.position(t0 + 6s), 3.0);
    // The second pause began at 7 s, when the position was 2 + 2 = 4, and the position stays there
    // until the resume.
    EXPECT_DOUBLE_EQ(clock.position(t0 + 9s), 4.0); // still paused
    clock.resume(t0 + 10s);
    // After the resume at 10 s, one more second counts again: 4 + 1 = 5.
    EXPECT_DOUBLE_EQ(clock.position(t0 + 11s), 5.0);
}

class TrackWriterTest : public ::testing::Test {
protected:
    // At 1000 frames per second one frame is one millisecond, so frame indices below read directly
    // as milliseconds on the time line, and a 100-frame fragment spans 0.1 s.
    static constexpr int rate = 1000;
    test::TempDataFolder home;
    std::filesystem::path file = home.root() / "track.wav";
    // One origin is shared by the clock and by at(), so the capture times given to fragments are
    // measured from the same instant the time line starts at.
    Clock::time_point t0 = Clock::now();
    std::shared_ptr<TrackClock> clock = std::make_shared<TrackClock>(t0);
    // Collects one value each time the writer's level callback fires.
    std::vector<float> levels;
    // Members are built in declaration order, so file, clock and levels already exist when the
    // writer is constructed here.
    TrackWriter writer{file, clock, [this](float level) { levels.push_back(level); }};

    // t seconds after t0.
    Clock::time_point at(double t) const
    {
        // duration_cast turns the double seconds into the clock's tick type, truncating any
        // fraction of a tick.
        return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t));
    }
    // A fragment of 100 frames (0.1 s) of ones, captured at t seconds.
    void fragment(double t, bool anchored = true)
    {
        std::vector<float> ones(100, 1.0f);
        // Passing anchored as false marks an estimate that must not place a start, as the tests
        // below show.
        writer.append(ones.data(), ones.size(), at(t), true, anchored);
    }
};

TEST_F(TrackWriterTest, FirstFragmentLandsAtItsCaptureTime)
{
    writer.openNow(rate, 1);
    // Nothing came before 0.25 s, so 250 silent frames precede the first fragment and the second
    // follows directly: 250 + 2 × 100 = 450.
    fragment(0.25);
    fragment(0.35);
    writer.close();
    auto track = readTrack(file);
    ASSERT_EQ(track.mono.size(), 450u);
    EXPECT_EQ(track.mono[249], 0.0f);
    EXPECT_EQ(track.mono[250], 1.0f);
    EXPECT_EQ(writer.report(), CaptureReport{}); // a late start is no loss
    // One level per fragment, each the rms of all-ones audio, 1.0.
    EXPECT_EQ(levels, (std::vector<float>{1.0f, 1.0f}));
}

TEST_F(TrackWriterTest, AStrayFirstEstimateIsOutvotedByTheNextOnes)
{
    writer.openNow(rate, 1);
    fragment(0.30); // belongs at 0.2; the machine was busy
    // Fragments i = 1 to 12 are stamped 0.3 s to 1.4 s. Each stamp minus the i × 100 frames
    // already delivered points to a start at 0.2 s, and these twelve outvote the first stamp's 0.3
    // s.
    for (int i = 1; i < 13; ++i) fragment(0.2 + i * 0.1);
    writer.close();
    auto track = readTrack(file);
    // 200 frames of silence plus 13 × 100 frames.
    ASSERT_EQ(track.mono.size(), 1500u);
    EXPECT_EQ(track.mono[199], 0.0f);
    EXPECT_EQ(track.mono[200], 1.0f);
    // The first fragment's late stamp is not counted as a gap.
    EXPECT_EQ(writer.report().filledSeconds, 0.0);
}

// A source that was idle delivers nothing for a while after it connects, and
// until the server reports timing made once audio flows, the estimates are
// early by that wait (here 0.4 s). They must not decide where the track
// starts, nor look like lost audio once the anchored ones come.
TEST_F(TrackWriterTest, AStartIsPlacedByAnchoredEstimatesOnly)
{
    writer.openNow(rate, 1);
    // Unanchored stamps of 0.1 to 0.8 s would place the start at 0.1 s, which is 0.4 s too early.
    for (int i = 0; i < 8; ++i) fragment(0.1 + i * 0.1, false);
    // The first anchored fragment, i = 8, is stamped 1.3 s after 800 frames, which places the
    // start at 0.5 s.
    for (int i = 8; i < 40; ++i) fragment(0.5 + i * 0.1);
    writer.close();
    auto track = readTrack(file);
    // 500 frames of lead-in silence plus 40 × 100.
    ASSERT_EQ(track.mono.size(), 4500u);
    EXPECT_EQ(track.mono[499], 0.0f);
    EXPECT_EQ(track.mono[500], 1.0f);
    // Only the 500 lead-in frames are zero, so no gap opens between the early stamps and the
    // anchored ones.
    EXPECT_EQ(std::count(track.mono.begin(), track.mono.end(), 0.0f), 500);
    EXPECT_EQ(writer.report(), CaptureReport{});
}

// Without any anchored estimate the start is held only so long, then placed
// by what there is; nothing is lost.
TEST_F(TrackWriterTest, AStartWithoutAnchoredEstimatesIsNotHeldForever)
{
    writer.openNow(rate, 1);
    // These unanchored stamps all put the start at 0.3 s.
    for (int i = 0; i < 100; ++i) fragment(0.3 + i * 0.1, false);
    // By the hundredth fragment the start has been placed and every fragment written: 300 lead-in
    // frames plus 100 × 100.
    EXPECT_EQ(writer.framesWritten(), 300 + 100 * 100);
    fragment(10.3, false);
    writer.close();
    // A fragment arriving after the start was placed goes straight on, adding 100 frames.
    EXPECT_EQ(readTrack(file).mono.size(), 300u + 101 * 100);
    EXPECT_EQ(writer.report(), CaptureReport{});
}

TEST_F(TrackWriterTest, AudioCapturedBeforeTheOriginIsCut)
{
    writer.openNow(rate, 1);
    // This fragment spans -0.04 s to 0.06 s. Its first 40 frames predate the origin and are
    // dropped, leaving 60.
    fragment(-0.04);
    writer.close();
    EXPECT_EQ(readTrack(file).mono.size(), 60u);
}

TEST_F(TrackWriterTest, DroppedAudioIsFilledWithSilenceAndReported)
{
    writer.openNow(rate, 1);
    for (int i = 0; i < 15; ++i) fragment(i * 0.1);
    // The first run ends at 1.5 s, and the next fragment is stamped 2.0 s.
    for (int i = 0; i < 15; ++i) fragment(2.0 + i * 0.1); // 0.5 s never delivered
    writer.close();
    auto track = readTrack(file);
    ASSERT_EQ(track.mono.size(), 3500u); // the end is where the time line says
    // The 500 zero frames are exactly the filled gap, reported as 0.5 s.
    EXPECT_EQ(std::count(track.mono.begin(), track.mono.end(), 0.0f), 500);
    EXPECT_NEAR(writer.report().filledSeconds, 0.5, 1e-9);
}

// A fresh stream (after a switch of the output) is placed as at a start: a
// gap before it is filled and reported, an overlap with what the previous
// stream delivered is cut from the new audio.
TEST_F(TrackWriterTest, AFreshStreamTakesItsPlaceOnTheTimeLine)
{
    struct Case {
        double newStreamStart;
        std::size_t frames;
        double filled;
    };
    // The old stream ends at 1.5 s (1500 frames) and the new one brings 1300. Starting at 1.8 s
    // leaves a 0.3 s gap, so 1500 + 300 + 1300 = 3100. Starting at 1.45 s overlaps by 50 frames,
    // which are cut from the new audio, giving 1500 + 1250 = 2750. Starting at exactly 1.5 s joins
    // without a gap: 2800.
    for (const Case& c : {Case{1.8, 3100, 0.3}, Case{1.45, 2750, 0.0}, Case{1.5, 2800, 0.0}}) {
        SCOPED_TRACE(c.newStreamStart);
        auto path = home.root() / ("fresh-" + std::to_string(c.frames) + ".wav");
        // A null level callback is accepted here.
        TrackWriter track{path, clock, nullptr};
        track.openNow(rate, 1);
        std::vector<float> ones(100, 1.0f);
        // The three-argument form relies on the defaults of append's remaining parameters.
        for (int i = 0; i < 15; ++i) track.append(ones.data(), ones.size(), at(i * 0.1));
        // Called between the streams, so the next fragment is placed afresh instead of being
        // measured against the first stream's frame count.
        track.beginNewStream();
        for (int i = 0; i < 13; ++i) track.append(ones.data(), ones.size(), at(c.newStreamStart + i * 0.1));
        track.close();
        auto written = readTrack(path);
        EXPECT_EQ(written.mono.size(), c.frames);
        EXPECT_NEAR(track.report().filledSeconds, c.filled, 1e-9);
    }
}

// Right after a switch the new output's timing settles: the first estimates
// of a fresh stream are outvoted by the later ones.
TEST_F(TrackWriterTest, AFreshStreamIsPlacedByItsSettledEstimates)
{
    writer.openNow(rate, 1);
    for (int i = 0; i < 15; ++i) fragment(i * 0.1);
    writer.beginNewStream();
    // The first 20 stamps are 0.4 s early and point at a start of 1.4 s, which would overlap the
    // old stream. The last 30, such as 3.8 s after 2000 frames for i = 20, point at 1.8 s and win.
    for (int i = 0; i < 50; ++i) fragment(1.8 + i * 0.1 - (i < 20 ? 0.4 : 0.0));
    writer.close();
    auto track = readTrack(file);
    // 1500 old frames, 300 frames of gap, then 50 × 100 new ones.
    ASSERT_EQ(track.mono.size(), 6800u);
    EXPECT_EQ(track.mono[1799], 0.0f);
    EXPECT_EQ(track.mono[1800], 1.0f);
    EXPECT_NEAR(writer.report().filledSeconds, 0.3, 1e-9);
}

TEST_F(TrackWriterTest, SingleLateEstimatesAreNoLoss)
{
    writer.openNow(rate, 1);
    // Every fifth fragment (i = 4, 9, ...) is stamped 0.3 s late. A lone late stamp neither opens
    // a gap nor shifts what follows, so exactly 30 × 100 frames remain.
    for (int i = 0; i < 30; ++i) fragment(i * 0.1 + (i % 5 == 4 ? 0.3 : 0.0));
    writer.close();
    EXPECT_EQ(readTrack(file).mono.size(), 3000u);
    EXPECT_EQ(writer.report().filledSeconds, 0.0);
}

TEST_F(TrackWriterTest, SmallJitterIsNeitherFilledNorReported)
{
    writer.openNow(rate, 1);
    for (int i = 0; i < 20; ++i) fragment(i * 0.1 + (i % 3 ? 0.0 : 0.03)); // estimates run late, never early
    writer.close();
    // Even the first fragment, 30 ms late, lands at 0 s because the rest point there, giving 20 ×
    // 100 frames.
    EXPECT_EQ(readTrack(file).mono.size(), 2000u);
    EXPECT_EQ(writer.report().filledSeconds, 0.0);
}

TEST_F(TrackWriterTest, HolesAreFilledWithTheirLength)
{
    writer.openNow(rate, 1);
    fragment(0.0);
    // appendHole adds 30 silent frames after the first 100 and counts them as filled, 0.03 s.
    writer.appendHole(30);
    // The hole has advanced the track to 130 frames, matching this fragment's 0.13 s stamp, so no
    // further gap appears.
    fragment(0.13);
    writer.close();
    auto track = readTrack(file);
    ASSERT_EQ(track.mono.size(), 230u);
    EXPECT_EQ(track.mono[100], 0.0f);
    EXPECT_EQ(track.mono[130], 1.0f);
    EXPECT_NEAR(writer.report().filledSeconds, 0.03, 1e-9);
}

TEST_F(TrackWriterTest, PausedAudioIsDroppedAndTheTrackResumesInPlace)
{
    writer.openNow(rate, 1);
    fragment(0.0);
    // Both the clock and the writer are told of the pause: the clock holds the time line at 0.1 s,
    // and the writer drops what arrives meanwhile.
    clock->pause(t0 + 100ms);
    writer.setPaused(true);
    fragment(0.1);
    fragment(0.2);
    // From here the time line counts on from its held position of 0.1 s.
    clock->resume(t0 + 1100ms);
    writer.setPaused(false);
    fragment(1.15); // 0.15 s into the time line after the pause
    writer.close();
    auto track = readTrack(file);
    ASSERT_EQ(track.mono.size(), 250u);
    // Frames 100 to 149 are silence left by the resumed fragment's offset, yet they are not
    // reported as filled.
    EXPECT_EQ(track.mono[120], 0.0f);
    EXPECT_EQ(track.mono[150], 1.0f);
    EXPECT_EQ(levels.size(), 2u); // nothing metered while paused
    EXPECT_EQ(writer.report().filledSeconds, 0.0);
}

// A stop ends the time line; what the capture still delivers before its
// stream goes is cut there, whether the start was still being settled or
// not, and is no loss (however far past the end it runs, holes included).
TEST_F(TrackWriterTest, AudioAfterTheEndIsCutAndNoLoss)
{
    struct Case {
        int fragmentsBefore; // from 0 s, 0.1 s each
        double end;
        std::size_t frames;
    };
    // Six fragments reach 0.6 s and are cut at 0.55 s while the start may still be being settled.
    // Twenty fragments reach 2.0 s, and the fragment at 2.0 s, appended after the end, keeps only
    // its first 50 frames, giving 2050.
    for (const Case& c : {Case{6, 0.55, 550}, Case{20, 2.05, 2050}}) {
        SCOPED_TRACE(c.end);
        auto path = home.root() / ("ended-" + std::to_string(c.frames) + ".wav");
        // Each case has its own clock, so ending it leaves the fixture's clock running.
        auto ending = std::make_shared<TrackClock>(t0);
        TrackWriter track{path, ending, nullptr};
        track.openNow(rate, 1);
        std::vector<float> ones(100, 1.0f);
        for (int i = 0; i < c.fragmentsBefore; ++i) track.append(ones.data(), ones.size(), at(i * 0.1));
        ending->end(at(c.end));
        for (int i = c.fragmentsBefore; i < c.fragmentsBefore + 30; ++i)
            track.append(ones.data(), ones.size(), at(i * 0.1));
        // A hole after the end is dropped as well, adding no zero frames.
        track.appendHole(500);
        track.close();
        const auto written = readTrack(path);
        EXPECT_EQ(written.mono.size(), c.frames);
        // No zero frames at all: nothing past the end was filled.
        EXPECT_EQ(std::count(written.mono.begin(), written.mono.end(), 0.0f), 0);
        EXPECT_EQ(track.report(), CaptureReport{});
    }
}

TEST_F(TrackWriterTest, LazyFileIsMadeByTheFirstKeptFragmentOnly)
{
    // openLazily defers making the file until a fragment is kept.
    writer.openLazily(rate, 1);
    writer.setPaused(true);
    // A fragment dropped while paused is not kept, so it makes no file.
    fragment(0.0);
    EXPECT_FALSE(std::filesystem::exists(file));
    writer.setPaused(false);
    fragment(0.1);
    writer.close();
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(TrackWriterTest, LazyFileThatCannotBeMadeKeepsLevelsFlowing)
{
    // A regular file takes the name that the track's folder would need, so the track file cannot
    // be created beneath it.
    std::ofstream(home.root() / "not-a-folder") << "x";
    TrackWriter blocked(home.root() / "not-a-folder" / "track.wav", clock, [this](float l) { levels.push_back(l); });
    blocked.openLazily(rate, 1);
    std::vector<float> ones(100, 1.0f);
    // Both fragments are still metered although the file never appears.
    blocked.append(ones.data(), 100, t0);
    blocked.append(ones.data(), 100, t0 + 100ms);
    blocked.close();
    EXPECT_TRUE(blocked.fileCreationFailed());
    // Audio that could not be stored counts as lost.
    EXPECT_TRUE(blocked.report().lostAudio());
    EXPECT_EQ(levels.size(), 2u);
}

TEST(AudioErrors, UserTextsAndDiagnosticForms)
{
    struct Case {
        Error error;
        std::string user;
        std::string diagnostic;
    };
    using K = SystemAudioTapError::Kind;
    // The diagnostic names need not match the Kind names; noMonitor, for one, gives
    // createTapFailed. The status passed to withStatus appears in both texts, negative values
    // included.
    const Case cases[] = {
        {RecorderError::alreadyRecording("app"), "A recording is already running (started by app).",
         "alreadyRecording(startedBy: \"app\")"},
        {RecorderError::alreadyRecording("claude-desktop"),
         "A recording is already running (started by claude-desktop).",
         "alreadyRecording(startedBy: \"claude-desktop\")"},
        {RecorderError::notRecording(), "No recording of this program is running.", "notRecording"},
        {MicCaptureError::couldNotSetDefaultDevice(-50), "Could not switch to the selected microphone (error -50).",
         "couldNotSetDefaultDevice(-50)"},
        {MicCaptureError::invalidInputFormat(),
         "The microphone did not provide a valid audio format. Check that a microphone is connected and the sound "
         "server offers it, then try again.",
         "invalidInputFormat"},
        {MicCaptureError::alreadyRunning(), "The microphone is already recording.", "alreadyRunning"},
        {MicCaptureError::notRunning(), "No microphone recording is running.", "notRunning"},
        {SystemAudioTapError::withStatus(K::noMonitor, 5),
         "Could not create the system-audio tap (error 5). Check that the sound server offers a monitor of the "
         "system output.",
         "createTapFailed(5)"},
        {SystemAudioTapError::withStatus(K::defaultOutputUnknown, 6),
         "Could not read the system-audio tap's identifier (error 6).", "readTapUIDFailed(6)"},
        {SystemAudioTapError::withStatus(K::readStreamFormatFailed, 7),
         "Could not read the system-audio stream format (error 7).", "readStreamFormatFailed(7)"},
        {SystemAudioTapError::withStatus(K::streamNotCreated, 8),
         "Could not create the internal capture device for system audio (error 8).", "createAggregateDeviceFailed(8)"},
        {SystemAudioTapError::withStatus(K::streamRefused, 9), "Could not attach to the system-audio stream (error 9).",
         "ioProcCreationFailed(9)"},
        {SystemAudioTapError::withStatus(K::startFailed, -3), "Could not start the system-audio capture (error -3).",
         "startFailed(-3)"},
        {SystemAudioTapError::alreadyRunning(), "System-audio capture is already running.", "alreadyRunning"},
        {SystemAudioTapError::notRunning(), "No system-audio capture is running.", "notRunning"},
    };
    // Each case checks both the sentence for the user and the compact diagnostic form.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.userMessage(), c.user);
        EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
    }
}

TEST(StoppedRecording, SummaryNamesTheReasonAndEveryTroubledTrack)
{
    // The quotation marks are the curly Unicode ones, written as escapes.
    const std::string noSpace = "The file \u201CA_mic.wav\u201D could not be written: No space left on device.";
    StoppedRecording clean;
    // A present but empty microphone report gives no loss and an empty summary.
    clean.mic = CaptureReport{};
    EXPECT_FALSE(clean.lostAudio());
    EXPECT_EQ(clean.problemSummary(), "");

    StoppedRecording troubled = clean;
    // 1.25 s of filled audio appears as 1.2 s in the summary below.
    troubled.mic->filledSeconds = 1.25;
    troubled.system.writeFailure = "The file \u201CA_system.wav\u201D could not be written: No space left on device.";
    troubled.system.writeFailing = true;
    // With writeFailing set, the unwritten span is told as the track's missing last 3.0 s.
    troubled.system.unwrittenSeconds = 3.0;
    troubled.reason = RecordingEnd::failingDisk;
    EXPECT_TRUE(troubled.lostAudio());
    // 3.0 s, not the 4.25 s sum of both tracks' spans.
    EXPECT_DOUBLE_EQ(troubled.lostSeconds(), 3.0);
    // The summary gives the reason first, then the microphone, then the system-audio track, with
    // that track's write failure text last.
    EXPECT_EQ(troubled.problemSummary(),
              "The recording stopped because its files could not be written any more. The microphone track lost "
              "1.2 s of audio, replaced with silence. The system-audio track stopped being written; its last 3.0 s "
              "are missing. The file \u201CA_system.wav\u201D could not be written: No space left on device.");

    // Writing resumed: the span is silence in the file.
    StoppedRecording resumed = clean;
    resumed.mic->writeFailure = noSpace;
    // With writeFailing left false, the unwritten span is told as silence in the file, followed by
    // the failure text.
    resumed.mic->unwrittenSeconds = 2.5;
    resumed.system.filledSeconds = 0.5;
    // An interruption is told before the same track's filled span.
    resumed.system.interruption = "the sound server went away";
    resumed.reason = RecordingEnd::lostDevice;
    EXPECT_DOUBLE_EQ(resumed.lostSeconds(), 2.5);
    EXPECT_EQ(resumed.problemSummary(),
              "The recording stopped because an audio device or the sound server went away and did not come back. "
              "The microphone track could not be written for 2.5 s; that span is silence in the file. " + noSpace
              + " The system-audio track ended early: the sound server went away. The system-audio track lost "
                "500 ms of audio, replaced with silence.");

    StoppedRecording quiet = clean;
    // A reason alone fills the summary, yet it is no lost audio.
    quiet.reason = RecordingEnd::silenceAutoStop;
    EXPECT_FALSE(quiet.lostAudio());
    EXPECT_EQ(quiet.problemSummary(), "The recording stopped by itself after a long silence.");
}

// A loss is told only when there was one that shows: whole milliseconds
// below a second, seconds with one decimal from there. A span that rounds to
// nothing is no loss at all.
TEST(StoppedRecording, LossesAreToldInAUnitThatShowsThem)
{
    const std::string noSpace = "The file \u201CA_mic.wav\u201D could not be written: No space left on device.";
    struct Case {
        const char* name;
        CaptureReport mic;
        const char* summary;
        const char* lost; // what lossDurationText() makes of lostSeconds(), "" for nothing
    };
    auto filled = [](double seconds) {
        CaptureReport report;
        report.filledSeconds = seconds;
        return report;
    };
    auto unwritten = [&](double seconds, bool failing) {
        CaptureReport report;
        report.writeFailure = noSpace;
        report.unwrittenSeconds = seconds;
        report.writeFailing = failing;
        return report;
    };
    // 0.0002 s is 0.2 ms, which rounds to 0 ms and so is no loss. 0.0005 s rounds up to 1 ms.
    // 0.9996 s rounds to 1000 ms and is therefore told as 1.0 s. 12.34 s shows with one decimal as
    // 12.3 s. An unwritten 0.0001 s still earns a sentence, "for a moment", though it shows no
    // duration.
    const Case cases[] = {
        {"a device switch that lost nothing", filled(0.0002), "", ""},
        {"filled below a second", filled(0.04), "The microphone track lost 40 ms of audio, replaced with silence.",
         "40 ms"},
        {"half a millisecond", filled(0.0005), "The microphone track lost 1 ms of audio, replaced with silence.",
         "1 ms"},
        {"just below a second", filled(0.9996), "The microphone track lost 1.0 s of audio, replaced with silence.",
         "1.0 s"},
        {"seconds", filled(12.34), "The microphone track lost 12.3 s of audio, replaced with silence.", "12.3 s"},
        {"unwritten below a second", unwritten(0.02, false),
         "The microphone track could not be written for 20 ms; that span is silence in the file. ", "20 ms"},
        {"unwritten, nothing shown", unwritten(0.0001, false),
         "The microphone track could not be written for a moment. ", ""},
        {"stopped being written at its end", unwritten(0.0, true), "The microphone track stopped being written. ",
         ""},
        {"stopped being written, some lost", unwritten(0.3, true),
         "The microphone track stopped being written; its last 300 ms are missing. ", "300 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoppedRecording stopped;
        stopped.mic = c.mic;
        std::string summary = c.summary;
        // Sentences about unwritten spans end in a space, after which the report's own failure
        // text follows.
        if (c.mic.writeFailure) summary += noSpace;
        EXPECT_EQ(stopped.trackSummary(), summary);
        // Any sentence at all, even one without a shown duration, counts as lost audio.
        EXPECT_EQ(stopped.lostAudio(), !summary.empty());
        // lossDurationText returns an optional, which is empty when the span shows as nothing.
        EXPECT_EQ(lossDurationText(stopped.lostSeconds()).value_or(""), c.lost);
    }
}

// A track the recording was started with that ended without any audio is
// told; a track it was not started with never is.
TEST(StoppedRecording, TracksWithoutAudioAreTold)
{
    struct Case {
        const char* name;
        std::optional<bool> micNoAudio; // absent: started without the microphone
        bool systemNoAudio;
        const char* summary;
    };
    const Case cases[] = {
        {"both hold audio", false, false, ""},
        {"silent microphone", true, false, "The microphone track captured no audio."},
        {"no system audio", false, true, "The system-audio track captured no audio."},
        {"neither", true, true, "Neither track captured any audio."},
        {"without a microphone", std::nullopt, false, ""},
        {"without a microphone, no system audio", std::nullopt, true, "The system-audio track captured no audio."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoppedRecording stopped;
        // Only a recording started with the microphone gets a mic report; otherwise mic stays
        // empty.
        if (c.micNoAudio) {
            stopped.mic = CaptureReport{};
            stopped.mic->noAudio = *c.micNoAudio;
        }
        stopped.system.noAudio = c.systemNoAudio;
        EXPECT_EQ(stopped.emptyTrackSummary(), c.summary);
        // hasEmptyTrack holds exactly when the expected summary is not empty.
        EXPECT_EQ(stopped.hasEmptyTrack(), *c.summary != '\0');
        // With no loss and no reason set, the whole problem summary is just the empty-track
        // sentence.
        EXPECT_EQ(stopped.problemSummary(), c.summary);
        EXPECT_FALSE(stopped.lostAudio()) << "no audio is not lost audio";
    }
}

TEST(Recorder, StopWithoutARecordingIsNotRecording)
{
    test::TempDataFolder home;
    Recorder recorder;
    // Calling stop with nothing running throws a RecorderError of kind notRecording instead of
    // returning.
    try {
        recorder.stop();
        FAIL() << "stop succeeded";
    } catch (const RecorderError& e) {
        EXPECT_EQ(e.kind(), RecorderError::Kind::notRecording);
    }
    recorder.setPaused(true); // nothing to pause
    // Pausing with nothing running leaves the recorder unpaused.
    EXPECT_FALSE(recorder.isPaused());
}

} // namespace
} // namespace talvoro
