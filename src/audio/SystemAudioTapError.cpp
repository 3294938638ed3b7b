/*
 * Builds the system-audio capture errors: withStatus turns a Kind and the sound server's status
 * code into a user message quoting that code and a diagnostic of the form name(code).
 * alreadyRunning and notRunning carry status 0 and fixed texts.
 */
#include "audio/SystemAudioTapError.h"

#include <string>

namespace talvoro {

SystemAudioTapError::SystemAudioTapError(Kind kind, std::int32_t status, std::string userMessage, std::string diagnostic)
    : Error(std::move(userMessage), std::move(diagnostic)), kind_(kind), status_(status)
{
}

SystemAudioTapError SystemAudioTapError::withStatus(Kind kind, std::int32_t status)
{
    // Example: Kind::startFailed with status -5 gives the diagnostic "startFailed(-5)" and a
    // message ending "(error -5).".
    const std::string s = std::to_string(status);
    std::string text;
    std::string name;
    switch (kind) {
    case Kind::noMonitor:
        name = "createTapFailed";
        text = "Could not create the system-audio tap (error " + s
            + "). Check that the sound server offers a monitor of the system output.";
        break;
    case Kind::defaultOutputUnknown:
        name = "readTapUIDFailed";
        text = "Could not read the system-audio tap's identifier (error " + s + ").";
        break;
    case Kind::streamNotCreated:
        name = "createAggregateDeviceFailed";
        text = "Could not create the internal capture device for system audio (error " + s + ").";
        break;
    case Kind::readStreamFormatFailed:
        name = "readStreamFormatFailed";
        text = "Could not read the system-audio stream format (error " + s + ").";
        break;
    case Kind::streamRefused:
        name = "ioProcCreationFailed";
        text = "Could not attach to the system-audio stream (error " + s + ").";
        break;
    case Kind::startFailed:
        name = "startFailed";
        text = "Could not start the system-audio capture (error " + s + ").";
        break;
    // These two cases drop the given status and return their fixed form with status 0, bypassing
    // the shared return below.
    case Kind::alreadyRunning: return alreadyRunning();
    case Kind::notRunning: return notRunning();
    }
    // Reached only by the six cases that carry a server status.
    return {kind, status, text, name + "(" + s + ")"};
}

SystemAudioTapError SystemAudioTapError::alreadyRunning()
{
    return {Kind::alreadyRunning, 0, "System-audio capture is already running.", "alreadyRunning"};
}

SystemAudioTapError SystemAudioTapError::notRunning()
{
    return {Kind::notRunning, 0, "No system-audio capture is running.", "notRunning"};
}

} // namespace talvoro
