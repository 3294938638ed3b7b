#pragma once
#include "core/Error.h"

#include <cstdint>

namespace talvoro {

// Failures of the microphone capture. couldNotSetDefaultDevice is part of the
// error vocabulary but never raised here: the capture records the chosen
// source directly and leaves the system's default input alone.
class MicCaptureError : public Error {
public:
    enum class Kind { couldNotSetDefaultDevice, invalidInputFormat, alreadyRunning, notRunning };

    static MicCaptureError couldNotSetDefaultDevice(std::int32_t status);
    static MicCaptureError invalidInputFormat();
    static MicCaptureError alreadyRunning();
    static MicCaptureError notRunning();

    Kind kind() const noexcept { return kind_; }
    std::int32_t status() const noexcept { return status_; }

private:
    MicCaptureError(Kind kind, std::int32_t status, std::string userMessage, std::string diagnostic);
    Kind kind_;
    std::int32_t status_;
};

// The sound server refused to start a microphone stream it had offered;
// status is libpulse's error code.
class SoundServerError : public Error {
public:
    SoundServerError(std::int32_t status, const std::string& reason);
    std::int32_t status() const noexcept { return status_; }

private:
    std::int32_t status_;
};

} // namespace talvoro
