/*
 * Places the speech threshold a fraction of the way from the noise floor (a percentile raised to a
 * set minimum) to the peak percentile. The threshold is never more than a set distance below the
 * peak, and none is given when floor and peak lie under 6 dB apart.
 */
#include "diarization/VoiceActivity.h"

#include <algorithm>

namespace talvoro::diarization {

std::optional<float> speechThreshold(const LevelHistogram& levels, const DiarizationSettings& settings) {
    if (levels.count() == 0) return std::nullopt;
    const float floorDb = std::max(levels.percentile(settings.vadFloorPercentile), float(settings.vadFloorMinimumDb));
    const float peakDb = levels.percentile(settings.vadPeakPercentile);
    if (peakDb - floorDb < 6.0f) return std::nullopt;
    return std::max(float(floorDb + settings.vadRelativeThreshold * (peakDb - floorDb)),
                    float(peakDb - settings.vadMaxBelowPeakDb));
}

} // namespace talvoro::diarization
