/*
 * Builds the microphone capture's errors. Each named constructor passes the base Error a sentence
 * for the user and a short diagnostic tag, and keeps a kind and a status, which is 0 where no code
 * applies. SoundServerError keeps libpulse's status instead and writes the code and reason into
 * its diagnostic under a PulseAudio error domain.
 */
#include "audio/MicCaptureError.h"

#include <string>

namespace talvoro {

MicCaptureError::MicCaptureError(Kind kind, std::int32_t status, std::string userMessage, std::string diagnostic)
    : Error(std::move(userMessage), std::move(diagnostic)), kind_(kind), status_(status)
{
}

MicCaptureError MicCaptureError::couldNotSetDefaultDevice(std::int32_t status)
{
    // The status shows in both texts: for example, status -3 gives "(error -3)" to the user and
    // "couldNotSetDefaultDevice(-3)" in the diagnostic.
    return {Kind::couldNotSetDefaultDevice, status,
            "Could not switch to the selected microphone (error " + std::to_string(status) + ").",
            "couldNotSetDefaultDevice(" + std::to_string(status) + ")"};
}

MicCaptureError MicCaptureError::invalidInputFormat()
{
    return {Kind::invalidInputFormat, 0,
            "The microphone did not provide a valid audio format. Check that a microphone is connected and the "
            "sound server offers it, then try again.",
            "invalidInputFormat"};
}

MicCaptureError MicCaptureError::alreadyRunning()
{
    return {Kind::alreadyRunning, 0, "The microphone is already recording.", "alreadyRunning"};
}

MicCaptureError MicCaptureError::notRunning()
{
    return {Kind::notRunning, 0, "No microphone recording is running.", "notRunning"};
}

// Only the diagnostic carries the server's reason; the user sees just the code.
SoundServerError::SoundServerError(std::int32_t status, const std::string& reason)
    : Error("The sound server could not start the microphone recording (error " + std::to_string(status) + ").",
            "Error Domain=PulseAudio Code=" + std::to_string(status) + " \"" + reason + "\""),
      status_(status)
{
}

} // namespace talvoro
