#include "diarization/ChangeDetection.h"

#include <algorithm>
#include <cmath>

namespace talvoro::diarization {
namespace {

// Generalised likelihood ratio of two diagonal Gaussians against one, from
// prefix sums of values and squares; minus the BIC penalty of the extra model.
class ChangeScorer {
public:
    ChangeScorer(const FrameFeatures& features, FrameRange region, double penalty)
        : d_(features.cepstra), penalty_(penalty), begin_(region.begin),
          sums_((region.length() + 1) * std::size_t(d_), 0.0),
          squares_((region.length() + 1) * std::size_t(d_), 0.0) {
        for (std::size_t t = 0; t < region.length(); ++t) {
            const float* x = features.cepstrumAt(region.begin + t);
            for (int k = 0; k < d_; ++k) {
                const std::size_t at = t * std::size_t(d_) + std::size_t(k), next = at + std::size_t(d_);
                sums_[next] = sums_[at] + x[k];
                squares_[next] = squares_[at] + double(x[k]) * x[k];
            }
        }
    }

    // Sum over dimensions of n * log(variance) for frames [from, to) of the region.
    double spread(std::size_t from, std::size_t to) const {
        const double n = double(to - from);
        double total = 0.0;
        for (int k = 0; k < d_; ++k) {
            const double s = sums_[to * std::size_t(d_) + std::size_t(k)] - sums_[from * std::size_t(d_) + std::size_t(k)];
            const double q = squares_[to * std::size_t(d_) + std::size_t(k)] - squares_[from * std::size_t(d_) + std::size_t(k)];
            const double variance = std::max(q / n - (s / n) * (s / n), 1e-3);
            total += std::log(variance);
        }
        return n * total;
    }

    double score(std::size_t left, std::size_t centre, std::size_t right) const {
        const double n = double(right - left);
        return 0.5 * (spread(left, right) - spread(left, centre) - spread(centre, right)) -
               penalty_ * 0.5 * 2.0 * d_ * std::log(n);
    }

private:
    int d_;
    double penalty_;
    std::size_t begin_;
    std::vector<double> sums_;
    std::vector<double> squares_;
};

void cutEvenly(FrameRange piece, std::size_t maxFrames, std::vector<FrameRange>& out) {
    const std::size_t parts = (piece.length() + maxFrames - 1) / maxFrames;
    for (std::size_t p = 0; p < parts; ++p)
        out.push_back({piece.begin + piece.length() * p / parts, piece.begin + piece.length() * (p + 1) / parts});
}

} // namespace

std::vector<FrameRange> splitAtSpeakerChanges(const FrameFeatures& features,
                                              const std::vector<FrameRange>& regions,
                                              const DiarizationSettings& settings) {
    std::vector<FrameRange> pieces;
    const std::size_t window = std::size_t(settings.changeWindowFrames);
    const std::size_t minimum = std::size_t(settings.minPieceFrames);
    const std::size_t step = std::size_t(settings.changeStepFrames);
    for (const FrameRange& region : regions) {
        std::vector<std::size_t> cuts; // offsets inside the region
        if (region.length() >= 2 * minimum) {
            const ChangeScorer scorer(features, region, settings.changePenalty);
            std::vector<std::pair<std::size_t, double>> candidates;
            for (std::size_t c = minimum; c + minimum <= region.length(); c += step) {
                const std::size_t left = c > window ? c - window : 0;
                const std::size_t right = std::min(region.length(), c + window);
                candidates.emplace_back(c, scorer.score(left, c, right));
            }
            // Keep positive peaks that dominate their neighbourhood of half a window.
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                const auto [c, s] = candidates[i];
                if (s <= 0.0) continue;
                bool peak = true;
                const std::size_t reach = window / 2 / step;
                const std::size_t first = i > reach ? i - reach : 0;
                const std::size_t last = std::min(candidates.size(), i + reach + 1);
                for (std::size_t j = first; j < last && peak; ++j)
                    if (j != i && (candidates[j].second > s || (candidates[j].second == s && j < i)))
                        peak = false;
                if (peak && (cuts.empty() || c - cuts.back() >= minimum)) cuts.push_back(c);
            }
        }
        std::size_t from = 0;
        cuts.push_back(region.length());
        for (std::size_t cut : cuts) {
            if (cut <= from) continue;
            cutEvenly({region.begin + from, region.begin + cut}, std::size_t(settings.maxPieceFrames), pieces);
            from = cut;
        }
    }
    return pieces;
}

} // namespace talvoro::diarization
