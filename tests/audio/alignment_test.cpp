// Where sounds land on the recording's time line. Run alone (RUN_SERIAL): a
// loaded machine blurs paplay's start-up, by which some tests time their
// sounds (the others hand them to a player that is already connected).
//
// For the two tracks, the sound comes from the speakers, and the virtual
// microphone mic3 hears exactly what they play, so it reaches both captures
// at the same instant.
#include "ServerTest.h"

#include "audio/MicCapture.h"
#include "audio/Recorder.h"
#include "audio/SystemAudioTap.h"
#include "audio/TrackWriter.h"
#include "core/TalvoroStore.h"
#include <algorithm>
#include <atomic>
#include <vector>

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using test::onset;
using test::pactl;
using test::play;
using test::readTrack;
using test::sleepFor;
using test::output;
using test::toneFile;
using test::toneLevel;
using test::TonePlayer;

class AlignmentTest : public test::ServerTest {};

// Captures started 0.7 s apart place one sound at the same offset: the time
// line, not the start of each capture, decides.
TEST_F(AlignmentTest, CapturesStartedApartAgreeOnOneSource)
{
    auto clock = std::make_shared<TrackClock>();
    MicCapture early, late;
    SystemAudioTap earlyTap, lateTap;
    early.start(std::string("mic3"), home.root() / "early.wav", clock);
    earlyTap.start(home.root() / "early-tap.wav", clock);
    sleepFor(700ms);
    late.start(std::string("mic3"), home.root() / "late.wav", clock);
    lateTap.start(home.root() / "late-tap.wav", clock);
    sleepFor(300ms);
    play(toneFile(tones(), 1000, 0.2), "speakers");
    sleepFor(200ms);
    early.stop();
    late.stop();
    earlyTap.stop();
    lateTap.stop();

    auto mic1 = onset(readTrack(home.root() / "early.wav"));
    auto mic2 = onset(readTrack(home.root() / "late.wav"));
    auto tap1 = onset(readTrack(home.root() / "early-tap.wav"));
    auto tap2 = onset(readTrack(home.root() / "late-tap.wav"));
    ASSERT_TRUE(mic1 && mic2 && tap1 && tap2);
    EXPECT_GT(*mic1, 0.9);
    EXPECT_NEAR(*tap1, *tap2, 0.03);
    EXPECT_NEAR(*mic1, *tap1, 0.05);
    EXPECT_NEAR(*mic1, *tap2, 0.05);
    EXPECT_NEAR(*mic2, *tap1, 0.05);
}

TEST_F(AlignmentTest, RecorderTracksShareOneTimeLineAlsoAfterAPause)
{
    pactl("set-default-source mic3");
    Recorder recorder;
    auto manifest = recorder.start(std::nullopt, "aligned", "app", true);
    sleepFor(700ms);
    play(toneFile(tones(), 1000, 0.25), "speakers");
    sleepFor(200ms);
    recorder.setPaused(true);
    sleepFor(400ms);
    recorder.setPaused(false);
    sleepFor(700ms);
    play(toneFile(tones(), 1000, 0.25), "speakers");
    sleepFor(200ms);
    recorder.stop();

    auto mic = readTrack(TalvoroStore::recordingsDirectory() / *manifest.micFileName);
    auto system = readTrack(TalvoroStore::recordingsDirectory() / *manifest.systemFileName);
    auto micFirst = onset(mic);
    auto systemFirst = onset(system);
    ASSERT_TRUE(micFirst && systemFirst);
    EXPECT_NEAR(*micFirst, *systemFirst, 0.05);
    auto micSecond = onset(mic, 0.05, *micFirst + 0.35);
    auto systemSecond = onset(system, 0.05, *systemFirst + 0.35);
    ASSERT_TRUE(micSecond && systemSecond);
    EXPECT_NEAR(*micSecond, *systemSecond, 0.05);
}

// The combined sink of the test server feeds the speakers and the first
// virtual microphone: one stream reaches both tracks. Its outputs have
// latencies of their own, so this bound is looser than the one above.
TEST_F(AlignmentTest, OneStreamThroughACombinedSinkReachesBothTracks)
{
    Recorder recorder;
    auto manifest = recorder.start(std::nullopt, "combined", "app", true);
    sleepFor(700ms);
    play(toneFile(tones(), 1000, 0.25), "speakers_and_mic1");
    sleepFor(200ms);
    recorder.stop();
    auto mic = onset(readTrack(TalvoroStore::recordingsDirectory() / *manifest.micFileName));
    auto system = onset(readTrack(TalvoroStore::recordingsDirectory() / *manifest.systemFileName));
    ASSERT_TRUE(mic && system);
    EXPECT_NEAR(*mic, *system, 0.1);
}

// The system capture follows a switch of the default output by opening a
// fresh stream on the new output's monitor, placed on the time line as at a
// start: a sound on the new output lands where a microphone that hears that
// output (mic4, never moved) places it, right after the switch and later.
// (Moving the old stream instead left the track a few tenths of a second off
// for the rest of the call.)
//
// The reference starts on an output whose monitor is already being recorded:
// an idle null sink plays what comes first up to seconds late, behind the
// silence it had rendered ahead, which would blur what this test measures.
TEST_F(AlignmentTest, SystemTapFollowsASwitchOfTheDefaultOutput)
{
    auto clock = std::make_shared<TrackClock>();
    MicCapture wakeHeadphones;
    wakeHeadphones.start(std::string("mic4"), home.root() / "wake.wav", clock);
    sleepFor(1500ms);
    SystemAudioTap tap;
    MicCapture reference;
    auto file = home.root() / "system.wav";
    auto referenceFile = home.root() / "headphones.wav";
    reference.start(std::string("mic4"), referenceFile, clock);
    tap.start(file, clock);
    play(toneFile(tones(), 440, 0.4), "speakers");
    pactl("set-default-sink headphones");
    for (int i = 0; i < 40 && tap.sourceName() != "headphones.monitor"; ++i) sleepFor(50ms);
    EXPECT_EQ(tap.sourceName(), "headphones.monitor");
    sleepFor(300ms);
    play(toneFile(tones(), 880, 0.4), "headphones");
    play(toneFile(tones(), 550, 0.4), "speakers"); // no longer the default
    sleepFor(1000ms);
    play(toneFile(tones(), 880, 0.2), "headphones");
    sleepFor(200ms);
    tap.stop();
    reference.stop();
    wakeHeadphones.stop();

    auto track = readTrack(file);
    auto first = onset(track);
    ASSERT_TRUE(first.has_value());
    EXPECT_GT(toneLevel(track, 440, *first + 0.05, *first + 0.35), 0.3);
    auto second = onset(track, 0.05, *first + 0.45);
    ASSERT_TRUE(second.has_value()) << "nothing heard after the switch";
    EXPECT_GT(toneLevel(track, 880, *second + 0.05, *second + 0.35), 0.3);
    EXPECT_LT(toneLevel(track, 550, 0, track.seconds()), 0.01);
    auto referenceTrack = readTrack(referenceFile);
    auto heard = onset(referenceTrack);
    ASSERT_TRUE(heard.has_value());
    auto third = onset(track, 0.05, *second + 0.5);
    auto heardAgain = onset(referenceTrack, 0.05, *heard + 0.5);
    ASSERT_TRUE(third && heardAgain);
    EXPECT_NEAR(*second, *heard, 0.1);
    EXPECT_NEAR(*third, *heardAgain, 0.1);
}

// A recording started while its output plays nothing: the output's monitor
// delivers nothing at first (an idle null sink has rendered silence far
// ahead, and the sound that comes next waits behind it), so the timing the
// sound server reported at connect is stale by that wait, and placing by it
// put the start of both tracks tenths of a second early, "repaired" a
// second later by filling silence that was never lost. Tones played a
// second after the captures began receiving audio must land where they were
// played, on both tracks (mic4 hears exactly what the headphones play), and
// nothing counts as lost.
TEST_F(AlignmentTest, RecordingStartedOnAnIdleOutputPlacesSoundsWhereTheyWerePlayed)
{
    pactl("set-default-sink headphones");
    auto clock = std::make_shared<TrackClock>();
    MicCapture mic;
    SystemAudioTap tap;
    std::atomic<int> micLevels{0}, systemLevels{0};
    mic.setLevelHandler([&](float) { ++micLevels; });
    tap.setLevelHandler([&](float) { ++systemLevels; });
    auto micFile = home.root() / "mic.wav";
    auto systemFile = home.root() / "system.wav";
    mic.start(std::string("mic4"), micFile, clock);
    tap.start(systemFile, clock);
    ASSERT_EQ(tap.sourceName(), "headphones.monitor");
    for (int i = 0; i < 100 && (micLevels == 0 || systemLevels == 0); ++i) sleepFor(30ms);
    ASSERT_TRUE(micLevels > 0 && systemLevels > 0) << "no audio from the idle output";
    TonePlayer player("headphones");
    std::vector<double> startedAt;
    for (int i = 0; i < 2; ++i) {
        sleepFor(1000ms);
        startedAt.push_back(clock->position(TrackClock::Clock::now()));
        player.play(700, 0.2);
    }
    sleepFor(500ms);
    mic.stop();
    tap.stop();

    const auto micTrack = readTrack(micFile);
    const auto systemTrack = readTrack(systemFile);
    double micFrom = 0.0, systemFrom = 0.0;
    for (double started : startedAt) {
        auto micHeard = onset(micTrack, 0.05, micFrom);
        auto systemHeard = onset(systemTrack, 0.05, systemFrom);
        ASSERT_TRUE(micHeard && systemHeard) << "the tone started at " << started << " s is missing";
        EXPECT_GT(*systemHeard - started, -0.02) << "placed before it was played";
        EXPECT_LT(*systemHeard - started, 0.05) << "placed late";
        EXPECT_GT(*micHeard - started, -0.02) << "placed before it was played";
        EXPECT_LT(*micHeard - started, 0.05) << "placed late";
        EXPECT_NEAR(*micHeard, *systemHeard, 0.05);
        micFrom = *micHeard + 0.3;
        systemFrom = *systemHeard + 0.3;
    }
    EXPECT_FALSE(mic.report().lostAudio());
    EXPECT_FALSE(tap.report().lostAudio());
}

// The same switch to an output nothing records yet, as on a desktop where
// nobody listens to the headphones' monitor. No microphone can hear that
// output without recording its monitor, so the time a sound was started
// stands in for it (handed to a player already connected, so no program's
// start-up blurs it): a sound played a second or more after the switch
// lands within a few hundredths of a second of that time, and two of them
// agree (moving the old stream left them some tenths of a
// second off, early or late, for the rest of the call). Right after the
// switch the idle output itself plays late while it changes its buffering,
// so the first sound there only has to be heard.
TEST_F(AlignmentTest, SystemTapKeepsTimeAfterASwitchToAnIdleOutput)
{
    auto clock = std::make_shared<TrackClock>();
    SystemAudioTap tap;
    auto file = home.root() / "system.wav";
    tap.start(file, clock);
    play(toneFile(tones(), 440, 0.4), "speakers");
    pactl("set-default-sink headphones");
    for (int i = 0; i < 40 && tap.sourceName() != "headphones.monitor"; ++i) sleepFor(50ms);
    EXPECT_EQ(tap.sourceName(), "headphones.monitor");
    sleepFor(300ms);
    play(toneFile(tones(), 880, 0.4), "headphones");
    TonePlayer player("headphones");
    sleepFor(1000ms);
    std::vector<double> startedAt;
    for (int i = 0; i < 2; ++i) {
        if (i) sleepFor(1000ms);
        startedAt.push_back(clock->position(TrackClock::Clock::now()));
        player.play(660, 0.2);
    }
    sleepFor(500ms);
    tap.stop();

    auto track = readTrack(file);
    auto first = onset(track);
    ASSERT_TRUE(first.has_value());
    auto afterSwitch = onset(track, 0.05, *first + 0.45);
    ASSERT_TRUE(afterSwitch.has_value()) << "nothing heard after the switch";
    EXPECT_GT(toneLevel(track, 880, *afterSwitch + 0.05, *afterSwitch + 0.35), 0.3);
    std::vector<double> delays;
    double from = *afterSwitch + 0.45;
    for (double started : startedAt) {
        auto heard = onset(track, 0.05, std::max(from, started - 0.3));
        ASSERT_TRUE(heard.has_value());
        EXPECT_GT(toneLevel(track, 660, *heard + 0.02, *heard + 0.18), 0.3);
        EXPECT_GT(*heard - started, -0.02);
        EXPECT_LT(*heard - started, 0.05);
        delays.push_back(*heard - started);
        from = *heard + 0.3;
    }
    EXPECT_NEAR(delays[0], delays[1], 0.03);
}

} // namespace
} // namespace talvoro
