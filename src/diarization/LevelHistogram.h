#pragma once
// A histogram of frame levels in steps of 0.01 dB: the percentiles voice
// activity needs, over a recording of any length, in a fixed 128 KB.
#include <cstdint>
#include <vector>

namespace talvoro::diarization {

class LevelHistogram {
public:
    static constexpr double kLowestDb = -130.0;   // below the -120 dB of digital silence
    static constexpr double kHighestDb = 30.0;    // above any full-scale signal
    static constexpr double kStepDb = 0.01;

    LevelHistogram();

    void add(float levelDb);
    std::int64_t count() const { return count_; }
    // The level below which `fraction` of the frames lie (the value of rank
    // fraction * count in sorted order), to the middle of its step. Needs at
    // least one level.
    float percentile(double fraction) const;

private:
    std::vector<std::int64_t> bins_;
    std::int64_t count_ = 0;
};

} // namespace talvoro::diarization
