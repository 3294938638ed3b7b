#pragma once
// Errors of the diarization engine.
#include "core/Error.h"

namespace talvoro::diarization {

// The caller asked the diarization to stop before it finished.
class DiarizationCancelled : public Error {
public:
    DiarizationCancelled() : Error("Speaker detection was cancelled.", "cancelled") {}
};

} // namespace talvoro::diarization
