#include "media/SampleStream.h"

#include <algorithm>
#include <stdexcept>

namespace talvoro::media {

void SampleStream::endedEarly() {
    throw std::runtime_error("the audio ended early when read again: it changed while it was being transcribed");
}

std::size_t SpanSampleStream::read(std::span<float> out) {
    const std::size_t count = std::min(out.size(), samples_.size() - next_);
    std::copy_n(samples_.data() + next_, count, out.data());
    next_ += count;
    return count;
}

} // namespace talvoro::media
