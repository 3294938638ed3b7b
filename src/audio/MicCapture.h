#pragma once
// The microphone track: a record stream on the chosen source, written as
// 32-bit float WAV at the source's own rate and channel count. The system's
// default input is never changed. Owned and driven by the Recorder.
//
// Threads: start/stop/setLevelHandler from one controlling thread at a time;
// setPaused from any thread; the level handler runs on the capture's own
// event thread for every fragment the pause does not drop.
#include "audio/CaptureReport.h"
#include "audio/TrackClock.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace talvoro {

class MicCapture {
public:
    using LevelHandler = std::function<void(float)>;

    MicCapture();
    ~MicCapture(); // stops a running capture
    MicCapture(const MicCapture&) = delete;
    MicCapture& operator=(const MicCapture&) = delete;

    // How long a lost microphone or sound server is waited for before the
    // capture gives up (hasGivenUp) and its track ends there.
    static constexpr std::chrono::milliseconds defaultReconnectLimit{60 * 1000};

    // Take effect at the next start.
    void setLevelHandler(LevelHandler handler);
    void setReconnectLimit(std::chrono::milliseconds limit);

    // Records deviceUID (an InputDevice id) into file. Absent, unknown or a
    // monitor: the server's default source records instead. Fails with
    // MicCaptureError::invalidInputFormat when that default is a monitor or
    // the server offers no usable source, SoundServerError when the server
    // refuses the stream, MicCaptureError::alreadyRunning when running.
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
    void stop();

    void setPaused(bool paused);
    bool isPaused() const;
    bool isRunning() const;
    // The source being (or last) recorded.
    std::optional<std::string> sourceName() const;
    // Of the current or last run; cleared by start.
    bool fileCreationFailed() const;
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
