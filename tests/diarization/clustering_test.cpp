// The clustering back-end on conversations of real voices (LibriSpeech),
// with vectors computable without trained weights: per-window statistics of
// the cepstral front end, standardised over the recording. The back-end must
// not care which network made the vectors: it is judged only on whether the
// windows of each voice end up together and apart from the others.
#include "LibriConversation.h"
#include "diarization/CepstralTables.h"
#include "diarization/FeatureExtractor.h"
#include "diarization/SpeakerClustering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <map>
#include <set>

namespace talvoro::diarization {
namespace {

struct Window {
    std::vector<float> vector;
    std::string speaker;
};

// The mean of c1..c19 over each 1.5 s window (every 0.75 s) inside each true
// turn, then every dimension standardised over all windows.
std::vector<Window> cepstralWindows(const LibriConversation& c) {
    std::vector<std::vector<float>> cepstra;
    FeatureExtractor extractor(*CepstralTables::shared(), [&](const FrameMeasurement& frame) {
        cepstra.emplace_back(frame.cepstrum.begin(), frame.cepstrum.end());
    });
    extractor.push(c.samples);
    extractor.finish();
    std::vector<Window> windows;
    for (const auto& turn : c.truth) {
        const std::size_t first = std::size_t(turn.start * 100), last = std::size_t(turn.end * 100);
        for (std::size_t at = first; at + 150 <= last; at += 75) {
            Window w{std::vector<float>(cepstra.front().size(), 0.0f), turn.speaker};
            for (std::size_t k = 0; k < w.vector.size(); ++k) {
                double sum = 0.0;
                for (std::size_t t = at; t < at + 150; ++t) sum += cepstra[t][k];
                w.vector[k] = float(sum / 150.0);
            }
            windows.push_back(std::move(w));
        }
    }
    const std::size_t dims = windows.front().vector.size();
    for (std::size_t d = 0; d < dims; ++d) {
        double sum = 0.0, squares = 0.0;
        for (const auto& w : windows) { sum += w.vector[d]; squares += double(w.vector[d]) * w.vector[d]; }
        const double mean = sum / double(windows.size());
        const double deviation = std::sqrt(std::max(1e-12, squares / double(windows.size()) - mean * mean));
        for (auto& w : windows) w.vector[d] = float((w.vector[d] - mean) / deviation);
    }
    return windows;
}

std::vector<std::string> speakersOf(char sex, std::size_t count) {
    std::vector<std::string> out;
    for (const auto& s : librispeechSpeakers())
        if (s.sex == sex && out.size() < count) out.push_back(s.id);
    return out;
}

struct Case {
    const char* name;
    std::vector<std::string> speakers;
    unsigned seed;
};

TEST(ClusteringOnRealVoices, EachVoiceGetsItsOwnCluster) {
    // The excerpts ship outside the repository: a checkout without them skips,
    // saying where it looked; a folder that is there but short fails.
    if (const auto absence = librispeechAbsence(); !absence.empty()) GTEST_SKIP() << absence;
    ASSERT_GT(librispeechSpeakers().size(), 100u) << "too few LibriSpeech excerpts in " << librispeechFolder();
    const auto women = speakersOf('F', 4);
    const auto men = speakersOf('M', 4);
    const std::vector<Case> cases = {
        {"two women", {women[0], women[1]}, 1},
        {"a man and a woman", {men[0], women[2]}, 2},
        {"two men and a woman", {men[1], men[2], women[3]}, 3},
        {"four voices", {women[0], men[3], women[1], men[0]}, 4},
    };
    // These vectors are not the network's and have their own scale: at 1.0
    // no cluster mixes voices, while one voice reading different lines may
    // still come out as two (which trained embeddings are for).
    ClusteringOptions options;
    options.threshold = 1.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibriConversationSpec spec;
        spec.speakers = c.speakers;
        spec.turns = int(c.speakers.size()) * 8;
        spec.seed = c.seed;
        const auto windows = cepstralWindows(buildLibriConversation(spec));
        std::vector<std::vector<float>> vectors;
        for (const auto& w : windows) vectors.push_back(w.vector);
        const std::vector<int> labels = clusterEmbeddings(vectors, options);
        ASSERT_EQ(labels.size(), windows.size());
        // Each cluster's voice is its majority; windows of other voices in it are errors.
        std::map<int, std::map<std::string, int>> counts;
        for (std::size_t i = 0; i < labels.size(); ++i) ++counts[labels[i]][windows[i].speaker];
        int right = 0;
        std::set<std::string> majorities;
        for (const auto& [cluster, bySpeaker] : counts) {
            auto best = std::max_element(bySpeaker.begin(), bySpeaker.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
            right += best->second;
            majorities.insert(best->first);
        }
        std::printf("%s: %zu clusters, %d of %zu windows right\n", c.name, counts.size(), right, windows.size());
        EXPECT_EQ(majorities.size(), c.speakers.size()) << "every voice leads a cluster";
        EXPECT_LE(counts.size(), 2 * c.speakers.size());
        EXPECT_GE(double(right) / double(windows.size()), 0.95);
    }
}

// The back-end's rules on vectors whose answer is plain.
TEST(Clustering, Rules) {
    auto at = [](float angle, float length = 1.0f) {
        return std::vector<float>{length * std::cos(angle), length * std::sin(angle)};
    };
    struct RuleCase {
        const char* name;
        std::vector<std::vector<float>> vectors;
        ClusteringOptions options;
        std::vector<int> expected;
    };
    const ClusteringOptions plain{0.70, 1, 0.0, 8};
    const std::vector<RuleCase> cases = {
        {"nothing", {}, plain, {}},
        // Length does not matter, only direction; numbering by first appearance.
        {"direction only", {at(1.5f, 9), at(0.0f, 0.1f), at(1.45f), at(0.05f, 3)}, plain, {0, 1, 0, 1}},
        // 0.70 is inclusive: unit vectors 0.70 apart merge, 0.71 apart do not.
        {"at the threshold", {at(0.0f), at(2 * std::asin(0.35f))}, plain, {0, 0}},
        {"over the threshold", {at(0.0f), at(2 * std::asin(0.355f))}, plain, {0, 1}},
        // A lone window joins the large cluster nearest in direction.
        {"small joins nearest", {at(0), at(0.02f), at(0.04f), at(1.5f), at(1.52f), at(1.54f), at(1.0f)},
         {0.3, 3, 1.0, 8}, {0, 0, 0, 1, 1, 1, 1}},
        // No cluster is large enough: one voice.
        {"no large cluster", {at(0), at(1.5f), at(3.0f)}, {0.3, 2, 1.0, 8}, {0, 0, 0}},
        // More voices than allowed: the closest merge on.
        {"at most two", {at(0), at(0.9f), at(3.0f)}, {0.3, 1, 0.0, 2}, {0, 0, 1}},
        // The minimum size shrinks with few vectors (10 % of 4 rounds to 0 -> 1).
        {"minimum shrinks", {at(0), at(0.01f), at(2.0f), at(2.01f)}, {0.3, 12, 0.1, 8}, {0, 0, 1, 1}},
    };
    for (const RuleCase& c : cases) {
        EXPECT_EQ(clusterEmbeddings(c.vectors, c.options), c.expected) << c.name;
    }
}


// Centroid linkage done the slow way: every pair searched before each merge,
// in double precision. The back-end keeps nearest neighbours and bounds
// between merges instead; it must merge the same pairs.
std::vector<int> mergeClosestPairEachTime(const std::vector<std::vector<float>>& vectors, double threshold) {
    const std::size_t n = vectors.size();
    std::vector<std::vector<double>> centroid(n);
    std::vector<int> size(n, 1), owner(n);
    for (std::size_t i = 0; i < n; ++i) {
        double norm = 0.0;
        for (float v : vectors[i]) norm += double(v) * v;
        for (float v : vectors[i]) centroid[i].push_back(double(v) / std::sqrt(norm));
        owner[i] = int(i);
    }
    auto distance = [&](std::size_t a, std::size_t b) {
        double sum = 0.0;
        for (std::size_t k = 0; k < centroid[a].size(); ++k) sum += std::pow(centroid[a][k] - centroid[b][k], 2);
        return std::sqrt(sum);
    };
    std::vector<std::size_t> active(n);
    for (std::size_t i = 0; i < n; ++i) active[i] = i;
    for (;;) {
        double best = std::numeric_limits<double>::infinity();
        std::size_t keep = 0, gone = 0;
        for (std::size_t p = 0; p < active.size(); ++p)
            for (std::size_t q = p + 1; q < active.size(); ++q)
                if (const double d = distance(active[p], active[q]); d < best) {
                    best = d;
                    keep = active[p];
                    gone = active[q];
                }
        if (best > threshold) break;
        for (std::size_t k = 0; k < centroid[keep].size(); ++k)
            centroid[keep][k] = (centroid[keep][k] * size[keep] + centroid[gone][k] * size[gone]) / (size[keep] + size[gone]);
        size[keep] += size[gone];
        for (int& o : owner)
            if (o == int(gone)) o = int(keep);
        active.erase(std::find(active.begin(), active.end(), gone));
    }
    std::map<int, int> number;
    std::vector<int> labels;
    for (int o : owner) labels.push_back(number.try_emplace(o, int(number.size())).first->second);
    return labels;
}

TEST(Clustering, MergesThePairsAFullSearchWouldMerge) {
    struct Blobs {
        const char* name;
        int vectors, dimensions, blobs;
        float spread;
        double threshold;
    };
    const Blobs cases[] = {
        {"four tight voices", 300, 16, 4, 0.15f, 0.70},
        {"six loose voices", 400, 32, 6, 0.4f, 0.90},
        {"one diffuse cloud", 200, 8, 1, 1.0f, 0.50},
        {"many small groups", 250, 16, 40, 0.1f, 0.45},
        // Few dimensions: merged centroids move far and change neighbours.
        {"crowded plane", 300, 3, 8, 0.5f, 0.30},
        // Enough vectors that the passes run on several threads.
        {"crowded space on threads", 1100, 4, 10, 0.5f, 0.30},
    };
    for (const Blobs& c : cases) {
        std::mt19937 rng(7);
        std::normal_distribution<float> normal(0.0f, 1.0f);
        std::vector<std::vector<float>> centres(std::size_t(c.blobs), std::vector<float>(std::size_t(c.dimensions)));
        for (auto& centre : centres)
            for (float& v : centre) v = normal(rng);
        std::vector<std::vector<float>> vectors;
        for (int i = 0; i < c.vectors; ++i) {
            std::vector<float> v = centres[std::size_t(rng() % std::uint32_t(c.blobs))];
            for (float& x : v) x += c.spread * normal(rng) * std::sqrt(float(c.dimensions)) / 4.0f;
            vectors.push_back(std::move(v));
        }
        const ClusteringOptions thresholdOnly{c.threshold, 1, 0.0, c.vectors};
        const auto labels = clusterEmbeddings(vectors, thresholdOnly);
        EXPECT_EQ(labels, mergeClosestPairEachTime(vectors, c.threshold)) << c.name;
        EXPECT_GT(*std::max_element(labels.begin(), labels.end()), 0) << c.name << ": more than one cluster";
        EXPECT_LT(*std::max_element(labels.begin(), labels.end()), c.vectors - 1) << c.name << ": something merged";
    }
}

} // namespace
} // namespace talvoro::diarization
