/*
 * Builds the two manifest-conflict errors, each with a user message and a diagnostic shaped like
 * the call that made it; every id and file name first passes through shown, a cut to 100 by
 * DisplayText::cut.
 */
#include "core/ManifestConflictError.h"

#include "core/DisplayText.h"

namespace talvoro {

namespace {
// Ids and file names in these texts come from files anyone can write.
std::string shown(const std::string& text) { return DisplayText::cut(text, 100); }
} // namespace

// Private, so the two factories below are the only way to make one.
ManifestConflictError::ManifestConflictError(std::string userMessage, std::string diagnostic)
    : Error(std::move(userMessage), std::move(diagnostic))
{
}

ManifestConflictError ManifestConflictError::holdsAnotherRecording(const std::string& file, const std::string& id,
                                                                   const std::string& otherID)
{
    // The user sees the file and the other id; the diagnostic also keeps the id that was to be
    // written.
    return {"The manifest file " + shown(file) + " holds another recording (" + shown(otherID)
                + "); nothing was written.",
            "holdsAnotherRecording(file: " + quotedForDiagnostic(shown(file))
                + ", id: " + quotedForDiagnostic(shown(id)) + ", otherID: " + quotedForDiagnostic(shown(otherID))
                + ")"};
}

ManifestConflictError ManifestConflictError::sameRecordingTwice(const std::string& file, const std::string& id)
{
    return {"The recording " + shown(id) + " is also held by the manifest file " + shown(file)
                + "; nothing was written.",
            "sameRecordingTwice(file: " + quotedForDiagnostic(shown(file)) + ", id: " + quotedForDiagnostic(shown(id))
                + ")"};
}

} // namespace talvoro
