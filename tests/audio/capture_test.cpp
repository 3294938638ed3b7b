#include "ServerTest.h"

#include "audio/MicCapture.h"
#include "audio/MicCaptureError.h"
#include "audio/SystemAudioTap.h"
#include "audio/SystemAudioTapError.h"
#include "audio/TrackWriter.h"

#include <atomic>
#include <fstream>
#include <mutex>

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using test::onset;
using test::output;
using test::pactl;
using test::play;
using test::readTrack;
using test::sleepFor;
using test::strongestTone;
using test::toneFile;
using test::toneLevel;

class CaptureTest : public test::ServerTest {};

TEST_F(CaptureTest, MicrophoneRecordsTheChosenSourceInItsOwnFormat)
{
    MicCapture mic;
    std::atomic<int> levels{0};
    mic.setLevelHandler([&](float) { ++levels; });
    auto file = home.root() / "mic.wav";
    mic.start(std::string("mic2"), file);
    EXPECT_TRUE(mic.isRunning());
    play(toneFile(tones(), 1000, 0.4, 44100, 2), "mic2_feed");
    sleepFor(150ms);
    mic.stop();

    auto track = readTrack(file);
    EXPECT_EQ(track.sampleRate, 44100);
    EXPECT_EQ(track.channels, 2);
    auto start = onset(track);
    ASSERT_TRUE(start.has_value());
    EXPECT_GT(toneLevel(track, 1000, *start + 0.05, *start + 0.3), 0.3);
    EXPECT_GT(levels.load(), 5);
    EXPECT_FALSE(mic.report().lostAudio());
    // The system's default input is left alone.
    EXPECT_EQ(output("pactl get-default-source"), "mic1\n");
}

TEST_F(CaptureTest, MicrophoneFallsBackToTheDefaultSourceButNeverToAMonitor)
{
    const std::optional<std::string> ids[] = {std::nullopt, "", "no-such-source", "speakers.monitor",
                                              "mic1_feed.monitor"};
    for (const auto& id : ids) {
        MicCapture mic;
        mic.start(id, home.root() / "mic.wav");
        EXPECT_EQ(mic.sourceName(), "mic1") << id.value_or("(none)");
        mic.stop();
    }
}

// A microphone of a test's own that it can unplug and plug in again (a
// remap of mic2_feed's monitor, so what is played into mic2_feed reaches
// it). The server's own sources keep their order for the tests after it,
// which one unloaded and loaded again would change. Gone with the object.
class OwnSource {
public:
    explicit OwnSource(std::string name) : name_(std::move(name)) { plugIn(); }
    ~OwnSource() { unplug(); }
    void plugIn()
    {
        if (plugged_) return;
        pactl("load-module module-remap-source source_name=" + name_
              + " master=mic2_feed.monitor source_properties=device.description=Own_" + name_);
        plugged_ = true;
    }
    void unplug()
    {
        if (!plugged_) return;
        plugged_ = false;
        const std::string index = output("pactl list short modules | awk '$2==\"module-remap-source\" && /source_name="
                                         + name_ + " / {print $1}'");
        EXPECT_FALSE(index.empty()) << "no module for " << name_;
        if (!index.empty()) pactl("unload-module " + index);
    }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    bool plugged_ = false;
};

// The chosen microphone goes away mid-recording: the capture goes on with
// the default input, returns to the chosen one when it is back, and the
// track keeps time throughout.
TEST_F(CaptureTest, MicrophoneFollowsItsSourceAwayAndBack)
{
    auto clock = std::make_shared<TrackClock>();
    MicCapture mic;
    std::atomic<int> levels{0};
    mic.setLevelHandler([&](float) { ++levels; });
    auto file = home.root() / "mic.wav";
    OwnSource roaming("roaming");
    mic.start(roaming.name(), file, clock);
    auto at = [&] { return clock->position(TrackClock::Clock::now()); };
    // An idle virtual microphone plays what it is fed only once it delivers
    // audio (its sink had rendered silence ahead), so sounds are made then.
    auto waitForAudio = [&] {
        const int seen = levels;
        for (int i = 0; i < 100 && levels == seen; ++i) sleepFor(30ms);
        EXPECT_GT(levels.load(), seen) << "no audio from " << mic.sourceName().value_or("(none)");
    };
    waitForAudio();
    sleepFor(300ms);
    const double first = at();
    play(toneFile(tones(), 600, 0.3, 44100, 2), "mic2_feed");
    const double firstPlayed = at();
    {
        roaming.unplug();
        for (int i = 0; i < 40 && mic.sourceName() != "mic1"; ++i) sleepFor(50ms);
        EXPECT_EQ(mic.sourceName(), "mic1");
        sleepFor(300ms);
        const double fallback = at();
        play(toneFile(tones(), 900, 0.3), "mic1_feed");
        const double fallbackPlayed = at();
        roaming.plugIn();
        for (int i = 0; i < 40 && mic.sourceName() != roaming.name(); ++i) sleepFor(50ms);
        EXPECT_EQ(mic.sourceName(), roaming.name());
        waitForAudio(); // the old stream is gone once the source name changed
        sleepFor(300ms);
        const double back = at();
        play(toneFile(tones(), 1200, 0.3, 44100, 2), "mic2_feed");
        const double backPlayed = at();
        play(toneFile(tones(), 1500, 0.3), "mic1_feed"); // not the chosen microphone any more
        sleepFor(200ms);
        const double stoppedAt = at();
        mic.stop();

        const auto track = readTrack(file);
        EXPECT_EQ(track.sampleRate, 44100) << "the track keeps its format";
        // Nothing of the time line is missing from the track, and nothing
        // was added to it.
        EXPECT_GT(track.seconds(), stoppedAt - 0.1);
        EXPECT_LT(track.seconds(), stoppedAt + 0.1);
        // Each sound where it was played: after the player was started and
        // before it had finished (a player takes a while to start on a busy
        // machine).
        EXPECT_GT(strongestTone(track, 600, first, firstPlayed + 0.1), 0.2);
        EXPECT_GT(strongestTone(track, 900, fallback, fallbackPlayed + 0.1), 0.2);
        EXPECT_GT(strongestTone(track, 1200, back, backPlayed + 0.1), 0.2);
        EXPECT_LT(strongestTone(track, 1500, back), 0.05);
        const auto report = mic.report();
        EXPECT_GE(report.reconnections, 2);
        EXPECT_TRUE(report.lostAudio()) << "the switch gap is reported";
        EXPECT_FALSE(report.interruption);
        EXPECT_FALSE(mic.hasGivenUp());
    }
}

TEST_F(CaptureTest, MicrophoneRefusesASecondStartAndASecondStop)
{
    MicCapture mic;
    auto file = home.root() / "mic.wav";
    mic.start(std::nullopt, file);
    try {
        mic.start(std::nullopt, home.root() / "other.wav");
        FAIL() << "second start";
    } catch (const MicCaptureError& e) {
        EXPECT_EQ(std::string(e.what()), "The microphone is already recording.");
    }
    EXPECT_TRUE(mic.isRunning());
    play(toneFile(tones(), 700, 0.2), "mic1_feed");
    mic.stop();
    EXPECT_GT(readTrack(file).seconds(), 0.15);
    EXPECT_FALSE(std::filesystem::exists(home.root() / "other.wav"));
    try {
        mic.stop();
        FAIL() << "second stop";
    } catch (const MicCaptureError& e) {
        EXPECT_EQ(std::string(e.what()), "No microphone recording is running.");
    }
}

TEST_F(CaptureTest, MicrophoneWithoutAFileStillMetersAndSaysSo)
{
    std::ofstream(home.root() / "plain-file") << "x";
    MicCapture mic;
    std::atomic<int> levels{0};
    mic.setLevelHandler([&](float) { ++levels; });
    auto file = home.root() / "plain-file" / "mic.wav";
    mic.start(std::nullopt, file);
    sleepFor(300ms);
    mic.stop();
    EXPECT_TRUE(mic.fileCreationFailed());
    EXPECT_TRUE(mic.report().fileCreationFailed);
    EXPECT_GT(levels.load(), 2);
    EXPECT_FALSE(std::filesystem::exists(file));
    // The next start clears it.
    mic.start(std::nullopt, home.root() / "mic.wav");
    EXPECT_FALSE(mic.fileCreationFailed());
    mic.stop();
}

// Paused from the start to the end: nothing played while paused is kept (the
// microphone track is made by the first kept fragment, the system track
// exists from the start).
TEST_F(CaptureTest, AWhollyPausedCaptureKeepsNoAudio)
{
    MicCapture mic;
    SystemAudioTap tap;
    auto micFile = home.root() / "mic.wav";
    auto systemFile = home.root() / "system.wav";
    // Audio can arrive between a start and the pause that follows it; on a
    // slow machine it does. Only that stretch may be kept, and the sound
    // played while paused never is.
    const auto beforeStarts = std::chrono::steady_clock::now();
    mic.start(std::nullopt, micFile);
    mic.setPaused(true);
    tap.start(systemFile);
    tap.setPaused(true);
    const double beforePause = std::chrono::duration<double>(std::chrono::steady_clock::now() - beforeStarts).count();
    play(toneFile(tones(), 1000, 0.3), "speakers_and_mic1");
    mic.stop();
    tap.stop();
    if (std::filesystem::exists(micFile)) {
        const auto track = readTrack(micFile);
        EXPECT_LE(track.seconds(), beforePause + 0.05);
        EXPECT_LT(strongestTone(track, 1000), 0.05);
    }
    const auto system = readTrack(systemFile);
    EXPECT_LE(system.seconds(), beforePause + 0.05);
    EXPECT_LT(strongestTone(system, 1000), 0.05);
}

TEST_F(CaptureTest, SystemTapRecordsTheDefaultOutputOnly)
{
    SystemAudioTap tap;
    auto file = home.root() / "system.wav";
    tap.start(file);
    EXPECT_EQ(tap.sourceName(), "speakers.monitor");
    EXPECT_NE(output("pactl list source-outputs").find("media.name = \"Talvoro System Tap\""), std::string::npos);
    try {
        tap.start(home.root() / "other.wav");
        FAIL() << "second start";
    } catch (const SystemAudioTapError& e) {
        EXPECT_EQ(std::string(e.what()), "System-audio capture is already running.");
    }
    play(toneFile(tones(), 440, 0.4), "speakers");
    play(toneFile(tones(), 880, 0.4), "headphones"); // not the default output: not captured
    play(toneFile(tones(), 660, 0.4), "mic1_feed");  // the microphone: never in this track
    sleepFor(100ms);
    tap.stop();
    EXPECT_EQ(output("pactl list source-outputs").find("Talvoro System Tap"), std::string::npos);

    auto track = readTrack(file);
    EXPECT_EQ(track.sampleRate, 48000);
    EXPECT_EQ(track.channels, 2);
    auto start = onset(track);
    ASSERT_TRUE(start.has_value());
    EXPECT_GT(toneLevel(track, 440, *start + 0.05, *start + 0.35), 0.3);
    EXPECT_LT(toneLevel(track, 880, 0, track.seconds()), 0.01);
    EXPECT_LT(toneLevel(track, 660, 0, track.seconds()), 0.01);
    try {
        tap.stop();
        FAIL() << "second stop";
    } catch (const SystemAudioTapError& e) {
        EXPECT_EQ(std::string(e.what()), "No system-audio capture is running.");
    }
}

// A capture thread that stalls longer than the server buffers for it loses
// audio; the gap is filled with silence so the track keeps time, and the
// report says how much.
TEST_F(CaptureTest, DroppedAudioIsFilledAndReported)
{
    MicCapture mic;
    std::atomic<bool> stalled{false};
    mic.setLevelHandler([&](float) {
        if (!stalled.exchange(true)) sleepFor(6500ms); // the server buffers 4 s
    });
    auto clock = std::make_shared<TrackClock>();
    auto file = home.root() / "mic.wav";
    mic.start(std::nullopt, file, clock);
    sleepFor(11s); // the stall, then the backlog drains
    mic.stop();
    const double elapsed = clock->position(TrackClock::Clock::now());
    auto track = readTrack(file);
    EXPECT_NEAR(track.seconds(), elapsed, 0.3) << "filled " << mic.report().filledSeconds;
    EXPECT_GT(mic.report().filledSeconds, 1.5);
    EXPECT_LT(mic.report().filledSeconds, 3.5);
}

} // namespace
} // namespace talvoro
