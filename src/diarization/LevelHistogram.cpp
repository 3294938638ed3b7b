/*
 * Counts frame levels into fixed 0.01 dB bins and answers percentiles by walking the running
 * counts, so memory does not grow with the recording; add fills the bins and the total, and
 * percentile only reads them.
 */
#include "diarization/LevelHistogram.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace talvoro::diarization {

// (30 - (-130)) / 0.01 gives 16000 bins; lround absorbs the rounding error of that floating
// division.
LevelHistogram::LevelHistogram() : bins_(std::size_t(std::lround((kHighestDb - kLowestDb) / kStepDb)), 0) {}

void LevelHistogram::add(float levelDb) {
    const double position = std::floor((double(levelDb) - kLowestDb) / kStepDb);
    // NaN (never from the front end) lands in the lowest bin like silence.
    const double clamped = std::clamp(std::isnan(position) ? 0.0 : position, 0.0, double(bins_.size() - 1));
    ++bins_[std::size_t(clamped)];
    ++count_;
}

float LevelHistogram::percentile(double fraction) const {
    if (count_ == 0) throw std::logic_error("a percentile of no levels");
    // Example: fraction 0.5 over 10 levels gives rank 5, and the loop stops at the first bin whose
    // cumulative count exceeds 5, the sixth level; min keeps fraction 1.0 on the last level.
    const std::int64_t rank = std::min(count_ - 1, std::int64_t(fraction * double(count_)));
    std::int64_t below = 0;
    std::size_t bin = 0;
    for (; bin + 1 < bins_.size(); ++bin) {
        below += bins_[bin];
        if (below > rank) break;
    }
    return float(kLowestDb + (double(bin) + 0.5) * kStepDb);
}

} // namespace talvoro::diarization
