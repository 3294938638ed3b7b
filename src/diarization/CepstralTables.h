#pragma once
// The fixed tables of the cepstral front end that voice-activity and
// speaker-change detection work on (not the speaker network's filterbank):
// the transform plan, the analysis window, the mel filters and the cosine
// transform. Built from constants once and shared by every diarization.
#include "diarization/DiarizationSettings.h"
#include "compute/RealFft.h"

#include <memory>
#include <vector>

namespace talvoro::diarization {

struct MelFilter {
    int firstBin = 0;             // first FFT bin with a non-zero weight
    std::vector<float> weights;   // weights of firstBin, firstBin + 1, ...
};

class CepstralTables {
public:
    explicit CepstralTables(const DiarizationSettings& settings = {});

    // The tables of the default settings, built once.
    static std::shared_ptr<const CepstralTables> shared();

    const DiarizationSettings& settings() const { return settings_; }
    const compute::RealFft& fft() const { return fft_; }
    const std::vector<float>& analysisWindow() const { return analysisWindow_; }
    const std::vector<MelFilter>& melFilters() const { return melFilters_; }
    // cepstra x melBands, row k holds the cosine basis of c(k+1).
    const std::vector<float>& cosineTransform() const { return cosineTransform_; }

private:
    DiarizationSettings settings_;
    compute::RealFft fft_;
    std::vector<float> analysisWindow_;
    std::vector<MelFilter> melFilters_;
    std::vector<float> cosineTransform_;
};

} // namespace talvoro::diarization
