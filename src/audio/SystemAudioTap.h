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
#include "audio/Capture.h"
#include "audio/TrackClock.h"

#include <filesystem>
#include <memory>

namespace talvoro {

class SystemAudioTap final : public Capture {
public:
    static constexpr const char* streamName = "Talvoro System Tap";

    SystemAudioTap();
    ~SystemAudioTap() override; // stops a running capture
    SystemAudioTap(const SystemAudioTap&) = delete;
    SystemAudioTap& operator=(const SystemAudioTap&) = delete;

    void setLevelHandler(LevelHandler handler) override;
    // Takes effect at once.
    void setReconnectLimit(std::chrono::milliseconds limit) override;

    // Creates file at once and records into it. Errors: SystemAudioTapError,
    // SoundServerUnreachableError, or media::MediaError when the file cannot
    // be created.
    void start(const std::filesystem::path& file, std::shared_ptr<const TrackClock> clock = nullptr);
    // Stops and finalises the file; SystemAudioTapError::notRunning when stopped.
    void stop() override;

    void setPaused(bool paused) override;
    bool isPaused() const override;
    bool isRunning() const override;
    // The monitor being recorded at the moment.
    std::optional<std::string> sourceName() const override;
    CaptureReport report() const override;
    std::optional<std::chrono::steady_clock::time_point> writeFailingSince() const override;
    bool hasGivenUp() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace talvoro
