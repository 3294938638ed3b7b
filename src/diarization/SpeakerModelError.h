#pragma once
// Failures of reading or using the speaker-embedding model. The kind tells a
// damaged or hostile file apart from a foreign one; the reason names the
// archive entry, opcode or tensor at fault.
#include "core/FileContentError.h"

#include <filesystem>
#include <string>
#include <vector>

namespace talvoro::diarization {

class SpeakerModelError : public FileContentError {
public:
    enum class Kind {
        unreadable,        // the file cannot be opened or read
        badArchive,        // not a zip archive, or a damaged one
        unsafeArchive,     // an entry name that could leave the archive
        badPickle,         // malformed or truncated pickle data
        forbiddenCode,     // the pickle names a function that would run code
        badTensor,         // storage, shape, stride or dtype out of range
        missingTensor,     // a tensor the network needs is absent
        misshapenTensor,   // a tensor with another shape than the network's
    };

    // `damagedFiles`: the checkpoint, once the fault is known to lie in it.
    SpeakerModelError(Kind kind, const std::string& reason, std::vector<std::filesystem::path> damagedFiles = {})
        : FileContentError("The speaker detection model cannot be used: " + reason,
                           "invalidSpeakerModel(kind: " + std::string(name(kind)) + ", reason: " + quotedForDiagnostic(reason) + ")",
                           reason, std::move(damagedFiles)),
          kind_(kind) {}

    Kind kind() const noexcept { return kind_; }
    const std::string& reason() const noexcept { return detail(); }

    static const char* name(Kind kind) {
        switch (kind) {
        case Kind::unreadable: return "unreadable";
        case Kind::badArchive: return "badArchive";
        case Kind::unsafeArchive: return "unsafeArchive";
        case Kind::badPickle: return "badPickle";
        case Kind::forbiddenCode: return "forbiddenCode";
        case Kind::badTensor: return "badTensor";
        case Kind::missingTensor: return "missingTensor";
        case Kind::misshapenTensor: return "misshapenTensor";
        }
        return "unknown";
    }

private:
    Kind kind_;
};

} // namespace talvoro::diarization
