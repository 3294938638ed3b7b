/*
 * Builds the recorder's three refusals, each pairing a sentence for the user with a diagnostic the
 * agent reports; only alreadyRecording carries who started the running recording.
 */
#include "audio/RecorderError.h"

#include "core/Error.h"

namespace talvoro {

RecorderError::RecorderError(Kind kind, std::string startedBy, std::string userMessage, std::string diagnostic)
    : Error(std::move(userMessage), std::move(diagnostic)), kind_(kind), startedBy_(std::move(startedBy))
{
}

RecorderError RecorderError::alreadyRecording(const std::string& startedBy)
{
    // The user sentence shows startedBy as it is, while the diagnostic passes it through
    // quotedForDiagnostic.
    return {Kind::alreadyRecording, startedBy, "A recording is already running (started by " + startedBy + ").",
            "alreadyRecording(startedBy: " + quotedForDiagnostic(startedBy) + ")"};
}

RecorderError RecorderError::notRecording()
{
    return {Kind::notRecording, "", "No recording of this program is running.", "notRecording"};
}

RecorderError RecorderError::titleTooLong(std::size_t maximumCharacters)
{
    // Computed once so both messages show the same number.
    const std::string limit = std::to_string(maximumCharacters);
    return {Kind::titleTooLong, "", "The title is too long: a title may have at most " + limit + " characters.",
            "titleTooLong(maximumCharacters: " + limit + ")"};
}

} // namespace talvoro
