#include "ServerTest.h"

#include "audio/InputDevices.h"
#include "audio/MicCapture.h"
#include "audio/MicCaptureError.h"
#include "audio/Recorder.h"
#include "core/TalvoroStore.h"

namespace talvoro {
namespace {

using test::pactl;

class InputDevicesTest : public test::ServerTest {};

TEST_F(InputDevicesTest, ListsTheMicrophonesButNoMonitor)
{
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
    EXPECT_EQ(InputDevices::systemDefault(), std::nullopt);

    MicCapture mic;
    try {
        mic.start(std::nullopt, home.root() / "mic.wav");
        FAIL() << "recorded a monitor as the microphone";
    } catch (const MicCaptureError& e) {
        EXPECT_EQ(e.kind(), MicCaptureError::Kind::invalidInputFormat);
    }
    EXPECT_FALSE(mic.isRunning());

    Recorder recorder;
    EXPECT_THROW(recorder.start(std::nullopt, "t", "app", true), MicCaptureError);
    EXPECT_FALSE(TalvoroStore::readState().isRecording);
    EXPECT_FALSE(recorder.isRecording());

    // A chosen microphone still records.
    mic.start(std::string("mic2"), home.root() / "mic.wav");
    EXPECT_EQ(mic.sourceName(), "mic2");
    mic.stop();
}

TEST_F(InputDevicesTest, NoServerMeansNoDevices)
{
    setenv("PULSE_SERVER", (home.root() / "no-server").string().insert(0, "unix:").c_str(), 1);
    EXPECT_TRUE(InputDevices::list().empty());
    EXPECT_EQ(InputDevices::systemDefault(), std::nullopt);
}

} // namespace
} // namespace talvoro
