#pragma once
// FFmpeg's resampler asked for at most `room` frames a call, however far the
// rates lie apart. Input that does not fit is kept by the resampler and
// comes out on later calls: while a call fills all its room, ask again with
// resampleHeld(); after the last input, resampleTail() until it gives 0.
// Each returns the frames written, or FFmpeg's negative error code; memory
// refused is thrown (ResourceRefusedError).
// FFmpeg's types stay inside this library.
#include <cstdint>

extern "C" {
struct SwrContext;
}

namespace talvoro::media {

// New input: `frames` frames of `planes` (packed formats: one plane).
int resampleNew(SwrContext* resampler, std::uint8_t* out, int room, const std::uint8_t* const* planes, int frames);
// More of the input the resampler holds, without new input.
int resampleHeld(SwrContext* resampler, std::uint8_t* out, int room);
// The resampler's tail after the last input.
int resampleTail(SwrContext* resampler, std::uint8_t* out, int room);

} // namespace talvoro::media
