#pragma once
// Cooperative cancellation: long steps of the engine check the caller's stop
// token between units of work and end with DiarizationCancelled.
#include "diarization/DiarizationError.h"

#include <stop_token>

namespace talvoro::diarization {

inline void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw DiarizationCancelled();
}

} // namespace talvoro::diarization
