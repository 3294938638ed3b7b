#pragma once
// What the recorder asks of each track's capture, whichever source it
// records (the microphone or the system audio). Starting differs (the
// microphone takes a device) and stays with each capture.
//
// Threads: stop/setLevelHandler/setReconnectLimit from one controlling
// thread at a time; setPaused from any thread; the level handler runs on the
// capture's own event thread for every fragment the pause does not drop.
#include "audio/CaptureReport.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace talvoro {

class Capture {
public:
    using LevelHandler = std::function<void(float)>;

    // How long a lost source or sound server is waited for before the
    // capture gives up (hasGivenUp) and its track ends there.
    static constexpr std::chrono::milliseconds defaultReconnectLimit{60 * 1000};

    virtual ~Capture() = default;

    virtual void setLevelHandler(LevelHandler handler) = 0;
    virtual void setReconnectLimit(std::chrono::milliseconds limit) = 0;
    // Stops and finalises the file; the capture's notRunning error when stopped.
    virtual void stop() = 0;

    virtual void setPaused(bool paused) = 0;
    virtual bool isPaused() const = 0;
    virtual bool isRunning() const = 0;
    // The source being (or last) recorded.
    virtual std::optional<std::string> sourceName() const = 0;
    virtual CaptureReport report() const = 0;
    // Since when the track file cannot be written (nothing while writes work).
    virtual std::optional<std::chrono::steady_clock::time_point> writeFailingSince() const = 0;
    // The capture lost its source or the sound server and cannot go on.
    virtual bool hasGivenUp() const = 0;
};

} // namespace talvoro
