#pragma once
// The engine's "model": everything that is computed once and then only read
// (transform plans, windows, the mel filterbank, the cosine transform). It is
// built from constants, never downloaded, and shared by every diarization of
// a process.
#include "diarization/DiarizationSettings.h"
#include "diarization/RealFft.h"

#include <memory>
#include <vector>

namespace talvoro::diarization {

struct MelFilter {
    int firstBin = 0;             // first FFT bin with a non-zero weight
    std::vector<float> weights;   // weights of firstBin, firstBin + 1, ...
};

class DiarizationModel {
public:
    explicit DiarizationModel(const DiarizationSettings& settings = {});

    // Builds the shared tables with the default settings.
    static std::shared_ptr<const DiarizationModel> load();

    const DiarizationSettings& settings() const { return settings_; }
    const RealFft& cepstralFft() const { return cepstralFft_; }
    const RealFft& pitchFft() const { return pitchFft_; }
    const std::vector<float>& analysisWindow() const { return analysisWindow_; }
    const std::vector<float>& pitchWindow() const { return pitchWindow_; }
    // Autocorrelation of the pitch window, normalised to 1 at lag 0: divides
    // out the window's own taper from a frame's autocorrelation.
    const std::vector<float>& pitchWindowAutocorrelation() const { return pitchWindowAutocorrelation_; }
    const std::vector<MelFilter>& melFilters() const { return melFilters_; }
    // cepstra x melBands, row k holds the cosine basis of c(k+1).
    const std::vector<float>& cosineTransform() const { return cosineTransform_; }

private:
    DiarizationSettings settings_;
    RealFft cepstralFft_;
    RealFft pitchFft_;
    std::vector<float> analysisWindow_;
    std::vector<float> pitchWindow_;
    std::vector<float> pitchWindowAutocorrelation_;
    std::vector<MelFilter> melFilters_;
    std::vector<float> cosineTransform_;
};

} // namespace talvoro::diarization
