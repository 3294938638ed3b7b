#pragma once
// Speaker-change detection inside speech regions: a sliding comparison of
// the second before and the second after each candidate point, cut where
// the two sides differ most. Cutting too often is cheap (clustering joins
// the pieces again); missing a change is not, so pieces are also kept short.
//
// The detector takes a region's frames as they arrive and settles pieces
// about 1.5 s behind the newest frame, holding only the running sums of the
// frames the pending comparisons span: a region of any length costs the same.
#include "diarization/DiarizationSettings.h"
#include "diarization/VoiceActivity.h"

#include <cstddef>
#include <deque>
#include <span>
#include <utility>
#include <vector>

namespace talvoro::diarization {

class ChangeDetector {
public:
    explicit ChangeDetector(const DiarizationSettings& settings);

    // Starts a region at frame `begin`, forgetting any region before it.
    void start(std::size_t begin);
    // The region's next frame (settings.cepstra values); pieces that this
    // settles are appended to `pieces`.
    void add(std::span<const float> cepstrum, std::vector<FrameRange>& pieces);
    // The region ends after the frames added: its remaining pieces, cut at
    // detected changes and into pieces of at most maxPieceFrames.
    void end(std::vector<FrameRange>& pieces);

private:
    // Sum over dimensions of n * log(variance) for region frames [from, to).
    double spread(std::size_t from, std::size_t to) const;
    double score(std::size_t left, std::size_t centre, std::size_t right) const;
    void scoreUpTo(std::size_t length, bool ended);
    void decide(std::size_t candidates, std::vector<FrameRange>& pieces);
    void cutAt(std::size_t offset, std::vector<FrameRange>& pieces);
    std::size_t candidateOffset(std::size_t i) const { return minimum_ + i * step_; }
    const double* row(std::size_t t) const { return prefix_.data() + (t - firstRow_) * 2 * std::size_t(d_); }

    const DiarizationSettings& settings_;
    int d_;
    std::size_t window_, minimum_, step_, reach_;
    std::size_t begin_ = 0;          // the region's first frame
    std::size_t frames_ = 0;         // frames added
    // Prefix sums from the region's start, of values then squares: row t
    // covers frames [0, t); rows from firstRow_ on are kept.
    std::vector<double> prefix_;
    std::size_t firstRow_ = 0;
    std::deque<double> scores_;      // of candidates from firstScore_ on
    std::size_t firstScore_ = 0;
    std::size_t decided_ = 0;        // candidates whose fate is known
    bool cut_ = false;               // whether the region has been cut yet
    std::size_t lastCut_ = 0;        // offset of the last cut
    std::size_t pieceFrom_ = 0;      // offset where the next pieces start
};

} // namespace talvoro::diarization
