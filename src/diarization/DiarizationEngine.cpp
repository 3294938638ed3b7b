#include "diarization/DiarizationEngine.h"

#include "core/Cancelled.h"
#include "diarization/CepstralTables.h"
#include "diarization/FeatureExtractor.h"
#include "diarization/KaldiFbank.h"
#include "diarization/LevelHistogram.h"
#include "diarization/ResNetLayout.h"
#include "diarization/SpeakerClustering.h"
#include "diarization/SpeechPieces.h"
#include "diarization/VoiceActivity.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace talvoro::diarization {
namespace {

using Window = SpeakerEmbeddingModel::Window;

constexpr std::size_t kReadBlock = 16384;

std::vector<Window> windowsOf(std::size_t start, std::size_t length, const DiarizationSettings& s) {
    const std::size_t size = std::size_t(s.windowSamples), step = std::size_t(s.windowStepSamples);
    if (KaldiFbank::frames(length) < SpeakerEmbeddingModel::kMinimumFrames) return {};
    if (length <= size) return {{start, length}};
    std::vector<Window> out;
    for (std::size_t at = 0; at + size < length; at += step) out.push_back({start + at, size});
    // The last window ends with the piece.
    if (out.back().start + size < start + length) out.push_back({start + length - size, size});
    return out;
}

// Reads a stream to its end, handing each block to `body`; returns the
// number of samples.
template <typename Body>
std::int64_t readToEnd(media::SampleStream& stream, const std::stop_token& stop, Body body) {
    std::vector<float> block(kReadBlock);
    std::int64_t total = 0;
    for (;;) {
        throwIfStopped(stop, Cancelled::Work::speakerDetection);
        const std::size_t got = stream.read(block);
        if (got == 0) return total;
        total += std::int64_t(got);
        body(std::span<const float>(block.data(), got));
    }
}

// The third reading: windows come in order of their first sample; the
// samples they need are gathered into a batch of bounded size (overlapping
// windows share theirs), and each full batch is embedded on the compute
// threads. Embedding i is written to row i of `out`.
class WindowEmbedder {
public:
    WindowEmbedder(media::SampleStream& stream, const SpeakerEmbeddingModel& network, std::size_t batchBytes,
                   std::vector<float>& out, std::stop_token stop)
        : stream_(stream), network_(network), batchSamples_(std::max<std::size_t>(1, batchBytes / sizeof(float))),
          out_(out), stop_(std::move(stop)) {}

    void add(const Window& w) {
        const std::size_t end = w.start + w.length;
        const bool extendsRun = !windows_.empty() && w.start >= runStart_ && w.start <= runEnd_;
        const std::size_t needed = extendsRun ? (end > runEnd_ ? end - runEnd_ : 0) : w.length;
        if (!windows_.empty() && batch_.size() + needed > batchSamples_) {
            flush();
            return add(w);
        }
        hold(w.start, end);
        if (!extendsRun) {
            runStart_ = runEnd_ = w.start;
            runOffset_ = batch_.size();
        }
        if (end > runEnd_) {
            const auto from = held_.begin() + std::ptrdiff_t(runEnd_ - heldFrom_);
            batch_.insert(batch_.end(), from, from + std::ptrdiff_t(end - runEnd_));
            runEnd_ = end;
        }
        windows_.push_back({runOffset_ + (w.start - runStart_), w.length});
    }

    void flush() {
        if (windows_.empty()) return;
        const auto embeddings = network_.embedWindows(batch_, windows_, stop_);
        for (const auto& e : embeddings) {
            std::copy(e.begin(), e.end(), out_.begin() + std::ptrdiff_t(next_));
            next_ += e.size();
        }
        batch_.clear();
        windows_.clear();
    }

private:
    // Reads on until samples [from, to) are held, dropping earlier ones.
    void hold(std::size_t from, std::size_t to) {
        const std::size_t drop = std::min(held_.size(), from - heldFrom_);
        if (drop > 4 * kReadBlock) {
            held_.erase(held_.begin(), held_.begin() + std::ptrdiff_t(drop));
            heldFrom_ += drop;
        }
        while (heldFrom_ + held_.size() < to) {
            throwIfStopped(stop_, Cancelled::Work::speakerDetection);
            const std::size_t old = held_.size();
            held_.resize(old + kReadBlock);
            const std::size_t got = stream_.read(std::span(held_.data() + old, kReadBlock));
            held_.resize(old + got);
            if (got == 0) stream_.endedEarly();
        }
    }

    media::SampleStream& stream_;
    const SpeakerEmbeddingModel& network_;
    std::size_t batchSamples_;
    std::vector<float>& out_;
    std::stop_token stop_;
    std::vector<float> held_;        // samples [heldFrom_, heldFrom_ + held_.size()) of the reading
    std::size_t heldFrom_ = 0;
    std::vector<float> batch_;       // the batch's samples: runs of overlapping windows, one after the other
    std::vector<Window> windows_;    // the batch's windows, in batch_
    std::size_t runStart_ = 0, runEnd_ = 0, runOffset_ = 0;   // the last run: samples [start, end) at runOffset_
    std::size_t next_ = 0;           // where the next embedding goes in out_
};

// Turns from frame labels given in time order; speaker ids are numbered in
// order of first appearance.
class TurnBuilder {
public:
    explicit TurnBuilder(const DiarizationSettings& settings)
        : frameSeconds_(double(settings.hopSamples) / settings.sampleRate),
          bridge_(std::size_t(settings.bridgePauseSeconds / frameSeconds_)) {}

    void add(std::size_t frame, int label) {
        const auto [at, added] = number_.try_emplace(label, int(number_.size()));
        const int speaker = at->second;
        const bool continues = !turns_.empty() && turns_.back().speaker == speaker && frame - lastEnd_ < bridge_;
        if (!continues) turns_.push_back({double(frame) * frameSeconds_, 0.0, speaker});
        lastEnd_ = frame + 1;
        turns_.back().end = double(lastEnd_) * frameSeconds_;
    }
    std::vector<SpeakerTurn> take() { return std::move(turns_); }

private:
    double frameSeconds_;
    std::size_t bridge_;
    std::unordered_map<int, int> number_;
    std::vector<SpeakerTurn> turns_;
    std::size_t lastEnd_ = 0;   // frame after the last turn's last frame
};

// The turns: every frame of a piece takes the label of the piece's window
// whose centre is nearest; a piece too short to embed takes the label of the
// nearest piece that has one (the earlier on ties). `clusters` holds the
// windows' labels in order.
template <typename WindowsOfPiece>
std::vector<SpeakerTurn> turnsOf(const std::vector<FrameRange>& pieces, const std::vector<int>& clusters,
                                 const WindowsOfPiece& windowsOfPiece, const DiarizationSettings& settings) {
    std::vector<int> pieceLabel(pieces.size(), -1);
    std::vector<std::size_t> firstWindow(pieces.size(), 0);
    for (std::size_t i = 0, w = 0; i < pieces.size(); ++i) {
        firstWindow[i] = w;
        const std::size_t count = windowsOfPiece(pieces[i]).size();
        if (count > 0) pieceLabel[i] = clusters[w];
        w += count;
    }
    std::vector<std::size_t> nextLabelled(pieces.size());
    for (std::size_t i = pieces.size(), next = pieces.size(); i-- > 0;) {
        nextLabelled[i] = next;
        if (pieceLabel[i] >= 0) next = i;
    }
    std::vector<int> borrowed(pieces.size(), -1);
    for (std::size_t i = 0, previous = pieces.size(); i < pieces.size(); ++i) {
        if (pieceLabel[i] >= 0) {
            previous = i;
            continue;
        }
        const std::size_t next = nextLabelled[i];
        const bool hasPrevious = previous < pieces.size(), hasNext = next < pieces.size();
        if (hasPrevious && (!hasNext || pieces[i].begin - pieces[previous].end <= pieces[next].begin - pieces[i].end))
            borrowed[i] = pieceLabel[previous];
        else if (hasNext)
            borrowed[i] = pieceLabel[next];
    }

    const double hop = double(settings.hopSamples);
    TurnBuilder turns(settings);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const FrameRange& piece = pieces[i];
        const std::vector<Window> windows = windowsOfPiece(piece);
        for (std::size_t t = piece.begin; t < piece.end; ++t) {
            if (windows.empty()) {
                if (borrowed[i] >= 0) turns.add(t, borrowed[i]);
                continue;
            }
            const double centre = (double(t) + 0.5) * hop;
            std::size_t best = 0;
            double bestDistance = 1e300;
            for (std::size_t w = 0; w < windows.size(); ++w) {
                const double d = std::abs(double(windows[w].start) + 0.5 * double(windows[w].length) - centre);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = w;
                }
            }
            turns.add(t, clusters[firstWindow[i] + best]);
        }
    }
    return turns.take();
}

std::unique_ptr<media::SampleStream> opened(const media::OpenSampleStream& open) {
    auto stream = open();
    if (!stream) throw std::logic_error("no sample stream to read");
    return stream;
}

} // namespace

std::vector<SpeakerTurn> diarizeStream(const media::OpenSampleStream& open,
                                       std::shared_ptr<const SpeakerEmbeddingModel> network, std::stop_token stop,
                                       const DiarizationSettings& settings) {
    const CepstralTables tables(settings);

    // First reading: every frame's level, for the speech threshold.
    LevelHistogram levels;
    std::int64_t total = 0;
    {
        FeatureExtractor extractor(tables, [&](const FrameMeasurement& f) { levels.add(f.energyDb); },
                                   FeatureExtractor::Measure::levels);
        auto stream = opened(open);
        total = readToEnd(*stream, stop, [&](std::span<const float> block) { extractor.push(block); });
        extractor.finish();
    }
    const std::optional<float> threshold = speechThreshold(levels, settings);
    if (!threshold) return {};

    // Second reading: the pieces of speech.
    std::vector<FrameRange> pieces;
    {
        SpeechPieces speech(*threshold, settings);
        FeatureExtractor extractor(tables, [&](const FrameMeasurement& f) { speech.add(f, pieces); });
        auto stream = opened(open);
        // A reading of another length means the source changed.
        if (readToEnd(*stream, stop, [&](std::span<const float> block) { extractor.push(block); }) != total)
            stream->endedEarly();
        extractor.finish();
        speech.finish(pieces);
    }
    const std::size_t hop = std::size_t(settings.hopSamples);
    const auto windowsOfPiece = [&](const FrameRange& p) {
        const std::size_t start = std::min(std::size_t(total), p.begin * hop);
        const std::size_t end = std::min(std::size_t(total), p.end * hop);
        return windowsOf(start, end - start, settings);
    };
    std::size_t windowCount = 0;
    for (const FrameRange& p : pieces) windowCount += windowsOfPiece(p).size();
    if (windowCount == 0) return {};

    // Third reading: the embeddings.
    std::vector<float> embeddings(windowCount * std::size_t(resnet::kEmbedding));
    {
        auto stream = opened(open);
        WindowEmbedder embedder(*stream, *network, settings.embeddingBatchBytes, embeddings, stop);
        for (const FrameRange& p : pieces)
            for (const Window& w : windowsOfPiece(p)) embedder.add(w);
        embedder.flush();
    }
    const std::vector<int> clusters =
        clusterRows(std::move(embeddings), std::size_t(resnet::kEmbedding),
                    {settings.clusterThreshold, settings.minClusterSize, settings.minClusterFraction, settings.maxSpeakers},
                    stop, network->threads());

    return turnsOf(pieces, clusters, windowsOfPiece, settings);
}

std::vector<SpeakerTurn> diarize(std::span<const float> samples16k, std::shared_ptr<const SpeakerEmbeddingModel> network,
                                 std::stop_token stop) {
    return diarizeStream([samples16k] { return std::make_unique<media::SpanSampleStream>(samples16k); },
                         std::move(network), std::move(stop));
}

} // namespace talvoro::diarization
