// Where sounds land on the recording's time line. Run alone (RUN_SERIAL): a
// loaded machine blurs the latency estimates the placement starts from, and
// paplay's start-up, by which the tests time their sounds.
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

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using testing::onset;
using testing::pactl;
using testing::play;
using testing::readTrack;
using testing::sleepFor;
using testing::output;
using testing::toneFile;
using testing::toneLevel;

class AlignmentTest : public testing::ServerTest {};

// Captures started 0.7 s apart place one sound at the same offset: the time
// line, not the start of each capture, decides.
TEST_F(AlignmentTest, CapturesStartedApartAgreeOnOneSource)
{
    auto clock = std::make_shared<TrackClock>();
    MicCapture early, late;
    SystemAudioTap earlyTap, lateTap;
    early.start(std::string("mic3"), home.path() / "early.wav", clock);
    earlyTap.start(home.path() / "early-tap.wav", clock);
    sleepFor(700ms);
    late.start(std::string("mic3"), home.path() / "late.wav", clock);
    lateTap.start(home.path() / "late-tap.wav", clock);
    sleepFor(300ms);
    play(toneFile(tones(), 1000, 0.2), "speakers");
    sleepFor(200ms);
    early.stop();
    late.stop();
    earlyTap.stop();
    lateTap.stop();

    auto mic1 = onset(readTrack(home.path() / "early.wav"));
    auto mic2 = onset(readTrack(home.path() / "late.wav"));
    auto tap1 = onset(readTrack(home.path() / "early-tap.wav"));
    auto tap2 = onset(readTrack(home.path() / "late-tap.wav"));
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

// The system capture follows a switch of the default output. The server
// loses audio while it moves the stream; the capture places the moved
// stream's fragments anew, so a sound on the new output lands near where a
// microphone that hears that output (mic4, never moved) places it.
TEST_F(AlignmentTest, SystemTapFollowsASwitchOfTheDefaultOutput)
{
    auto clock = std::make_shared<TrackClock>();
    SystemAudioTap tap;
    MicCapture reference;
    auto file = home.path() / "system.wav";
    auto referenceFile = home.path() / "headphones.wav";
    tap.start(file, clock);
    reference.start(std::string("mic4"), referenceFile, clock);
    play(toneFile(tones(), 440, 0.4), "speakers");
    pactl("set-default-sink headphones");
    for (int i = 0; i < 40 && tap.sourceName() != "headphones.monitor"; ++i) sleepFor(50ms);
    EXPECT_EQ(tap.sourceName(), "headphones.monitor");
    sleepFor(600ms);
    play(toneFile(tones(), 880, 0.4), "headphones");
    play(toneFile(tones(), 550, 0.4), "speakers"); // no longer the default
    sleepFor(2000ms);
    play(toneFile(tones(), 880, 0.2), "headphones");
    sleepFor(200ms);
    tap.stop();
    reference.stop();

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
    // After a move the stream's latency estimates are unsettled for a
    // while, which leaves the placement some tenths of a second off (the
    // server's latency for a moved stream is not what it reports).
    EXPECT_NEAR(*second, *heard, 0.7);
    EXPECT_NEAR(*third, *heardAgain, 0.7);
}

} // namespace
} // namespace talvoro
