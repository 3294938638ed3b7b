#pragma once
// The system-audio track: everything the computer plays, which in a meeting is
// the other participants. A record stream named "Talvoro System Tap" on the
// monitor of the server's default output, written as 32-bit float WAV at the
// monitor's own rate and channel count. When the user switches the default
// output during a call, the capture follows: a fresh stream on the new
// output's monitor continues the track on the recording's time line (what
// the switch loses is filled with silence and reported). Audio
// that an application plays on an output that is not the default is not
// captured. There is no fallback to the microphone: without a monitor the
// start fails. Owned and driven by the Recorder.
//
// Threads: as MicCapture.
#include "audio/CaptureReport.h"
#include "audio/TrackClock.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace talvoro {

class SystemAudioTap {
public:
    using LevelHandler = std::function<void(float)>;
    static constexpr const char* streamName = "Talvoro System Tap";

    SystemAudioTap();
    ~SystemAudioTap(); // stops a running capture
    SystemAudioTap(const SystemAudioTap&) = delete;
    SystemAudioTap& operator=(const SystemAudioTap&) = delete;

    void setLevelHandler(LevelHandler handler);
    // How long a lost sound server is waited for before the capture gives up
    // (hasGivenUp) and its track ends there. Takes effect at once.
    static constexpr std::chrono::milliseconds defaultReconnectLimit{60 * 1000};
    void setReconnectLimit(std::chrono::milliseconds limit);

    // Creates file at once and records into it. Errors: SystemAudioTapError,
    // or media::MediaError when the file cannot be created.
    void start(const std::filesystem::path& file, std::shared_ptr<const TrackClock> clock = nullptr);
    // Stops and finalises the file; SystemAudioTapError::notRunning when stopped.
    void stop();

    void setPaused(bool paused);
    bool isPaused() const;
    bool isRunning() const;
    // The monitor being recorded at the moment.
    std::optional<std::string> sourceName() const;
    CaptureReport report() const;
    // Since when the track file cannot be written (nothing while writes work).
    std::optional<std::chrono::steady_clock::time_point> writeFailingSince() const;
    // The capture lost its source or the sound server and cannot go on.
    bool hasGivenUp() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace talvoro
