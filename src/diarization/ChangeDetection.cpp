/*
 * Finds speaker changes in one speech region as its frames stream in. add extends per-dimension
 * prefix sums of values and squares. scoreUpTo gives each candidate offset (minimum_ plus a
 * multiple of step_) a score comparing one Gaussian over its surrounding windows against one
 * Gaussian per side. decide turns positive local maxima into cuts, and cutAt and end emit the
 * frames between cuts as pieces of at most maxPieceFrames. start resets the state for a new
 * region, and end calls it itself.
 */
#include "diarization/ChangeDetection.h"

#include <algorithm>
#include <cmath>

namespace talvoro::diarization {
namespace {

// Drop kept rows in steps of this many, so the erasure stays cheap.
constexpr std::size_t kDropRows = 1024;

// Splits a piece into the fewest parts of at most maxFrames frames, with boundaries placed by
// integer division: 250 frames with maxFrames 100 give 3 parts of 83, 83 and 84 frames. An empty
// piece yields nothing.
void cutEvenly(FrameRange piece, std::size_t maxFrames, std::vector<FrameRange>& out) {
    const std::size_t parts = (piece.length() + maxFrames - 1) / maxFrames;
    for (std::size_t p = 0; p < parts; ++p)
        out.push_back({piece.begin + piece.length() * p / parts, piece.begin + piece.length() * (p + 1) / parts});
}

} // namespace

// reach_ counts the candidates that lie within half a window: a window of 100 frames and a step of
// 10 give a reach of 5.
ChangeDetector::ChangeDetector(const DiarizationSettings& settings)
    : settings_(settings), d_(settings.cepstra), window_(std::size_t(settings.changeWindowFrames)),
      minimum_(std::size_t(settings.minPieceFrames)), step_(std::size_t(settings.changeStepFrames)),
      reach_(window_ / 2 / step_) {
    start(0);
}

void ChangeDetector::start(std::size_t begin) {
    begin_ = begin;
    frames_ = 0;
    // Row 0 holds the sums of no frames, so it is all zeros; every later row adds one frame to the
    // row before it.
    prefix_.assign(2 * std::size_t(d_), 0.0);
    firstRow_ = 0;
    scores_.clear();
    firstScore_ = 0;
    decided_ = 0;
    cut_ = false;
    lastCut_ = 0;
    pieceFrom_ = 0;
}

// Takes the sums of [from, to) as the difference of two prefix rows, so the cost does not depend
// on the range's length; both rows must still be kept. Each variance is floored at 1e-3 so that a
// constant dimension cannot produce log of zero.
double ChangeDetector::spread(std::size_t from, std::size_t to) const {
    const double n = double(to - from);
    const double* a = row(from);
    const double* b = row(to);
    double total = 0.0;
    for (int k = 0; k < d_; ++k) {
        const double s = b[k] - a[k];
        const double q = b[d_ + k] - a[d_ + k];
        const double variance = std::max(q / n - (s / n) * (s / n), 1e-3);
        total += std::log(variance);
    }
    return n * total;
}

// Gives the log-likelihood gain of modelling [left, right) as two Gaussians split at centre
// instead of one, minus changePenalty times d times the log of the frame count. A positive score
// favours a change.
double ChangeDetector::score(std::size_t left, std::size_t centre, std::size_t right) const {
    const double n = double(right - left);
    return 0.5 * (spread(left, right) - spread(left, centre) - spread(centre, right)) -
           settings_.changePenalty * 0.5 * 2.0 * d_ * std::log(n);
}

void ChangeDetector::add(std::span<const float> cepstrum, std::vector<FrameRange>& pieces) {
    const std::size_t width = 2 * std::size_t(d_);
    // last is the start of the newest row. The resize may reallocate, so rows are addressed by
    // index and not by pointer.
    const std::size_t last = prefix_.size() - width;
    prefix_.resize(prefix_.size() + width);
    for (int k = 0; k < d_; ++k) {
        const float x = cepstrum[std::size_t(k)];
        prefix_[last + width + std::size_t(k)] = prefix_[last + std::size_t(k)] + x;
        prefix_[last + width + std::size_t(d_ + k)] = prefix_[last + std::size_t(d_ + k)] + double(x) * x;
    }
    ++frames_;
    scoreUpTo(frames_, false);
    // A candidate is settled once every candidate within its reach is scored.
    const std::size_t scored = firstScore_ + scores_.size();
    // With a reach of 5, once 12 candidates are scored, candidates 0 to 6 are settled, because
    // candidate 6 already has all five right neighbours, 7 to 11, scored.
    if (scored > reach_) decide(scored - reach_, pieces);
}

void ChangeDetector::end(std::vector<FrameRange>& pieces) {
    // A region shorter than two minimum pieces is never cut, since no candidate could then leave
    // minimum_ frames on both sides. Otherwise the remaining candidates are scored against
    // truncated right windows and all of them are settled.
    if (frames_ >= 2 * minimum_) {
        scoreUpTo(frames_, true);
        decide(firstScore_ + scores_.size(), pieces);
    }
    // The tail after the last cut, or the whole region if it was never cut, becomes the final
    // pieces. start then moves on to the frame after the region.
    if (frames_ > pieceFrom_) cutEvenly({begin_ + pieceFrom_, begin_ + frames_}, std::size_t(settings_.maxPieceFrames), pieces);
    start(begin_ + frames_);
}

// Scores every candidate whose comparison is complete: its second after
// lies in the frames added, or the region ended.
void ChangeDetector::scoreUpTo(std::size_t length, bool ended) {
    for (;;) {
        const std::size_t c = candidateOffset(firstScore_ + scores_.size());
        // Before the region ends, a candidate waits for a full window after it; once the region
        // ends, it needs only minimum_ frames after it. The left window is clipped at the region's
        // start.
        if (c + minimum_ > length) break;
        if (!ended && c + window_ > length) break;
        const std::size_t left = c > window_ ? c - window_ : 0;
        scores_.push_back(score(left, c, std::min(length, c + window_)));
    }
    // Rows the next candidate's comparison no longer reaches.
    const std::size_t next = candidateOffset(firstScore_ + scores_.size());
    const std::size_t needed = next > window_ ? next - window_ : 0;
    // Rows before needed are dropped only after more than kDropRows of them have piled up, so the
    // erase from the front is amortised.
    if (needed > firstRow_ + kDropRows) {
        const std::size_t drop = needed - firstRow_;
        prefix_.erase(prefix_.begin(), prefix_.begin() + std::ptrdiff_t(drop * 2 * std::size_t(d_)));
        firstRow_ += drop;
    }
}

// Settles candidates [decided_, candidates): a cut at each positive peak
// that dominates its neighbourhood of half a window.
void ChangeDetector::decide(std::size_t candidates, std::vector<FrameRange>& pieces) {
    const std::size_t count = firstScore_ + scores_.size();
    for (; decided_ < candidates; ++decided_) {
        const std::size_t i = decided_;
        const double s = scores_[i - firstScore_];
        // Non-positive scores never cut. A peak must beat every scored candidate within reach, and
        // among equal scores only the earliest one counts as the peak.
        if (s <= 0.0) continue;
        bool peak = true;
        const std::size_t first = i > reach_ ? i - reach_ : 0;
        const std::size_t last = std::min(count, i + reach_ + 1);
        for (std::size_t j = first; j < last && peak; ++j) {
            const double other = scores_[j - firstScore_];
            if (j != i && (other > s || (other == s && j < i))) peak = false;
        }
        const std::size_t c = candidateOffset(i);
        // A peak closer than minimum_ frames to the previous cut is skipped, not deferred.
        if (peak && (!cut_ || c - lastCut_ >= minimum_)) cutAt(c, pieces);
    }
    // Scores no later decision looks back to.
    while (firstScore_ + reach_ < decided_ && !scores_.empty()) {
        scores_.pop_front();
        ++firstScore_;
    }
}

// Emits [pieceFrom_, offset) cut evenly; pieceFrom_ then marks where the next piece begins.
void ChangeDetector::cutAt(std::size_t offset, std::vector<FrameRange>& pieces) {
    if (offset > pieceFrom_) cutEvenly({begin_ + pieceFrom_, begin_ + offset}, std::size_t(settings_.maxPieceFrames), pieces);
    pieceFrom_ = offset;
    lastCut_ = offset;
    cut_ = true;
}

} // namespace talvoro::diarization
