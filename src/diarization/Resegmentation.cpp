#include "diarization/Resegmentation.h"

#include "diarization/Cancellation.h"
#include "diarization/DiagonalGmm.h"
#include "diarization/GaussianStats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace talvoro::diarization {
namespace {

struct SpeakerModel {
    DiagonalGmm cepstrum;
    double pitchMean = 0.0;
    double pitchVariance = 1.0;
    bool hasPitch = false;
};

// Compacts labels to 0..k-1 by first appearance; drops speakers under minFrames.
int renumber(std::vector<int>& labels, std::size_t minFrames) {
    int maxLabel = -1;
    for (int l : labels) maxLabel = std::max(maxLabel, l);
    std::vector<std::size_t> frames(std::size_t(maxLabel + 1), 0);
    for (int l : labels) if (l >= 0) ++frames[std::size_t(l)];
    std::vector<int> number(frames.size(), -1);
    int next = 0;
    for (int& l : labels) {
        if (l < 0) continue;
        if (frames[std::size_t(l)] < minFrames) { l = -1; continue; }
        if (number[std::size_t(l)] < 0) number[std::size_t(l)] = next++;
        l = number[std::size_t(l)];
    }
    return next;
}

} // namespace

std::vector<int> resegment(const FrameFeatures& features, const std::vector<FrameRange>& regions,
                           std::vector<int> labels, const DiarizationSettings& settings,
                           std::stop_token stop) {
    const int d = features.cepstra;
    std::size_t speechFrames = 0;
    for (const FrameRange& r : regions) speechFrames += r.length();

    // Variance floors from the speech of the whole recording.
    GaussianStats all(d);
    for (const FrameRange& r : regions)
        for (std::size_t t = r.begin; t < r.end; ++t) all.add(features.cepstrumAt(t));
    std::vector<double> floor = all.variances();
    for (double& v : floor) v = std::max(v * 0.01, 1e-4);

    for (int pass = 0; pass < settings.resegmentationPasses; ++pass) {
        throwIfStopped(stop);
        const int speakers = renumber(labels, std::size_t(settings.minSpeakerFrames));
        if (speakers <= 1) {
            // One speaker (or none found): every speech frame is theirs.
            for (int& l : labels) l = -1;
            for (const FrameRange& r : regions)
                for (std::size_t t = r.begin; t < r.end; ++t) labels[t] = 0;
            return labels;
        }

        std::vector<SpeakerModel> models;
        for (int s = 0; s < speakers; ++s) {
            std::vector<std::size_t> mine;
            for (std::size_t t = 0; t < labels.size(); ++t) if (labels[t] == s) mine.push_back(t);
            const std::size_t take = std::min(mine.size(), settings.gmmMaxTrainingFrames);
            std::vector<float> training(take * std::size_t(d));
            PitchStats pitch;
            for (std::size_t i = 0; i < take; ++i) {
                const std::size_t t = mine[i * mine.size() / take];
                std::copy_n(features.cepstrumAt(t), d, training.data() + i * std::size_t(d));
            }
            for (std::size_t t : mine) if (features.voiced(t)) pitch.add(features.logPitch[t]);
            SpeakerModel model{DiagonalGmm(training.data(), take, d, settings.gmmComponents,
                                           settings.gmmIterations, floor)};
            model.hasPitch = pitch.count >= 20.0;
            model.pitchMean = pitch.mean();
            model.pitchVariance = pitch.variance(0.0025);
            models.push_back(std::move(model));
            throwIfStopped(stop);
        }

        // Viterbi over the speech frames, region after region.
        const std::size_t k = models.size();
        std::vector<double> score(k), previous(k), current(k);
        std::vector<std::uint8_t> back(speechFrames * k);
        std::vector<std::size_t> order; // frame index of each speech frame
        order.reserve(speechFrames);
        bool first = true;
        for (const FrameRange& r : regions) {
            throwIfStopped(stop);
            for (std::size_t t = r.begin; t < r.end; ++t) {
                const float* x = features.cepstrumAt(t);
                const bool voiced = features.voiced(t);
                for (std::size_t s = 0; s < k; ++s) {
                    double v = models[s].cepstrum.logLikelihood(x);
                    if (voiced && models[s].hasPitch) {
                        const double u = features.logPitch[t] - models[s].pitchMean;
                        v += settings.pitchWeight * (-0.5 * u * u / models[s].pitchVariance -
                                                     0.5 * std::log(2.0 * std::numbers::pi * models[s].pitchVariance));
                    }
                    score[s] = v;
                }
                const std::size_t row = order.size();
                if (first) {
                    for (std::size_t s = 0; s < k; ++s) current[s] = score[s];
                    first = false;
                } else {
                    const double penalty = t == r.begin ? settings.switchPenaltyAcrossPause : settings.switchPenalty;
                    std::size_t bestPrevious = 0;
                    for (std::size_t s = 1; s < k; ++s) if (previous[s] > previous[bestPrevious]) bestPrevious = s;
                    for (std::size_t s = 0; s < k; ++s) {
                        const double change = previous[bestPrevious] - penalty;
                        if (previous[s] >= change) { current[s] = previous[s] + score[s]; back[row * k + s] = std::uint8_t(s); }
                        else { current[s] = change + score[s]; back[row * k + s] = std::uint8_t(bestPrevious); }
                    }
                }
                order.push_back(t);
                std::swap(previous, current);
            }
        }
        std::size_t state = 0;
        for (std::size_t s = 1; s < k; ++s) if (previous[s] > previous[state]) state = s;
        for (std::size_t row = order.size(); row-- > 0;) {
            labels[order[row]] = int(state);
            if (row > 0) state = back[row * k + state];
        }
    }
    renumber(labels, 1);
    return labels;
}

} // namespace talvoro::diarization
