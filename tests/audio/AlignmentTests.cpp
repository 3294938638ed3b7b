// Both tracks on one time line. The sound comes from the speakers, and the
// virtual microphone mic3 hears exactly what they play, so it reaches both
// captures at the same instant. Run alone (RUN_SERIAL): a loaded machine
// blurs the latency estimates the placement starts from.
#include "ServerTest.h"

#include "audio/MicCapture.h"
#include "audio/Recorder.h"
#include "audio/SystemAudioTap.h"
#include "core/TalvoroStore.h"

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using testing::onset;
using testing::pactl;
using testing::play;
using testing::readTrack;
using testing::sleepFor;
using testing::toneFile;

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

} // namespace
} // namespace talvoro
