/*
 * Checks, against the test sound server, that the device list holds only microphones and never a
 * monitor, and that a monitor as default leaves microphone capture and recording no default to
 * fall back on. It also checks that with no reachable server every entry point fails with the same
 * user sentence and a diagnostic starting with soundServerUnreachable. Each refused start must
 * leave no running capture, no recording state and no file.
 */
#include "ServerTest.h"

#include "audio/InputDevices.h"
#include "audio/MicCapture.h"
#include "audio/MicCaptureError.h"
#include "audio/Recorder.h"
#include "audio/SystemAudioTap.h"
#include "core/TalvoroStore.h"

#include <functional>

namespace talvoro {
namespace {

using test::pactl;
namespace fs = std::filesystem;

class InputDevicesTest : public test::ServerTest {};

TEST_F(InputDevicesTest, ListsTheMicrophonesButNoMonitor)
{
    // Exactly the four virtual microphones, in the server's order; monitors such as
    // speakers.monitor must not appear.
    const std::vector<InputDevice> expected = {{"mic1", "Virtual_Microphone_1"},
                                               {"mic2", "Virtual_Microphone_2"},
                                               {"mic3", "Virtual_Microphone_3"},
                                               {"mic4", "Virtual_Microphone_4"}};
    EXPECT_EQ(InputDevices::list(), expected);
    EXPECT_EQ(InputDevices::systemDefault(), (InputDevice{"mic1", "Virtual_Microphone_1"}));
    pactl("set-default-source mic2");
    EXPECT_EQ(InputDevices::systemDefault(), (InputDevice{"mic2", "Virtual_Microphone_2"}));
}

TEST_F(InputDevicesTest, AMonitorAsDefaultMeansNoMicrophone)
{
    pactl("set-default-source speakers.monitor");
    // A monitor as the default source counts as no microphone at all, not as one to record.
    EXPECT_EQ(InputDevices::systemDefault(), std::nullopt);

    MicCapture mic;
    try {
        // No source is chosen, so the default is the only candidate; being a monitor, it is
        // refused with invalidInputFormat.
        mic.start(std::nullopt, home.root() / "mic.wav");
        FAIL() << "recorded a monitor as the microphone";
    } catch (const MicCaptureError& e) {
        EXPECT_EQ(e.kind(), MicCaptureError::Kind::invalidInputFormat);
    }
    EXPECT_FALSE(mic.isRunning());

    Recorder recorder;
    // A recording that includes the microphone passes the microphone's error through and must not
    // leave a recording state behind.
    EXPECT_THROW(recorder.start(std::nullopt, "t", "app", true), MicCaptureError);
    EXPECT_FALSE(TalvoroStore::readState().isRecording);
    EXPECT_FALSE(recorder.isRecording());

    // A chosen microphone still records.
    mic.start(std::string("mic2"), home.root() / "mic.wav");
    EXPECT_EQ(mic.sourceName(), "mic2");
    mic.stop();
}

// Without a reachable server every road into it says so, in one sentence,
// rather than "no microphone" or a bare error code; a refused recording
// leaves no file and no recording state behind.
TEST_F(InputDevicesTest, NoServerIsSaidAsSuch)
{
    // Points the client at a unix socket under the test home that nothing listens on, so every
    // connection attempt fails.
    setenv("PULSE_SERVER", (home.root() / "no-server").string().insert(0, "unix:").c_str(), 1);
    const std::string sentence =
        "The sound server (PulseAudio or PipeWire) is not running or cannot be reached. Start it, then try again.";
    MicCapture mic;
    SystemAudioTap tap;
    Recorder recorder;
    // Each entry pairs a label for SCOPED_TRACE with one attempt; both recorder modes are listed
    // because the system-only one never touches the microphone.
    const std::vector<std::pair<std::string, std::function<void()>>> roads = {
        {"device list", [] { InputDevices::list(); }},
        {"default device", [] { InputDevices::systemDefault(); }},
        {"microphone capture", [&] { mic.start(std::nullopt, home.root() / "mic.wav"); }},
        {"system-audio capture", [&] { tap.start(home.root() / "system.wav"); }},
        {"recording with microphone", [&] { recorder.start(std::nullopt, "t", "app", true); }},
        {"recording of system audio only", [&] { recorder.start(std::nullopt, "t", "app", false); }},
    };
    for (const auto& [road, attempt] : roads) {
        SCOPED_TRACE(road);
        try {
            attempt();
            ADD_FAILURE() << "succeeded without a sound server";
        } catch (const Error& e) {
            EXPECT_EQ(e.userMessage(), sentence);
            // rfind with position 0 returning 0 means the diagnostic begins with this prefix; the
            // quoted reason after it may vary.
            EXPECT_EQ(e.diagnostic().rfind("soundServerUnreachable(reason: \"", 0), 0u) << e.diagnostic();
        }
    }
    EXPECT_FALSE(mic.isRunning());
    EXPECT_FALSE(tap.isRunning());
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(TalvoroStore::readState().isRecording);
    // The recordings folder may never have been created, so either absent or empty passes.
    EXPECT_TRUE(!fs::exists(TalvoroStore::recordingsDirectory()) || fs::is_empty(TalvoroStore::recordingsDirectory()));
    EXPECT_FALSE(fs::exists(home.root() / "system.wav"));
}

} // namespace
} // namespace talvoro
