// The streamed engine against the whole-file computation it replaces: every
// frame measured and kept, speech regions found over all frames, each region
// cut at speaker changes from sums over the whole region, every window
// embedded from the whole signal at once, then clustered and labelled.
// Both must give the same turns on real voices (LibriSpeech), on a file with
// long silences and on one whose speakers change without a pause, with a
// small random network and embedding batches far smaller than the default.
// Also: a source that changes between the readings is an error.
#include "LibriConversation.h"
#include "diarization/CepstralTables.h"
#include "diarization/ChangeDetection.h"
#include "diarization/DiarizationEngine.h"
#include "diarization/FeatureExtractor.h"
#include "diarization/KaldiFbank.h"
#include "diarization/SpeakerClustering.h"
#include "diarization/VoiceActivity.h"
#include "media/AudioFile.h"
#include "support/SpeakerModelFiles.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

namespace talvoro::diarization {
namespace {

namespace fs = std::filesystem;

// One folder for the process, gone when it ends.
const fs::path& workDirectory() {
    // Static, so every test in the process writes into and reads from the same folder, made on the
    // first call.
    static const talvoro::test::TempFolder folder("talvoro-diarization-streamed");
    return folder.path();
}

// The checkpoint is written and loaded on the first call only. Every later call, from any test
// here, returns the same loaded model, so the streamed and whole-file runs compare results from
// identical weights.
std::shared_ptr<const SpeakerEmbeddingModel> randomNetwork() {
    static const auto network = [] {
        const auto file = workDirectory() / "network.bin";
        fs::create_directories(file.parent_path());
        test::writeTorchCheckpoint(file, test::randomSpeakerTensors(23));
        return SpeakerEmbeddingModel::load(file);
    }();
    return network;
}

// ---- The whole-file computation -------------------------------------------

struct AllFrames {
    // One entry per frame, in the order the extractor emits them. cepstra[t] and energyDb[t]
    // describe the same frame, so frame indices from regions and pieces index both.
    std::vector<float> energyDb;
    std::vector<std::vector<float>> cepstra;
};

// The callback appends each frame the extractor delivers, during push or finish. All frames of the
// signal therefore end up in memory at once, which is what the streamed engine avoids.
AllFrames measureAll(std::span<const float> samples, const CepstralTables& tables) {
    AllFrames all;
    FeatureExtractor extractor(tables, [&](const FrameMeasurement& f) {
        all.energyDb.push_back(f.energyDb);
        all.cepstra.emplace_back(f.cepstrum.begin(), f.cepstrum.end());
    });
    extractor.push(samples);
    extractor.finish();
    return all;
}

// A frame strictly above the threshold starts a region, or extends the last one when fewer than
// vadCloseGapFrames frames lie between them. For example, with a gap of 3, loud frames 10, 11 and
// 13 give {10,14}, and frame 17 then starts {17,18}, because 17 - 14 = 3 is not below 3.
std::vector<FrameRange> regionsOf(const std::vector<float>& energyDb, float threshold, const DiarizationSettings& s) {
    std::vector<FrameRange> regions;
    for (std::size_t t = 0; t < energyDb.size(); ++t) {
        if (energyDb[t] <= threshold) continue;
        if (!regions.empty() && t - regions.back().end < std::size_t(s.vadCloseGapFrames))
            regions.back().end = t + 1;
        else
            regions.push_back({t, t + 1});
    }
    // The length minimum is applied after merging, so short bursts joined across small gaps
    // survive as one region.
    std::erase_if(regions, [&](const FrameRange& r) { return r.length() < std::size_t(s.vadMinimumSpeechFrames); });
    return regions;
}

// The change test from prefix sums over the whole region.
std::vector<FrameRange> piecesOf(const AllFrames& frames, const std::vector<FrameRange>& regions, const DiarizationSettings& s) {
    // d is the number of cepstral dimensions. window is how far the test looks on each side of a
    // candidate cut, minimum is the shortest piece, and step is the distance between candidate
    // cuts.
    const std::size_t d = std::size_t(s.cepstra), window = std::size_t(s.changeWindowFrames);
    const std::size_t minimum = std::size_t(s.minPieceFrames), step = std::size_t(s.changeStepFrames);
    std::vector<FrameRange> pieces;
    // Splits a piece into ceil(length / maxFrames) parts of near-equal length using integer
    // division. For example, length 250 with a maximum of 100 gives 3 parts starting at offsets 0,
    // 83 and 166 and ending at 250.
    auto cutEvenly = [&](FrameRange piece) {
        const std::size_t maxFrames = std::size_t(s.maxPieceFrames);
        const std::size_t parts = (piece.length() + maxFrames - 1) / maxFrames;
        for (std::size_t p = 0; p < parts; ++p)
            pieces.push_back({piece.begin + piece.length() * p / parts, piece.begin + piece.length() * (p + 1) / parts});
    };
    for (const FrameRange& region : regions) {
        std::vector<std::size_t> cuts;
        // A region shorter than two minimum pieces cannot hold a cut, so it skips the test and is
        // only cut evenly.
        if (region.length() >= 2 * minimum) {
            // Prefix sums with one extra leading row of zeros: row t holds the sums over the first
            // t frames. Statistics of any span [from, to) then cost one subtraction per dimension.
            std::vector<double> sums((region.length() + 1) * d, 0.0), squares(sums.size(), 0.0);
            for (std::size_t t = 0; t < region.length(); ++t)
                for (std::size_t k = 0; k < d; ++k) {
                    const float x = frames.cepstra[region.begin + t][k];
                    sums[(t + 1) * d + k] = sums[t * d + k] + x;
                    squares[(t + 1) * d + k] = squares[t * d + k] + double(x) * x;
                }
            // Returns n times the sum, over dimensions, of the log of the per-dimension variance
            // of the span. The variance is floored at 1e-3 so that a constant dimension cannot
            // give log(0).
            auto spread = [&](std::size_t from, std::size_t to) {
                const double n = double(to - from);
                double total = 0.0;
                for (std::size_t k = 0; k < d; ++k) {
                    const double sum = sums[to * d + k] - sums[from * d + k];
                    const double q = squares[to * d + k] - squares[from * d + k];
                    total += std::log(std::max(q / n - (sum / n) * (sum / n), 1e-3));
                }
                return n * total;
            };
            std::vector<std::pair<std::size_t, double>> candidates;
            // Candidates run from minimum to length - minimum in steps. For example, with length
            // 100, minimum 20 and step 5, they are 20, 25, …, 80. Each compares the joined span
            // with its two halves, clipped to the region, and subtracts a penalty that grows with
            // d and with the log of the span length.
            for (std::size_t c = minimum; c + minimum <= region.length(); c += step) {
                const std::size_t left = c > window ? c - window : 0, right = std::min(region.length(), c + window);
                const double score = 0.5 * (spread(left, right) - spread(left, c) - spread(c, right)) -
                                     s.changePenalty * 0.5 * 2.0 * double(d) * std::log(double(right - left));
                candidates.emplace_back(c, score);
            }
            // A candidate becomes a cut only if its score is positive and no candidate within
            // reach steps on either side scores higher. It must also lie at least minimum frames
            // after the previous cut.
            const std::size_t reach = window / 2 / step;
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                const auto [c, score] = candidates[i];
                if (score <= 0.0) continue;
                bool peak = true;
                for (std::size_t j = i > reach ? i - reach : 0; j < std::min(candidates.size(), i + reach + 1); ++j)
                    if (j != i && (candidates[j].second > score || (candidates[j].second == score && j < i))) peak = false;
                if (peak && (cuts.empty() || c - cuts.back() >= minimum)) cuts.push_back(c);
            }
        }
        std::size_t from = 0;
        // The region's end is appended as a final cut so that the span after the last real cut is
        // emitted too. The check below keeps empty spans out.
        cuts.push_back(region.length());
        for (std::size_t cut : cuts) {
            if (cut <= from) continue;
            cutEvenly({region.begin + from, region.begin + cut});
            from = cut;
        }
    }
    return pieces;
}

// A piece too short for the network's minimum frame count gets no windows. One that fits in a
// window gets a single window of its own length. A longer piece gets full-size windows every step,
// plus one aligned to its end if the last one stops short. For example, length 100, size 30 and
// step 20 give starts 0, 20, 40, 60 and 70.
std::vector<SpeakerEmbeddingModel::Window> windowsOf(std::size_t start, std::size_t length, const DiarizationSettings& s) {
    const std::size_t size = std::size_t(s.windowSamples), step = std::size_t(s.windowStepSamples);
    if (KaldiFbank::frames(length) < SpeakerEmbeddingModel::kMinimumFrames) return {};
    if (length <= size) return {{start, length}};
    std::vector<SpeakerEmbeddingModel::Window> out;
    for (std::size_t at = 0; at + size < length; at += step) out.push_back({start + at, size});
    if (out.back().start + size < start + length) out.push_back({start + length - size, size});
    return out;
}

// Finds speech regions, cuts them into pieces and embeds every window in one call. It then
// clusters the windows, labels each frame from its nearest window and joins the labelled frames
// into turns.
std::vector<SpeakerTurn> diarizeWhole(std::span<const float> samples, const SpeakerEmbeddingModel& network,
                                      const DiarizationSettings& s) {
    const CepstralTables tables(s);
    const AllFrames frames = measureAll(samples, tables);
    LevelHistogram levels;
    for (float e : frames.energyDb) levels.add(e);
    const auto threshold = speechThreshold(levels, s);
    // No threshold means no frame is taken as speech, so there are no turns.
    if (!threshold) return {};
    const auto pieces = piecesOf(frames, regionsOf(frames.energyDb, *threshold, s), s);

    const std::size_t hop = std::size_t(s.hopSamples);
    std::vector<std::vector<SpeakerEmbeddingModel::Window>> pieceWindows;
    std::vector<SpeakerEmbeddingModel::Window> windows;
    for (const FrameRange& p : pieces) {
        // A piece's frame range times the hop can run past the last sample, so both ends are
        // clipped to the signal.
        const std::size_t start = std::min(samples.size(), p.begin * hop), end = std::min(samples.size(), p.end * hop);
        pieceWindows.push_back(windowsOf(start, end - start, s));
        windows.insert(windows.end(), pieceWindows.back().begin(), pieceWindows.back().end());
    }
    if (windows.empty()) return {};
    // clusters holds one label per window, in the same order as the flattened windows list.
    const auto clusters = clusterEmbeddings(network.embedWindows(samples, windows),
                                            {s.clusterThreshold, s.minClusterSize, s.minClusterFraction, s.maxSpeakers});

    std::vector<int> labels(frames.energyDb.size(), -1), pieceLabel(pieces.size(), -1);
    std::vector<std::size_t> first(pieces.size());
    // w is the index of piece i's first window in the flattened list, advanced by that piece's
    // window count.
    for (std::size_t i = 0, w = 0; i < pieces.size(); w += pieceWindows[i].size(), ++i) {
        first[i] = w;
        if (pieceWindows[i].empty()) continue;
        // The first window's cluster stands for the whole piece. It is used only to fill in pieces
        // that have no windows.
        pieceLabel[i] = clusters[w];
        for (std::size_t t = pieces[i].begin; t < pieces[i].end; ++t) {
            std::size_t best = 0;
            double bestDistance = 1e300;
            for (std::size_t k = 0; k < pieceWindows[i].size(); ++k) {
                const auto& win = pieceWindows[i][k];
                // Each frame takes the cluster of the window whose centre is nearest to the
                // frame's centre, at (t + 0.5) hops. Because the comparison is strict, ties go to
                // the earlier window.
                const double distance = std::abs(double(win.start) + 0.5 * double(win.length) - (double(t) + 0.5) * double(hop));
                if (distance < bestDistance) bestDistance = distance, best = k;
            }
            labels[t] = clusters[w + best];
        }
    }
    // A piece without windows takes the label of the nearest labelled piece by frame gap, with the
    // earlier piece winning ties. If no piece is labelled, its frames stay -1 and are skipped
    // below.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieceLabel[i] >= 0) continue;
        int label = -1;
        std::size_t bestGap = SIZE_MAX;
        for (std::size_t j = 0; j < pieces.size(); ++j) {
            if (pieceLabel[j] < 0) continue;
            // The gap is zero when the two pieces touch or overlap.
            const std::size_t gap = pieces[j].begin >= pieces[i].end ? pieces[j].begin - pieces[i].end
                                                                     : pieces[i].begin - std::min(pieces[i].begin, pieces[j].end);
            if (gap < bestGap) bestGap = gap, label = pieceLabel[j];
        }
        for (std::size_t t = pieces[i].begin; t < pieces[i].end; ++t) labels[t] = label;
    }
    const double frameSeconds = double(hop) / s.sampleRate;
    const std::size_t bridge = std::size_t(s.bridgePauseSeconds / frameSeconds);
    std::vector<int> renumber;
    std::vector<SpeakerTurn> turns;
    std::size_t lastEnd = 0;
    for (std::size_t t = 0; t < labels.size(); ++t) {
        if (labels[t] < 0) continue;
        if (std::size_t(labels[t]) >= renumber.size()) renumber.resize(std::size_t(labels[t]) + 1, -1);
        // Speakers are numbered by first appearance: an unseen label gets one more than the
        // largest number assigned so far. The first labelled frame is therefore always speaker 0.
        if (renumber[std::size_t(labels[t])] < 0) renumber[std::size_t(labels[t])] = *std::max_element(renumber.begin(), renumber.end()) + 1;
        const int speaker = renumber[std::size_t(labels[t])];
        // A new turn starts on a speaker change, or when at least bridge unlabelled frames
        // separate this frame from the last labelled one. Shorter pauses are absorbed into the
        // current turn.
        if (turns.empty() || turns.back().speaker != speaker || t - lastEnd >= bridge)
            turns.push_back({double(t) * frameSeconds, 0.0, speaker});
        lastEnd = t + 1;
        turns.back().end = double(lastEnd) * frameSeconds;
    }
    return turns;
}

// ---- Streams ---------------------------------------------------------------

// Samples in memory, handed out in blocks of changing odd sizes.
class ChoppyStream final : public media::SampleStream {
public:
    // Keeps only a view of the first length samples, so the caller's samples must outlive the
    // stream.
    ChoppyStream(std::span<const float> samples, std::size_t length) : samples_(samples.first(length)) {}
    std::size_t read(std::span<float> out) override {
        const std::size_t n = std::min({out.size(), samples_.size() - next_, block_});
        std::copy_n(samples_.data() + next_, n, out.data());
        next_ += n;
        // Block sizes run 1, 8, 57, 400, 2801 and so on, and always stay between 1 and 9973. Reads
        // therefore rarely line up with frame or window boundaries. A read returns 0 once the
        // samples run out.
        block_ = block_ * 7 % 9973 + 1;
        return n;
    }

private:
    std::span<const float> samples_;
    std::size_t next_ = 0, block_ = 1;
};

// The reading numbered `changedReading` (from 1; 0: none) ends `cut`
// samples early.
std::vector<SpeakerTurn> diarizeChoppy(std::span<const float> samples, const DiarizationSettings& settings,
                                       int changedReading = 0, std::size_t cut = 0) {
    // The engine calls the factory once per reading of the source. The shared counter lets exactly
    // one chosen reading receive a shorter stream.
    int readings = 0;
    return diarizeStream(
        [&] {
            const bool changed = ++readings == changedReading;
            return std::make_unique<ChoppyStream>(samples, samples.size() - (changed ? cut : 0));
        },
        randomNetwork(), {}, settings);
}

struct Case {
    const char* name;
    std::vector<std::string> speakers;
    double minPause, maxPause;
    unsigned seed;
};

TEST(StreamedDiarization, EqualsTheWholeFileComputation) {
    if (const auto absence = librispeechAbsence(); !absence.empty()) GTEST_SKIP() << absence;
    ASSERT_GT(librispeechSpeakers().size(), 100u) << "too few LibriSpeech excerpts in " << librispeechFolder();
    std::vector<std::string> voices;
    for (const auto& s : librispeechSpeakers())
        if (voices.size() < 3 && s.sex == (voices.size() == 1 ? 'M' : 'F')) voices.push_back(s.id);
    const std::vector<Case> cases = {
        {"a conversation", voices, 0.3, 0.9, 3},
        // Whole minutes of silence between turns.
        {"long silences", voices, 15.0, 45.0, 4},
        // One run of speech for the whole file: the speakers change within it.
        {"no pauses", voices, 0.0, 0.1, 5},
    };
    DiarizationSettings small;
    // Forces many small embedding batches in the streamed run, while the whole-file computation
    // embeds everything at once. Both must still agree.
    small.embeddingBatchBytes = 300 * 1024;   // a handful of windows per batch
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibriConversationSpec spec;
        spec.speakers = c.speakers;
        spec.turns = 8;
        spec.seed = c.seed;
        spec.minPauseSeconds = c.minPause;
        spec.maxPauseSeconds = c.maxPause;
        const LibriConversation conversation = buildLibriConversation(spec);
        // (The whole-file computation has no batches.)
        const auto whole = diarizeWhole(conversation.samples, *randomNetwork(), {});
        ASSERT_FALSE(whole.empty());
        EXPECT_EQ(diarizeChoppy(conversation.samples, small), whole);
        // The same from a file, with the default batches.
        const fs::path file = workDirectory() / "conversation.wav";
        {
            // The writer's scope ends before diarizeFile runs, so the file is complete when it is
            // read.
            media::WavWriter writer(file, {16000, 1}, media::WavWriter::Encoding::Float32);
            writer.write(conversation.samples.data(), conversation.samples.size());
        }
        EXPECT_EQ(diarizeFile(file, randomNetwork()), whole);
    }
}

TEST(StreamedDiarization, ASourceThatChangesBetweenReadingsIsAnError) {
    if (const auto absence = librispeechAbsence(); !absence.empty()) GTEST_SKIP() << absence;
    LibriConversationSpec spec;
    const auto speakers = librispeechSpeakers();
    spec.speakers = {speakers.at(10).id, speakers.at(11).id};
    spec.turns = 4;
    const LibriConversation conversation = buildLibriConversation(spec);
    struct Change {
        const char* name;
        int reading;
        std::size_t samples;
    };
    // The third reading only goes as far as the last window needs.
    for (const Change& change : {Change{"second shorter", 2, 1}, Change{"third cut short", 3, 48000}}) {
        SCOPED_TRACE(change.name);
        EXPECT_THROW(diarizeChoppy(conversation.samples, {}, change.reading, change.samples), std::runtime_error);
    }
}

// The change detector fed frame by frame equals the whole-region test on a
// region far longer than the sums it keeps, with several changes.
TEST(StreamedDiarization, ChangeDetectorEqualsTheWholeRegionTest) {
    DiarizationSettings s;
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    AllFrames frames;
    const std::size_t length = 9000;
    for (std::size_t t = 0; t < length; ++t) {
        // The mean and spread of every dimension change every 700 frames, cycling through three
        // levels, which gives the detector real changes to find.
        const float shift = float((t / 700) % 3);   // a new "voice" every 7 s
        std::vector<float> c(std::size_t(s.cepstra));
        for (auto& v : c) v = shift + noise(rng) * (1.0f + 0.3f * shift);
        frames.cepstra.push_back(std::move(c));
    }
    // The region starts at frame 40, not 0, so the detector's frame offsets are checked as well.
    const std::vector<FrameRange> regions = {{40, 40 + length - 100}};
    ChangeDetector detector(s);
    std::vector<FrameRange> streamed;
    // Frames are fed one at a time between start and end, and end delivers the pieces still held.
    // The result must equal the pieces found from prefix sums over the whole region.
    detector.start(regions[0].begin);
    for (std::size_t t = regions[0].begin; t < regions[0].end; ++t) detector.add(frames.cepstra[t], streamed);
    detector.end(streamed);
    const auto whole = piecesOf(frames, regions, s);
    EXPECT_EQ(streamed, whole);
    EXPECT_GT(whole.size(), 30u);
}

} // namespace
} // namespace talvoro::diarization
