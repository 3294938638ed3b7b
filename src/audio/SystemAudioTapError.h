#pragma once
#include "core/Error.h"

#include <cstdint>

namespace talvoro {

// Failures of the system-audio capture. The status is the sound server's
// error code. Each case, the name its diagnostic form keeps, and when it
// happens (no server at all is SoundServerUnreachableError):
//   noMonitor              createTapFailed             no default output with a monitor
//   defaultOutputUnknown   readTapUIDFailed            the server would not say which output is the default
//   readStreamFormatFailed readStreamFormatFailed      the monitor's format could not be read
//   streamNotCreated       createAggregateDeviceFailed the stream object could not be made
//   streamRefused          ioProcCreationFailed        the server refused the stream
//   startFailed            startFailed                 the stream failed before it ran
class SystemAudioTapError : public Error {
public:
    enum class Kind {
        noMonitor,
        defaultOutputUnknown,
        streamNotCreated,
        readStreamFormatFailed,
        streamRefused,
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
