#pragma once
// A manifest write refused because it would overwrite another recording: the
// target file holds a manifest of another id, or another manifest file holds
// the same id (a copied manifest), so the write could drop the tracks one of
// them names.
#include "core/Error.h"

#include <string>

namespace talvoro {

class ManifestConflictError : public Error {
public:
    // `file` holds the manifest of `otherID`, not of `id`.
    static ManifestConflictError holdsAnotherRecording(const std::string& file, const std::string& id,
                                                       const std::string& otherID);
    // `file` holds `id` as well as the file named after it.
    static ManifestConflictError sameRecordingTwice(const std::string& file, const std::string& id);

private:
    ManifestConflictError(std::string userMessage, std::string diagnostic);
};

} // namespace talvoro
