#include "diarization/DiarizationEngine.h"

#include "diarization/Cancellation.h"
#include "diarization/CepstralTables.h"
#include "diarization/ChangeDetection.h"
#include "diarization/FeatureExtractor.h"
#include "diarization/KaldiFbank.h"
#include "diarization/SpeakerClustering.h"
#include "diarization/VoiceActivity.h"

#include <algorithm>
#include <cmath>

namespace talvoro::diarization {
namespace {

// The windows embedded for one piece of speech, in samples.
struct PieceWindows {
    FrameRange piece;
    std::vector<SpeakerEmbeddingModel::Window> windows;
    std::size_t firstEmbedding = 0;   // index of windows[0] in the embedding list
};

std::vector<SpeakerEmbeddingModel::Window> windowsOf(std::size_t start, std::size_t length, const DiarizationSettings& s) {
    const std::size_t size = std::size_t(s.windowSamples), step = std::size_t(s.windowStepSamples);
    if (KaldiFbank::frames(length) < SpeakerEmbeddingModel::kMinimumFrames) return {};
    if (length <= size) return {{start, length}};
    std::vector<SpeakerEmbeddingModel::Window> out;
    for (std::size_t at = 0; at + size < length; at += step) out.push_back({start + at, size});
    // The last window ends with the piece.
    if (out.back().start + size < start + length) out.push_back({start + length - size, size});
    return out;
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
    std::shared_ptr<const SpeakerEmbeddingModel> network;
    DiarizationSettings settings;
    std::shared_ptr<const CepstralTables> tables;
    FeatureExtractor extractor;
    std::vector<std::int16_t> samples;

    Impl(std::shared_ptr<const SpeakerEmbeddingModel> n, DiarizationSettings s)
        : network(std::move(n)), settings(s),
          tables(std::make_shared<const CepstralTables>(s)),
          extractor(*tables) {}

    // Embeddings of the windows, converted to float a batch at a time so the
    // whole recording never exists as floats.
    std::vector<std::vector<float>> embed(const std::vector<SpeakerEmbeddingModel::Window>& windows, std::stop_token stop) {
        std::vector<std::vector<float>> out;
        out.reserve(windows.size());
        constexpr std::size_t kBatch = 256;
        std::vector<float> buffer;
        std::vector<SpeakerEmbeddingModel::Window> local;
        for (std::size_t first = 0; first < windows.size(); first += kBatch) {
            throwIfStopped(stop);
            const std::size_t end = std::min(windows.size(), first + kBatch);
            buffer.clear();
            local.clear();
            for (std::size_t i = first; i < end; ++i) {
                local.push_back({buffer.size(), windows[i].length});
                for (std::size_t k = 0; k < windows[i].length; ++k)
                    buffer.push_back(float(samples[windows[i].start + k]) / 32768.0f);
            }
            auto batch = network->embedWindows(buffer, local, stop);
            for (auto& e : batch) out.push_back(std::move(e));
        }
        return out;
    }
};

DiarizationEngine::DiarizationEngine(std::shared_ptr<const SpeakerEmbeddingModel> network, DiarizationSettings settings)
    : impl_(std::make_unique<Impl>(std::move(network), settings)) {}
DiarizationEngine::~DiarizationEngine() = default;
DiarizationEngine::DiarizationEngine(DiarizationEngine&&) noexcept = default;
DiarizationEngine& DiarizationEngine::operator=(DiarizationEngine&&) noexcept = default;

void DiarizationEngine::push(std::span<const float> samples16k) {
    impl_->extractor.push(samples16k);
    for (float v : samples16k)
        impl_->samples.push_back(std::int16_t(std::lround(std::clamp(v * 32768.0f, -32768.0f, 32767.0f))));
}

std::int64_t DiarizationEngine::samplesSeen() const { return impl_->extractor.samplesSeen(); }

std::vector<SpeakerTurn> DiarizationEngine::finish(std::stop_token stop) {
    const DiarizationSettings& settings = impl_->settings;
    impl_->extractor.finish();
    const FrameFeatures features = impl_->extractor.takeFeatures();
    throwIfStopped(stop);
    const std::vector<FrameRange> regions = detectSpeech(features.energyDb, settings);
    if (regions.empty()) return {};
    const std::vector<FrameRange> pieces = splitAtSpeakerChanges(features, regions, settings);
    throwIfStopped(stop);

    const std::size_t hop = std::size_t(settings.hopSamples);
    const std::size_t total = impl_->samples.size();
    std::vector<PieceWindows> plan;
    std::vector<SpeakerEmbeddingModel::Window> windows;
    for (const FrameRange& p : pieces) {
        const std::size_t start = std::min(total, p.begin * hop);
        const std::size_t end = std::min(total, p.end * hop);
        PieceWindows pw{p, windowsOf(start, end - start, settings), windows.size()};
        windows.insert(windows.end(), pw.windows.begin(), pw.windows.end());
        plan.push_back(std::move(pw));
    }
    if (windows.empty()) return {};
    const std::vector<std::vector<float>> embeddings = impl_->embed(windows, stop);
    throwIfStopped(stop);
    const std::vector<int> clusters = clusterEmbeddings(
        embeddings, {settings.clusterThreshold, settings.minClusterSize, settings.minClusterFraction, settings.maxSpeakers});

    // Frame labels: the window of the piece whose centre is nearest; a piece
    // too short to embed takes the label of the nearest piece that has one.
    std::vector<int> labels(features.frames(), -1);
    std::vector<int> pieceLabel(plan.size(), -1);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const PieceWindows& pw = plan[i];
        if (pw.windows.empty()) continue;
        pieceLabel[i] = clusters[pw.firstEmbedding];
        for (std::size_t t = pw.piece.begin; t < pw.piece.end && t < labels.size(); ++t) {
            const double centre = (double(t) + 0.5) * double(hop);
            std::size_t best = 0;
            double bestDistance = 1e300;
            for (std::size_t w = 0; w < pw.windows.size(); ++w) {
                const double d = std::abs(double(pw.windows[w].start) + 0.5 * double(pw.windows[w].length) - centre);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = w;
                }
            }
            labels[t] = clusters[pw.firstEmbedding + best];
        }
    }
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (pieceLabel[i] >= 0) continue;
        int label = -1;
        std::size_t bestGap = SIZE_MAX;
        for (std::size_t j = 0; j < plan.size(); ++j) {
            if (pieceLabel[j] < 0) continue;
            const std::size_t gap = plan[j].piece.begin >= plan[i].piece.end ? plan[j].piece.begin - plan[i].piece.end
                                                                              : plan[i].piece.begin - std::min(plan[i].piece.begin, plan[j].piece.end);
            if (gap < bestGap) {
                bestGap = gap;
                label = pieceLabel[j];
            }
        }
        for (std::size_t t = plan[i].piece.begin; t < plan[i].piece.end && t < labels.size(); ++t) labels[t] = label;
    }
    // Speaker ids in order of first appearance in time.
    std::vector<int> renumber;
    for (int& l : labels) {
        if (l < 0) continue;
        if (std::size_t(l) >= renumber.size()) renumber.resize(std::size_t(l) + 1, -1);
        if (renumber[std::size_t(l)] < 0) renumber[std::size_t(l)] = *std::max_element(renumber.begin(), renumber.end()) + 1;
        l = renumber[std::size_t(l)];
    }
    return turnsFrom(labels, settings);
}

std::vector<SpeakerTurn> diarize(std::span<const float> samples16k, std::shared_ptr<const SpeakerEmbeddingModel> network,
                                 std::stop_token stop) {
    DiarizationEngine engine(std::move(network));
    constexpr std::size_t block = 16000;
    for (std::size_t at = 0; at < samples16k.size(); at += block) {
        throwIfStopped(stop);
        engine.push(samples16k.subspan(at, std::min(block, samples16k.size() - at)));
    }
    return engine.finish(stop);
}

} // namespace talvoro::diarization
