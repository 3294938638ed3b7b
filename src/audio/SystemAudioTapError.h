#pragma once
#include "core/Error.h"

#include <cstdint>

namespace talvoro {

// Failures of the system-audio capture. The status is the sound server's
// error code. How the server's failures map onto the cases:
//   createTapFailed             no connection, or no default output with a monitor
//   readTapUIDFailed            the server would not say which output is the default
//   readStreamFormatFailed      the monitor's format could not be read
//   createAggregateDeviceFailed the stream object could not be made
//   ioProcCreationFailed        the server refused the stream
//   startFailed                 the stream failed before it ran
class SystemAudioTapError : public Error {
public:
    enum class Kind {
        createTapFailed,
        readTapUIDFailed,
        createAggregateDeviceFailed,
        readStreamFormatFailed,
        ioProcCreationFailed,
        startFailed,
        alreadyRunning,
        notRunning,
    };

    static SystemAudioTapError withStatus(Kind kind, std::int32_t status);
    static SystemAudioTapError alreadyRunning();
    static SystemAudioTapError notRunning();

    Kind kind() const noexcept { return kind_; }
    std::int32_t status() const noexcept { return status_; }

private:
    SystemAudioTapError(Kind kind, std::int32_t status, std::string userMessage, std::string diagnostic);
    Kind kind_;
    std::int32_t status_;
};

} // namespace talvoro
