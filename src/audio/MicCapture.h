#pragma once
// The microphone track: a record stream on the chosen source, written as
// 32-bit float WAV at the source's own rate and channel count. The system's
// default input is never changed. Owned and driven by the Recorder.
//
// Threads: as Capture; start from the controlling thread.
#include "audio/Capture.h"
#include "audio/TrackClock.h"

#include <filesystem>
#include <memory>

namespace talvoro {

class MicCapture final : public Capture {
public:
    MicCapture();
    ~MicCapture() override; // stops a running capture
    MicCapture(const MicCapture&) = delete;
    MicCapture& operator=(const MicCapture&) = delete;

    // Take effect at the next start.
    void setLevelHandler(LevelHandler handler) override;
    void setReconnectLimit(std::chrono::milliseconds limit) override;

    // Records deviceUID (an InputDevice id) into file. Absent, unknown or a
    // monitor: the server's default source records instead. Fails with
    // MicCaptureError::invalidInputFormat when that default is a monitor or
    // the server offers no usable source, SoundServerUnreachableError when no
    // server answers, SoundServerError when the server refuses the stream,
    // MicCaptureError::alreadyRunning when running.
    // The file is made with the first fragment kept (not while paused); a
    // creation failure only shows in fileCreationFailed(). clock: the
    // recording's time line (a new one starting now when absent).
    // When the microphone or the server goes away mid-recording, the capture
    // reconnects: to the default input (never a monitor) while the chosen
    // microphone is away, back to the chosen one when it returns. The gap is
    // silence in the track and reported (filledSeconds, reconnections).
    void start(const std::optional<std::string>& deviceUID, const std::filesystem::path& file,
               std::shared_ptr<const TrackClock> clock = nullptr);
    // Stops and finalises the file; MicCaptureError::notRunning when stopped.
    void stop() override;

    void setPaused(bool paused) override;
    bool isPaused() const override;
    bool isRunning() const override;
    std::optional<std::string> sourceName() const override;
    // Of the current or last run; cleared by start.
    bool fileCreationFailed() const;
    CaptureReport report() const override;
    std::optional<std::chrono::steady_clock::time_point> writeFailingSince() const override;
    bool hasGivenUp() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace talvoro
