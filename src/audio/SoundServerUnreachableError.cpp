/*
 * Turns a sound server library status into a one-sentence error whose diagnostic quotes
 * pa_strerror's description of that status.
 */
#include "audio/SoundServerUnreachableError.h"

#include <pulse/error.h>

namespace talvoro {

SoundServerUnreachableError::SoundServerUnreachableError(std::int32_t status)
    : Error("The sound server (PulseAudio or PipeWire) is not running or cannot be reached. Start it, then try again.",
            "soundServerUnreachable(reason: " + quotedForDiagnostic(pa_strerror(status)) + ")")
{
}

} // namespace talvoro
