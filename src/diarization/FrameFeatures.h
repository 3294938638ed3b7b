#pragma once
// Per-frame measurements of a whole recording, 10 ms apart. About 80 bytes a
// frame (29 MB an hour).
#include <cmath>
#include <cstddef>
#include <vector>

namespace talvoro::diarization {

struct FrameFeatures {
    int cepstra = 0;                 // values per frame in `cepstrum`
    std::vector<float> cepstrum;     // frames x cepstra: c1.. of each frame
    std::vector<float> energyDb;     // loudness of each frame, dB re full scale

    std::size_t frames() const { return energyDb.size(); }
    const float* cepstrumAt(std::size_t frame) const { return cepstrum.data() + frame * std::size_t(cepstra); }
};

} // namespace talvoro::diarization
