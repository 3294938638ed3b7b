#include "diarization/SpeakerClustering.h"

#include "diarization/Cancellation.h"
#include "whisper/Kernels.h"
#include "whisper/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

namespace talvoro::diarization {
namespace {

struct Cluster {
    double squaredNorm = 0.0;
    int size = 0;
    bool active = true;
    int nearest = -1;
    double nearestDistance = std::numeric_limits<double>::infinity();   // squared
};

// The clusters; cluster i's centroid (the mean of its members' unit vectors)
// is row i of `rows`, written over as clusters merge.
struct Clusters {
    std::vector<float> rows;
    int dimensions = 0;
    std::vector<Cluster> state;
    std::vector<int> mergedInto;   // -1 while a cluster is its own

    const float* centroid(std::size_t i) const { return rows.data() + i * std::size_t(dimensions); }
    float* centroid(std::size_t i) { return rows.data() + i * std::size_t(dimensions); }
    std::size_t size() const { return state.size(); }

    // |a - b|^2 from the norms and one vectorised dot product.
    double squaredDistance(std::size_t a, std::size_t b) const {
        const double dot = whisper::dot(centroid(a), centroid(b), dimensions);
        return std::max(0.0, state[a].squaredNorm + state[b].squaredNorm - 2.0 * dot);
    }
    void updateNorm(std::size_t i) { state[i].squaredNorm = whisper::dot(centroid(i), centroid(i), dimensions); }
    int owner(std::size_t i) const {
        while (mergedInto[i] >= 0) i = std::size_t(mergedInto[i]);
        return int(i);
    }
};

double cosineDistance(const float* a, const float* b, int dimensions) {
    double dot = 0.0, na = 0.0, nb = 0.0;
    for (int i = 0; i < dimensions; ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    if (na <= 0.0 || nb <= 0.0) return 1.0;
    return 1.0 - dot / std::sqrt(na * nb);
}

// The nearest active cluster of `i` among [begin, end): (squared distance,
// index), the lowest index on ties.
std::pair<double, int> nearestIn(const Clusters& c, std::size_t i, std::size_t begin, std::size_t end) {
    std::pair<double, int> best{std::numeric_limits<double>::infinity(), -1};
    for (std::size_t j = begin; j < end; ++j) {
        if (j == i || !c.state[j].active) continue;
        const double d = c.squaredDistance(i, j);
        if (d < best.first) best = {d, int(j)};
    }
    return best;
}

void findNearest(Clusters& c, std::size_t i) {
    const auto [distance, index] = nearestIn(c, i, 0, c.size());
    c.state[i].nearest = index;
    c.state[i].nearestDistance = distance;
}

void mergeInto(Clusters& c, std::size_t keep, std::size_t gone) {
    Cluster& a = c.state[keep];
    Cluster& b = c.state[gone];
    const double total = a.size + b.size;
    float* x = c.centroid(keep);
    const float* y = c.centroid(gone);
    for (int d = 0; d < c.dimensions; ++d) x[d] = float((double(x[d]) * a.size + double(y[d]) * b.size) / total);
    c.updateNorm(keep);
    a.size += b.size;
    b.active = false;
    c.mergedInto[gone] = int(keep);
}

// Merges the closest pair while `goOn(distance)` holds. Nearest neighbours
// are cached and only refreshed where a merge can have changed them; each
// cluster's refresh is its own, so the threads share them out and the
// outcome is the same as one thread's.
template <typename GoOn>
void agglomerate(Clusters& c, GoOn goOn, const std::stop_token& stop) {
    const int n = int(c.size());
    whisper::parallelFor(n, [&](int begin, int end) {
        for (int i = begin; i < end && !stop.stop_requested(); ++i)
            if (c.state[std::size_t(i)].active) findNearest(c, std::size_t(i));
    });
    for (;;) {
        throwIfStopped(stop);
        std::size_t best = c.size();
        for (std::size_t i = 0; i < c.size(); ++i)
            if (c.state[i].active && c.state[i].nearest >= 0
                && (best == c.size() || c.state[i].nearestDistance < c.state[best].nearestDistance))
                best = i;
        if (best == c.size() || !goOn(std::sqrt(c.state[best].nearestDistance))) return;
        const std::size_t other = std::size_t(c.state[best].nearest);
        const std::size_t keep = std::min(best, other), gone = std::max(best, other);
        mergeInto(c, keep, gone);
        // The merged cluster's nearest is the least of the ranges' nearest.
        std::pair<double, int> keepNearest{std::numeric_limits<double>::infinity(), -1};
        std::mutex keepMutex;
        whisper::parallelFor(n, [&](int begin, int end) {
            const auto local = nearestIn(c, keep, std::size_t(begin), std::size_t(end));
            for (int k = begin; k < end; ++k) {
                Cluster& other = c.state[std::size_t(k)];
                if (std::size_t(k) == keep || !other.active) continue;
                if (other.nearest == int(keep) || other.nearest == int(gone)) {
                    findNearest(c, std::size_t(k));
                } else {
                    const double d = c.squaredDistance(std::size_t(k), keep);
                    if (d < other.nearestDistance) {
                        other.nearestDistance = d;
                        other.nearest = int(keep);
                    }
                }
            }
            std::lock_guard lock(keepMutex);
            if (local.second >= 0 && (keepNearest.second < 0 || local < keepNearest)) keepNearest = local;
        });
        c.state[keep].nearestDistance = keepNearest.first;
        c.state[keep].nearest = keepNearest.second;
    }
}

} // namespace

std::vector<int> clusterEmbeddings(const std::vector<std::vector<float>>& embeddings, const ClusteringOptions& options) {
    const std::size_t dimensions = embeddings.empty() ? 0 : embeddings.front().size();
    std::vector<float> rows;
    rows.reserve(embeddings.size() * dimensions);
    for (const auto& e : embeddings) rows.insert(rows.end(), e.begin(), e.end());
    return clusterRows(std::move(rows), dimensions, options);
}

std::vector<int> clusterRows(std::vector<float> rows, std::size_t dimensions, const ClusteringOptions& options,
                             std::stop_token stop) {
    const std::size_t n = dimensions == 0 ? 0 : rows.size() / dimensions;
    if (n == 0) return {};
    Clusters c{std::move(rows), int(dimensions), std::vector<Cluster>(n), std::vector<int>(n, -1)};
    for (std::size_t i = 0; i < n; ++i) {
        float* e = c.centroid(i);
        double norm = 0.0;
        for (std::size_t d = 0; d < dimensions; ++d) norm += double(e[d]) * e[d];
        norm = std::sqrt(norm);
        for (std::size_t d = 0; d < dimensions; ++d) e[d] = norm > 0.0 ? float(e[d] / norm) : 0.0f;
        c.updateNorm(i);
        c.state[i].size = 1;
    }
    agglomerate(c, [&](double distance) { return distance <= options.threshold; }, stop);

    // Small clusters are fragments (overlap, noise, a cough): each joins the
    // large cluster of nearest direction. Without any large one, all is one voice.
    const int minSize = std::min(options.minClusterSize,
                                 std::max(1, int(std::lround(options.minClusterFraction * double(n)))));
    std::vector<std::size_t> large;
    for (std::size_t i = 0; i < n; ++i)
        if (c.state[i].active && c.state[i].size >= minSize) large.push_back(i);
    if (large.empty()) return std::vector<int>(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (!c.state[i].active || c.state[i].size >= minSize) continue;
        std::size_t target = large.front();
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t l : large) {
            const double d = cosineDistance(c.centroid(i), c.centroid(l), c.dimensions);
            if (d < best) {
                best = d;
                target = l;
            }
        }
        c.state[i].active = false;
        c.mergedInto[i] = int(target);
    }
    // Too many voices: the closest ones merge on.
    int remaining = int(large.size());
    agglomerate(c, [&](double) { return remaining-- > options.maxSpeakers; }, stop);

    std::map<int, int> number;
    std::vector<int> labels(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto [at, added] = number.try_emplace(c.owner(i), int(number.size()));
        labels[i] = at->second;
    }
    return labels;
}

} // namespace talvoro::diarization
