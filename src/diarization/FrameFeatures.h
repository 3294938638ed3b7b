#pragma once
// Per-frame measurements of a whole recording, 10 ms apart. About 84 bytes a
// frame (30 MB an hour), which is all the engine keeps of the audio.
#include <cmath>
#include <cstddef>
#include <vector>

namespace talvoro::diarization {

struct FrameFeatures {
    int cepstra = 0;                 // values per frame in `cepstrum`
    std::vector<float> cepstrum;     // frames x cepstra: c1.. of each frame
    std::vector<float> energyDb;     // loudness of each frame, dB re full scale
    std::vector<float> logPitch;     // log2 of the frame's pitch in Hz; NaN when unvoiced

    std::size_t frames() const { return energyDb.size(); }
    const float* cepstrumAt(std::size_t frame) const { return cepstrum.data() + frame * std::size_t(cepstra); }
    bool voiced(std::size_t frame) const { return !std::isnan(logPitch[frame]); }
};

} // namespace talvoro::diarization
