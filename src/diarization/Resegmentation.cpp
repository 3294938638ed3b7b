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


std::vector<double> varianceFloor(const FrameFeatures& features, const std::vector<FrameRange>& regions) {
    GaussianStats all(features.cepstra);
    for (const FrameRange& r : regions)
        for (std::size_t t = r.begin; t < r.end; ++t) all.add(features.cepstrumAt(t));
    std::vector<double> floor = all.variances();
    for (double& v : floor) v = std::max(v * 0.01, 1e-4);
    return floor;
}

std::vector<SpeakerModel> trainModels(const FrameFeatures& features, const std::vector<int>& labels, int speakers,
                                      const std::vector<double>& floor, const DiarizationSettings& settings,
                                      const std::stop_token& stop) {
    const int d = features.cepstra;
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
        // Components grow with the data: about 50 frames each at the least.
        const int components = std::clamp(int(take / 50), 1, settings.gmmComponents);
        SpeakerModel model{DiagonalGmm(training.data(), take, d, components,
                                       settings.gmmIterations, floor)};
        model.hasPitch = pitch.count >= 20.0;
        model.pitchMean = pitch.mean();
        model.pitchVariance = pitch.variance(0.0025);
        models.push_back(std::move(model));
        throwIfStopped(stop);
    }
    return models;
}

double pitchScore(const SpeakerModel& model, const FrameFeatures& features, std::size_t t) {
    if (!features.voiced(t) || !model.hasPitch) return 0.0;
    const double u = features.logPitch[t] - model.pitchMean;
    return -0.5 * u * u / model.pitchVariance - 0.5 * std::log(2.0 * std::numbers::pi * model.pitchVariance);
}

double frameScore(const SpeakerModel& model, const FrameFeatures& features, std::size_t t,
                  const DiarizationSettings& settings) {
    return model.cepstrum.logLikelihood(features.cepstrumAt(t)) + settings.pitchWeight * pitchScore(model, features, t);
}
} // namespace

std::vector<int> resegment(const FrameFeatures& features, const std::vector<FrameRange>& regions,
                           std::vector<int> labels, int passes, const DiarizationSettings& settings,
                           std::stop_token stop) {
    std::size_t speechFrames = 0;
    for (const FrameRange& r : regions) speechFrames += r.length();
    const std::vector<double> floor = varianceFloor(features, regions);

    // Extra passes (at most three) while a speaker holds too little speech
    // after a pass: the next pass has no model for it and hands its frames on.
    auto hasSmallSpeaker = [&] {
        std::vector<std::size_t> frames;
        for (int l : labels)
            if (l >= 0) {
                if (std::size_t(l) >= frames.size()) frames.resize(std::size_t(l) + 1, 0);
                ++frames[std::size_t(l)];
            }
        for (std::size_t f : frames)
            if (f > 0 && f < std::size_t(settings.minSpeakerFrames)) return true;
        return false;
    };
    for (int pass = 0; pass < passes || (pass < passes + 3 && hasSmallSpeaker()); ++pass) {
        throwIfStopped(stop);
        const int speakers = renumber(labels, std::size_t(settings.minSpeakerFrames));
        if (speakers <= 1) {
            // One speaker (or none found): every speech frame is theirs.
            for (int& l : labels) l = -1;
            for (const FrameRange& r : regions)
                for (std::size_t t = r.begin; t < r.end; ++t) labels[t] = 0;
            return labels;
        }

        const std::vector<SpeakerModel> models = trainModels(features, labels, speakers, floor, settings, stop);

        // Viterbi over blocks of speech frames, region after region. A block
        // spans several phones, so a model that learned one kind of sound
        // (vowels, say) cannot take over frames of that kind from every speaker.
        const std::size_t k = models.size();
        const std::size_t blockFrames = std::size_t(settings.resegmentationBlockFrames);
        std::vector<double> score(k), previous(k), current(k);
        std::vector<std::uint8_t> back;
        std::vector<FrameRange> blocks;
        back.reserve((speechFrames / blockFrames + regions.size()) * k);
        bool first = true;
        for (const FrameRange& r : regions) {
            throwIfStopped(stop);
            for (std::size_t b = r.begin; b < r.end; b += blockFrames) {
                const FrameRange block{b, std::min(r.end, b + blockFrames)};
                std::fill(score.begin(), score.end(), 0.0);
                for (std::size_t t = block.begin; t < block.end; ++t)
                    for (std::size_t s = 0; s < k; ++s) score[s] += frameScore(models[s], features, t, settings);
                back.resize(back.size() + k);
                std::uint8_t* from = back.data() + back.size() - k;
                if (first) {
                    for (std::size_t s = 0; s < k; ++s) current[s] = score[s];
                    first = false;
                } else {
                    const double penalty = b == r.begin ? settings.switchPenaltyAcrossPause : settings.switchPenalty;
                    std::size_t bestPrevious = 0;
                    for (std::size_t s = 1; s < k; ++s) if (previous[s] > previous[bestPrevious]) bestPrevious = s;
                    const double change = previous[bestPrevious] - penalty;
                    for (std::size_t s = 0; s < k; ++s) {
                        if (previous[s] >= change) { current[s] = previous[s] + score[s]; from[s] = std::uint8_t(s); }
                        else { current[s] = change + score[s]; from[s] = std::uint8_t(bestPrevious); }
                    }
                }
                blocks.push_back(block);
                std::swap(previous, current);
            }
        }
        std::size_t state = 0;
        for (std::size_t s = 1; s < k; ++s) if (previous[s] > previous[state]) state = s;
        for (std::size_t row = blocks.size(); row-- > 0;) {
            for (std::size_t t = blocks[row].begin; t < blocks[row].end; ++t) labels[t] = int(state);
            if (row > 0) state = back[row * k + state];
        }
    }
    renumber(labels, 1);
    return labels;
}

} // namespace talvoro::diarization

namespace talvoro::diarization {

bool mergeClosestSpeakers(const FrameFeatures& features, const std::vector<FrameRange>& regions,
                          std::vector<int>& labels, const DiarizationSettings& settings, std::stop_token stop) {
    int speakers = 0;
    for (int l : labels) speakers = std::max(speakers, l + 1);
    if (speakers < 2) return false;
    // Held-out test: every speaker's model learns from alternate half-second
    // stretches of their speech and is judged on the others, so a small
    // speaker's model cannot look good merely by having memorised its frames.
    constexpr std::size_t stretch = 50;
    std::vector<int> trainingLabels(labels.size(), -1);
    const std::size_t k = std::size_t(speakers);
    std::vector<std::vector<std::size_t>> heldOut(k);
    std::vector<std::size_t> seen(k, 0);
    for (std::size_t t = 0; t < labels.size(); ++t) {
        if (labels[t] < 0) continue;
        const std::size_t s = std::size_t(labels[t]);
        if ((seen[s]++ / stretch) % 2 == 0) trainingLabels[t] = labels[t];
        else heldOut[s].push_back(t);
    }
    const std::vector<SpeakerModel> models =
        trainModels(features, trainingLabels, speakers, varianceFloor(features, regions), settings, stop);
    // Average scores of each speaker's held-out frames under every model,
    // the cepstral and the pitch part apart. [own speaker][model]
    std::vector<double> cepstral(k * k, 0.0), pitch(k * k, 0.0);
    for (std::size_t a = 0; a < k; ++a) {
        throwIfStopped(stop);
        const std::size_t take = std::min<std::size_t>(heldOut[a].size(), 5000);
        for (std::size_t i = 0; i < take; ++i) {
            const std::size_t t = heldOut[a][i * heldOut[a].size() / take];
            for (std::size_t m = 0; m < k; ++m) {
                cepstral[a * k + m] += models[m].cepstrum.logLikelihood(features.cepstrumAt(t));
                pitch[a * k + m] += pitchScore(models[m], features, t);
            }
        }
        for (std::size_t m = 0; m < k; ++m) {
            cepstral[a * k + m] /= double(std::max<std::size_t>(take, 1));
            pitch[a * k + m] /= double(std::max<std::size_t>(take, 1));
        }
    }
    // Cross-likelihood ratio: how much worse each speaker's frames fit the
    // other's model than their own, summed both ways. Two parts of one
    // speaker that differ in what was said (not in voice) fit each other's
    // pitch as well as their own; then a larger cepstral gap is tolerated.
    auto ratio = [&](const std::vector<double>& v, std::size_t a, std::size_t b) {
        return (v[a * k + b] - v[a * k + a]) + (v[b * k + a] - v[b * k + b]);
    };
    double best = -std::numeric_limits<double>::infinity();
    std::size_t bestA = 0, bestB = 0;
    for (std::size_t a = 0; a < k; ++a)
        for (std::size_t b = a + 1; b < k; ++b) {
            if (heldOut[a].empty() || heldOut[b].empty()) continue;
            const double c = ratio(cepstral, a, b), p = ratio(pitch, a, b);
            const double combined = c + settings.pitchWeight * p;
            // Scale so that one threshold serves both tests.
            const double samePitch = p > settings.samePitchRatio
                                         ? c * settings.sameSpeakerRatio / settings.samePitchCepstralRatio
                                         : -std::numeric_limits<double>::infinity();
            const double score = std::max(combined, samePitch);
            if (score > best) { best = score; bestA = a; bestB = b; }
        }
    if (best < settings.sameSpeakerRatio) return false;
    for (int& l : labels) if (l == int(bestB)) l = int(bestA);
    return true;
}

} // namespace talvoro::diarization
