#include "diarization/SpeakerClustering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace talvoro::diarization {
namespace {

struct Cluster {
    std::vector<double> centroid;   // mean of the members' unit vectors
    int size = 0;
    bool active = true;
    int nearest = -1;
    double nearestDistance = std::numeric_limits<double>::infinity();   // squared
};

double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = a[i] - b[i];
        sum += d * d;
    }
    return sum;
}

double cosineDistance(const std::vector<double>& a, const std::vector<double>& b) {
    double dot = 0.0, na = 0.0, nb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    if (na <= 0.0 || nb <= 0.0) return 1.0;
    return 1.0 - dot / std::sqrt(na * nb);
}

void findNearest(std::vector<Cluster>& clusters, std::size_t i) {
    Cluster& c = clusters[i];
    c.nearest = -1;
    c.nearestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < clusters.size(); ++j) {
        if (j == i || !clusters[j].active) continue;
        const double d = squaredDistance(c.centroid, clusters[j].centroid);
        if (d < c.nearestDistance) {
            c.nearestDistance = d;
            c.nearest = int(j);
        }
    }
}

void mergeInto(std::vector<Cluster>& clusters, std::vector<int>& owner, std::size_t keep, std::size_t gone) {
    Cluster& a = clusters[keep];
    Cluster& b = clusters[gone];
    const double total = a.size + b.size;
    for (std::size_t d = 0; d < a.centroid.size(); ++d)
        a.centroid[d] = (a.centroid[d] * a.size + b.centroid[d] * b.size) / total;
    a.size += b.size;
    b.active = false;
    for (int& o : owner)
        if (o == int(gone)) o = int(keep);
}

// Merges the closest pair while `goOn(distance)` holds; nearest neighbours
// are cached and only refreshed where a merge can have changed them.
template <typename GoOn>
void agglomerate(std::vector<Cluster>& clusters, std::vector<int>& owner, GoOn goOn) {
    for (std::size_t i = 0; i < clusters.size(); ++i)
        if (clusters[i].active) findNearest(clusters, i);
    for (;;) {
        std::size_t best = clusters.size();
        for (std::size_t i = 0; i < clusters.size(); ++i)
            if (clusters[i].active && clusters[i].nearest >= 0
                && (best == clusters.size() || clusters[i].nearestDistance < clusters[best].nearestDistance))
                best = i;
        if (best == clusters.size() || !goOn(std::sqrt(clusters[best].nearestDistance))) return;
        const std::size_t other = std::size_t(clusters[best].nearest);
        const std::size_t keep = std::min(best, other), gone = std::max(best, other);
        mergeInto(clusters, owner, keep, gone);
        findNearest(clusters, keep);
        for (std::size_t k = 0; k < clusters.size(); ++k) {
            if (k == keep || !clusters[k].active) continue;
            if (clusters[k].nearest == int(keep) || clusters[k].nearest == int(gone)) {
                findNearest(clusters, k);
            } else {
                const double d = squaredDistance(clusters[k].centroid, clusters[keep].centroid);
                if (d < clusters[k].nearestDistance) {
                    clusters[k].nearestDistance = d;
                    clusters[k].nearest = int(keep);
                }
            }
        }
    }
}

} // namespace

std::vector<int> clusterEmbeddings(const std::vector<std::vector<float>>& embeddings, const ClusteringOptions& options) {
    const std::size_t n = embeddings.size();
    if (n == 0) return {};
    std::vector<Cluster> clusters(n);
    std::vector<int> owner(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& e = embeddings[i];
        double norm = 0.0;
        for (float v : e) norm += double(v) * v;
        norm = std::sqrt(norm);
        clusters[i].centroid.resize(e.size());
        for (std::size_t d = 0; d < e.size(); ++d) clusters[i].centroid[d] = norm > 0.0 ? e[d] / norm : 0.0;
        clusters[i].size = 1;
        owner[i] = int(i);
    }
    agglomerate(clusters, owner, [&](double distance) { return distance <= options.threshold; });

    // Small clusters are fragments (overlap, noise, a cough): each joins the
    // large cluster of nearest direction. Without any large one, all is one voice.
    const int minSize = std::min(options.minClusterSize,
                                 std::max(1, int(std::lround(options.minClusterFraction * double(n)))));
    std::vector<std::size_t> large;
    for (std::size_t i = 0; i < n; ++i)
        if (clusters[i].active && clusters[i].size >= minSize) large.push_back(i);
    if (large.empty()) return std::vector<int>(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (!clusters[i].active || clusters[i].size >= minSize) continue;
        std::size_t target = large.front();
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t l : large) {
            const double d = cosineDistance(clusters[i].centroid, clusters[l].centroid);
            if (d < best) {
                best = d;
                target = l;
            }
        }
        clusters[i].active = false;
        for (int& o : owner)
            if (o == int(i)) o = int(target);
    }
    // Too many voices: the closest ones merge on.
    int remaining = int(large.size());
    agglomerate(clusters, owner, [&](double) { return remaining-- > options.maxSpeakers; });

    std::map<int, int> number;
    std::vector<int> labels(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto [at, added] = number.try_emplace(owner[i], int(number.size()));
        labels[i] = at->second;
    }
    return labels;
}

} // namespace talvoro::diarization
