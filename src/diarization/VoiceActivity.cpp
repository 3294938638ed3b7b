#include "diarization/VoiceActivity.h"

#include <algorithm>

namespace talvoro::diarization {
namespace {

float percentile(std::vector<float> values, double fraction) {
    const std::size_t index = std::min(values.size() - 1, std::size_t(fraction * double(values.size())));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(index), values.end());
    return values[index];
}

} // namespace

std::vector<FrameRange> detectSpeech(const std::vector<float>& energyDb, const DiarizationSettings& settings) {
    std::vector<FrameRange> regions;
    if (energyDb.empty()) return regions;
    const float floorDb = std::max(percentile(energyDb, settings.vadFloorPercentile), float(settings.vadFloorMinimumDb));
    const float peakDb = percentile(energyDb, settings.vadPeakPercentile);
    const float threshold = std::max(float(floorDb + settings.vadRelativeThreshold * (peakDb - floorDb)),
                                     float(peakDb - settings.vadMaxBelowPeakDb));
    // A recording that never rises above its floor holds no speech.
    if (peakDb - floorDb < 6.0f) return regions;

    // Raw runs above the threshold, with short pauses closed.
    for (std::size_t t = 0; t < energyDb.size(); ++t) {
        if (energyDb[t] <= threshold) continue;
        if (!regions.empty() && t - regions.back().end < std::size_t(settings.vadCloseGapFrames))
            regions.back().end = t + 1;
        else
            regions.push_back({t, t + 1});
    }
    std::erase_if(regions, [&](const FrameRange& r) {
        return r.length() < std::size_t(settings.vadMinimumSpeechFrames);
    });
    return regions;
}

} // namespace talvoro::diarization
