/*
 * Scores a hypothesis turn table against a reference on fixed frames. Turns become per-frame bit
 * sets of speakers, and frames within the collar of any reference boundary are dropped. Each
 * remaining frame adds to the missed, false-alarm and paired counts and to a
 * reference-by-hypothesis overlap matrix. bestMatchedFrames then finds the one-to-one speaker
 * mapping that keeps the most overlap, and confusion is the paired frames minus that. Turn tables
 * are read from and written to whitespace-separated text.
 */
#include "DerScorer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>

namespace talvoro::diarization {
namespace {

// Indices follow the order of first appearance, because emplace ignores repeated names; speakers
// A, B, A give A=0 and B=1.
std::map<std::string, int> speakerIndex(const std::vector<LabeledTurn>& turns) {
    std::map<std::string, int> index;
    for (const LabeledTurn& t : turns) index.emplace(t.speaker, int(index.size()));
    return index;
}

// Best one-to-one mapping that maximises the matched time: a dynamic
// programme over the subsets of hypothesis speakers (exact, and fast for the
// handful of speakers a conversation holds).
double bestMatchedFrames(const std::vector<std::vector<double>>& overlap, int hypothesisSpeakers) {
    const int r = int(overlap.size());
    const int h = hypothesisSpeakers;
    if (r == 0 || h == 0) return 0.0;
    if (h > 20) throw std::runtime_error("too many hypothesis speakers to score");
    // best[mask] holds the most matched frames possible with exactly the hypothesis speakers in
    // mask used, and -1 marks a set that cannot be reached. It has 2^h entries, hence the limit of
    // 20.
    std::vector<double> best(std::size_t(1) << h, -1.0);
    best[0] = 0.0;
    for (int i = 0; i < r; ++i) {
        std::vector<double> next = best; // reference i left unmapped
        for (std::size_t mask = 0; mask < best.size(); ++mask) {
            if (best[mask] < 0.0) continue;
            for (int j = 0; j < h; ++j) {
                if (mask & (std::size_t(1) << j)) continue;
                const std::size_t to = mask | (std::size_t(1) << j);
                next[to] = std::max(next[to], best[mask] + overlap[std::size_t(i)][std::size_t(j)]);
            }
        }
        best = std::move(next);
    }
    // The maximum is taken over every mask, since not every hypothesis speaker needs a partner.
    // With overlap [[5,1],[2,4]], mask 11 reaches max(5+4, 1+2) = 9.
    return *std::max_element(best.begin(), best.end());
}

} // namespace

DerScore scoreDiarization(const std::vector<LabeledTurn>& reference, const std::vector<LabeledTurn>& hypothesis,
                          double collarSeconds, double frameSeconds) {
    DerScore score;
    const auto refIndex = speakerIndex(reference);
    const auto hypIndex = speakerIndex(hypothesis);
    score.referenceSpeakers = int(refIndex.size());
    score.hypothesisSpeakers = int(hypIndex.size());
    double span = 0.0;
    for (const auto& t : reference) span = std::max(span, t.end);
    for (const auto& t : hypothesis) span = std::max(span, t.end);
    // For example, a span of 2.004 s at 0.01 s gives ceil(200.4) + 1 = 202 frames.
    const std::size_t frames = std::size_t(std::ceil(span / frameSeconds)) + 1;
    auto frameOf = [&](double seconds) {
        // Times are rounded to the nearest frame and clamped to [0, frames], which keeps the
        // half-open loops below in range even when a collar reaches before zero.
        return std::clamp<std::int64_t>(std::int64_t(std::llround(seconds / frameSeconds)), 0, std::int64_t(frames));
    };

    // Which speakers talk in each frame (bit sets; at most 64 speakers a side).
    if (refIndex.size() > 64 || hypIndex.size() > 64) throw std::runtime_error("too many speakers to score");
    std::vector<std::uint64_t> ref(frames, 0), hyp(frames, 0);
    std::vector<bool> scored(frames, true);
    for (const auto& t : reference) {
        // A turn from 1.004 s to 1.016 s maps to frames 100 up to but not including 102.
        for (auto f = frameOf(t.start); f < frameOf(t.end); ++f) ref[std::size_t(f)] |= std::uint64_t(1) << refIndex.at(t.speaker);
        for (double edge : {t.start, t.end})
            for (auto f = frameOf(edge - collarSeconds); f < frameOf(edge + collarSeconds); ++f) scored[std::size_t(f)] = false;
    }
    for (const auto& t : hypothesis)
        for (auto f = frameOf(t.start); f < frameOf(t.end); ++f) hyp[std::size_t(f)] |= std::uint64_t(1) << hypIndex.at(t.speaker);

    std::vector<std::vector<double>> overlap(refIndex.size(), std::vector<double>(hypIndex.size(), 0.0));
    double refTotal = 0.0, missed = 0.0, falseAlarm = 0.0, paired = 0.0;
    for (std::size_t f = 0; f < frames; ++f) {
        if (!scored[f]) continue;
        // In a frame with 2 reference and 1 hypothesis speakers, 1 counts as missed and 1 as
        // paired.
        const int nRef = std::popcount(ref[f]);
        const int nHyp = std::popcount(hyp[f]);
        refTotal += nRef;
        missed += std::max(0, nRef - nHyp);
        falseAlarm += std::max(0, nHyp - nRef);
        paired += std::min(nRef, nHyp);
        for (std::size_t i = 0; i < refIndex.size(); ++i)
            if (ref[f] >> i & 1)
                for (std::size_t j = 0; j < hypIndex.size(); ++j)
                    if (hyp[f] >> j & 1) overlap[i][j] += 1.0;
    }
    const double matched = bestMatchedFrames(overlap, int(hypIndex.size()));
    score.scoredSeconds = refTotal * frameSeconds;
    score.missedSeconds = missed * frameSeconds;
    score.falseAlarmSeconds = falseAlarm * frameSeconds;
    // Confusion is the paired frames that the best mapping cannot assign to matching speakers.
    score.confusionSeconds = (paired - matched) * frameSeconds;
    return score;
}

std::vector<LabeledTurn> readTurnTable(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::vector<LabeledTurn> turns;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::istringstream fields(line);
        LabeledTurn t;
        // A turn whose end equals its start is accepted, and any fields after the speaker are
        // ignored.
        if (!(fields >> t.start >> t.end >> t.speaker) || t.end < t.start)
            throw std::runtime_error(path.string() + ":" + std::to_string(number) + ": expected START END SPEAKER");
        turns.push_back(t);
    }
    return turns;
}

void writeTurnTable(const std::filesystem::path& path, const std::vector<LabeledTurn>& turns) {
    std::ofstream out(path);
    // Times are written to the millisecond.
    out << std::fixed << std::setprecision(3);
    for (const auto& t : turns) out << t.start << ' ' << t.end << ' ' << t.speaker << '\n';
    // Checked once after writing, so a file that failed to open is caught here as well.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

} // namespace talvoro::diarization
