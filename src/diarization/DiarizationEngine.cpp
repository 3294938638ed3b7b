#include "diarization/DiarizationEngine.h"

#include "diarization/Cancellation.h"
#include "diarization/ChangeDetection.h"
#include "diarization/FeatureExtractor.h"
#include "diarization/GaussianStats.h"
#include "diarization/Resegmentation.h"
#include "diarization/SpeakerClustering.h"
#include "diarization/VoiceActivity.h"

#include <algorithm>

namespace talvoro::diarization {
namespace {

SpeakerStats statsOf(const FrameFeatures& features, FrameRange range, int dimension) {
    SpeakerStats stats{GaussianStats(dimension), {}};
    for (std::size_t t = range.begin; t < range.end; ++t) {
        stats.cepstrum.add(features.cepstrumAt(t));
        if (features.voiced(t)) stats.pitch.add(features.logPitch[t]);
    }
    return stats;
}

// Initial speaker of every frame from BIC clustering of the pieces.
std::vector<int> clusterFrames(const FrameFeatures& features, const std::vector<FrameRange>& regions,
                               const DiarizationSettings& settings, std::stop_token stop) {
    const std::vector<FrameRange> pieces = splitAtSpeakerChanges(features, regions, settings);
    std::vector<SpeakerStats> pieceStats;
    pieceStats.reserve(pieces.size());
    GaussianStats all(settings.bicCepstra);
    for (const FrameRange& p : pieces) {
        pieceStats.push_back(statsOf(features, p, settings.bicCepstra));
        all.add(pieceStats.back().cepstrum);
    }
    BicModel bic;
    bic.covarianceFloor = all.variances();
    for (double& v : bic.covarianceFloor) v = std::max(v * 0.01, 1e-4);
    bic.penalty = settings.bicPenalty;
    bic.pitchWeight = settings.pitchBicWeight;

    // Join neighbouring pieces of one speaker first (linear), then cluster
    // the runs that are long enough to judge; shorter ones are left to the
    // re-segmentation.
    const std::vector<int> run = joinNeighbours(pieceStats, bic);
    const int runs = pieces.empty() ? 0 : run.back() + 1;
    std::vector<SpeakerStats> runStats(std::size_t(runs), SpeakerStats{GaussianStats(settings.bicCepstra), {}});
    for (std::size_t i = 0; i < pieces.size(); ++i) runStats[std::size_t(run[i])].add(pieceStats[i]);
    std::vector<std::size_t> judged;
    for (std::size_t r = 0; r < runStats.size(); ++r)
        if (runStats[r].cepstrum.count() >= double(settings.minSpeakerFrames)) judged.push_back(r);
    if (judged.empty()) for (std::size_t r = 0; r < runStats.size(); ++r) judged.push_back(r);
    std::vector<SpeakerStats> judgedStats;
    for (std::size_t r : judged) judgedStats.push_back(runStats[r]);
    const std::vector<int> cluster = clusterSpeakers(judgedStats, bic, settings.maxSpeakers, stop);
    std::vector<int> runCluster(runStats.size(), -1);
    for (std::size_t i = 0; i < judged.size(); ++i) runCluster[judged[i]] = cluster[i];

    std::vector<int> labels(features.frames(), -1);
    for (std::size_t i = 0; i < pieces.size(); ++i)
        for (std::size_t t = pieces[i].begin; t < pieces[i].end; ++t) labels[t] = runCluster[std::size_t(run[i])];
    return labels;
}

std::vector<SpeakerTurn> turnsFrom(const std::vector<int>& labels, const DiarizationSettings& settings) {
    const double frameSeconds = double(settings.hopSamples) / settings.sampleRate;
    const std::size_t bridge = std::size_t(settings.bridgePauseSeconds / frameSeconds);
    std::vector<SpeakerTurn> turns;
    std::size_t lastEnd = 0; // frame after the last turn's last frame
    for (std::size_t t = 0; t < labels.size(); ++t) {
        if (labels[t] < 0) continue;
        const bool continues = !turns.empty() && turns.back().speaker == labels[t] && t - lastEnd < bridge;
        if (!continues) turns.push_back({double(t) * frameSeconds, 0.0, labels[t]});
        lastEnd = t + 1;
        turns.back().end = double(lastEnd) * frameSeconds;
    }
    return turns;
}

} // namespace

struct DiarizationEngine::Impl {
    std::shared_ptr<const DiarizationModel> model;
    FeatureExtractor extractor;
    explicit Impl(std::shared_ptr<const DiarizationModel> m) : model(std::move(m)), extractor(*model) {}
};

DiarizationEngine::DiarizationEngine(std::shared_ptr<const DiarizationModel> model)
    : impl_(std::make_unique<Impl>(std::move(model))) {}
DiarizationEngine::~DiarizationEngine() = default;
DiarizationEngine::DiarizationEngine(DiarizationEngine&&) noexcept = default;
DiarizationEngine& DiarizationEngine::operator=(DiarizationEngine&&) noexcept = default;

void DiarizationEngine::push(std::span<const float> samples16k) { impl_->extractor.push(samples16k); }

std::int64_t DiarizationEngine::samplesSeen() const { return impl_->extractor.samplesSeen(); }

std::vector<SpeakerTurn> DiarizationEngine::finish(std::stop_token stop) {
    const DiarizationSettings& settings = impl_->model->settings();
    impl_->extractor.finish();
    const FrameFeatures features = impl_->extractor.takeFeatures();
    throwIfStopped(stop);
    const std::vector<FrameRange> regions = detectSpeech(features.energyDb, settings);
    if (regions.empty()) return {};
    std::vector<int> labels = clusterFrames(features, regions, settings, stop);
    labels = resegment(features, regions, std::move(labels), settings.resegmentationPasses, settings, stop);
    while (mergeClosestSpeakers(features, regions, labels, settings, stop))
        labels = resegment(features, regions, std::move(labels), 1, settings, stop);
    return turnsFrom(labels, settings);
}

std::vector<SpeakerTurn> diarize(std::span<const float> samples16k, std::stop_token stop) {
    static const std::shared_ptr<const DiarizationModel> model = DiarizationModel::load();
    DiarizationEngine engine(model);
    constexpr std::size_t block = 16000;
    for (std::size_t at = 0; at < samples16k.size(); at += block) {
        throwIfStopped(stop);
        engine.push(samples16k.subspan(at, std::min(block, samples16k.size() - at)));
    }
    return engine.finish(stop);
}

} // namespace talvoro::diarization
