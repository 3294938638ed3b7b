#include "media/ResamplerPieces.h"

#include "media/MediaErrors.h"

extern "C" {
#include <libswresample/swresample.h>
}

namespace talvoro::media {

int resampleNew(SwrContext* resampler, std::uint8_t* out, int room, const std::uint8_t* const* planes, int frames) {
    return errors::checkedForMemory(swr_convert(resampler, &out, room, const_cast<const std::uint8_t**>(planes), frames));
}

int resampleHeld(SwrContext* resampler, std::uint8_t* out, int room) {
    // A null input would flush; an input of no frames goes on with what it holds.
    static const std::uint8_t none = 0;
    const std::uint8_t* planes[] = {&none};
    return errors::checkedForMemory(swr_convert(resampler, &out, room, planes, 0));
}

int resampleTail(SwrContext* resampler, std::uint8_t* out, int room) {
    return errors::checkedForMemory(swr_convert(resampler, &out, room, nullptr, 0));
}

} // namespace talvoro::media
