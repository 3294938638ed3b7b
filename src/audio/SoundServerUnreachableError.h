#pragma once
#include "core/Error.h"

#include <cstdint>

namespace talvoro {

// No sound server answers: none runs, or its socket cannot be reached. Every
// road into the server (the device list, both captures, hence a recorder
// start) says so in one sentence, rather than "no microphone" or a bare error
// code. The diagnostic is soundServerUnreachable(reason: "…") with the
// description of the sound server library's error code.
class SoundServerUnreachableError : public Error {
public:
    explicit SoundServerUnreachableError(std::int32_t status);
};

} // namespace talvoro
