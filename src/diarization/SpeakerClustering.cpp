#include "diarization/SpeakerClustering.h"

#include "core/Cancelled.h"
#include "compute/Gemm.h"
#include "compute/Kernels.h"
#include "compute/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

namespace talvoro::diarization {
namespace {

// The nearest cluster found by a search: its squared distance and index,
// and the least squared distance to any other (the second nearest).
struct Nearest {
    double distance = std::numeric_limits<double>::infinity();
    int index = -1;
    double second = std::numeric_limits<double>::infinity();

    void consider(double d, int j) {
        if (d < distance) {
            second = distance;
            distance = d;
            index = j;
        } else if (d < second) {
            second = d;
        }
    }
    // The lowest index wins a tie, whichever range it came from.
    void join(const Nearest& other) {
        if (other.index < 0) return;
        if (index < 0 || std::pair(other.distance, other.index) < std::pair(distance, index)) {
            second = std::min(distance, other.second);
            distance = other.distance;
            index = other.index;
        } else {
            second = std::min(second, other.distance);
        }
    }
};

struct Cluster {
    double squaredNorm = 0.0;
    int size = 0;
    bool active = true;
    int nearest = -1;
    double nearestDistance = std::numeric_limits<double>::infinity();   // squared
    // No other active cluster is nearer than this (squared).
    double otherDistance = std::numeric_limits<double>::infinity();
    // The nearest is no longer known: nearestDistance is then only a lower
    // bound of the distance to every cluster, and the nearest is searched
    // again once that bound could be the least of all.
    bool stale = false;
};

// The clusters; cluster i's centroid (the mean of its members' unit vectors)
// is row i of `rows`, written over as clusters merge.
struct Clusters {
    std::vector<float> rows;
    int dimensions = 0;
    std::vector<Cluster> state;
    std::vector<int> mergedInto;   // -1 while a cluster is its own
    // The active clusters in ascending order, so that a pass reads only
    // their rows and ties still go to the lowest index.
    std::vector<std::size_t> live;
    // The threads the passes over all clusters run on.
    const compute::ThreadPool& threads;

    const float* centroid(std::size_t i) const { return rows.data() + i * std::size_t(dimensions); }
    float* centroid(std::size_t i) { return rows.data() + i * std::size_t(dimensions); }
    std::size_t size() const { return state.size(); }

    // |a - b|^2 from the norms and one vectorised dot product.
    double squaredDistance(std::size_t a, std::size_t b) const {
        const double dot = compute::dot(centroid(a), centroid(b), dimensions);
        return std::max(0.0, state[a].squaredNorm + state[b].squaredNorm - 2.0 * dot);
    }
    void updateNorm(std::size_t i) { state[i].squaredNorm = compute::dot(centroid(i), centroid(i), dimensions); }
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

// The nearest active cluster of `i` among live[begin, end), the lowest
// index on ties.
Nearest nearestIn(const Clusters& c, std::size_t i, std::size_t begin, std::size_t end) {
    Nearest best;
    for (std::size_t p = begin; p < end; ++p) {
        const std::size_t j = c.live[p];
        if (j != i) best.consider(c.squaredDistance(i, j), int(j));
    }
    return best;
}

// Threads for one pass over the active clusters: waking a thread costs more
// than it saves on a small pass, so each takes at least a few hundred rows.
int passThreads(const Clusters& c) {
    constexpr std::size_t rowsPerThread = 256;
    return int(std::clamp<std::size_t>(c.live.size() / rowsPerThread, 1, std::size_t(c.threads.threads())));
}

// nearestIn over all active clusters, shared out among the threads.
Nearest nearestOnThreads(const Clusters& c, std::size_t i) {
    Nearest best;
    std::mutex bestMutex;
    c.threads.parallelFor(int(c.live.size()), [&](int begin, int end) {
        const auto local = nearestIn(c, i, std::size_t(begin), std::size_t(end));
        std::lock_guard lock(bestMutex);
        best.join(local);
    }, passThreads(c));
    return best;
}

void setNearest(Cluster& cluster, const Nearest& nearest) {
    cluster.nearestDistance = nearest.distance;
    cluster.nearest = nearest.index;
    cluster.otherDistance = nearest.second;
    cluster.stale = false;
}

// What a merge into `keep` (of `gone`) tells cluster k, `d` being its new
// squared distance to `keep`. Every other distance of k is unchanged, so the
// nearest stays known where the bounds allow, without a search.
void learnMerge(Cluster& k, std::size_t keep, std::size_t gone, double d) {
    const bool lostNearest = k.nearest == int(keep) || k.nearest == int(gone);
    if (k.stale) {
        if (d < k.nearestDistance) setNearest(k, {d, int(keep), k.nearestDistance});
    } else if (lostNearest) {
        if (d < k.otherDistance) {
            k.nearestDistance = d;
            k.nearest = int(keep);
        } else {
            k.nearestDistance = k.otherDistance;
            k.stale = true;
        }
    } else if (d < k.nearestDistance) {
        setNearest(k, {d, int(keep), k.nearestDistance});
    } else {
        k.otherDistance = std::min(k.otherDistance, d);
    }
}

// Every active cluster's nearest. The dot products of each pair of tiles
// are one matrix product of their rows (gathered, so the tile stays in the
// cache); each thread keeps its own findings for every cluster and they are
// joined at the end, which gives the same result in any order.
void findAllNearest(Clusters& c, const std::stop_token& stop) {
    constexpr std::size_t tile = 128;
    const std::size_t live = c.live.size(), tiles = (live + tile - 1) / tile, d = std::size_t(c.dimensions);
    std::vector<std::pair<std::size_t, std::size_t>> pairs;   // (row tile, column tile), column >= row
    for (std::size_t a = 0; a < tiles; ++a)
        for (std::size_t b = a; b < tiles; ++b) pairs.emplace_back(a, b);
    std::vector<Nearest> found(live);
    std::mutex foundMutex;
    c.threads.parallelFor(int(pairs.size()), [&](int begin, int end) {
        std::vector<Nearest> local(live);
        std::vector<float> rowsA(tile * d), rowsB(tile * d), dots(tile * tile);
        const auto gather = [&](std::size_t t, std::vector<float>& into) {
            const std::size_t from = t * tile, count = std::min(live, from + tile) - from;
            for (std::size_t p = 0; p < count; ++p)
                std::copy_n(c.centroid(c.live[from + p]), d, into.begin() + std::ptrdiff_t(p * d));
            return count;
        };
        for (int t = begin; t < end && !stop.stop_requested(); ++t) {
            const auto [a, b] = pairs[std::size_t(t)];
            const std::size_t rows = gather(a, rowsA), columns = a == b ? rows : gather(b, rowsB);
            compute::gemmOnThreadTransposedB(int(rows), int(columns), int(d), 1.0f, rowsA.data(), int(d),
                                             a == b ? rowsA.data() : rowsB.data(), int(d), 0.0f, dots.data(), int(tile));
            for (std::size_t p = 0; p < rows; ++p)
                for (std::size_t q = a == b ? p + 1 : 0; q < columns; ++q) {
                    const std::size_t i = c.live[a * tile + p], j = c.live[b * tile + q];
                    const double dist = std::max(0.0, c.state[i].squaredNorm + c.state[j].squaredNorm
                                                          - 2.0 * double(dots[p * tile + q]));
                    local[a * tile + p].consider(dist, int(j));
                    local[b * tile + q].consider(dist, int(i));
                }
        }
        std::lock_guard lock(foundMutex);
        for (std::size_t p = 0; p < live; ++p) found[p].join(local[p]);
    });
    for (std::size_t p = 0; p < live; ++p) setNearest(c.state[c.live[p]], found[p]);
}

// The cluster of least (bound on its) nearest distance among those seen,
// the lowest index on ties; none while no cluster has a nearest.
struct Least {
    double distance = std::numeric_limits<double>::infinity();
    int index = -1;

    void consider(const Cluster& cluster, std::size_t i) {
        if (cluster.nearest >= 0 && (index < 0 || std::pair(cluster.nearestDistance, int(i)) < std::pair(distance, index))) {
            distance = cluster.nearestDistance;
            index = int(i);
        }
    }
    void join(const Least& other) {
        if (other.index >= 0 && (index < 0 || std::pair(other.distance, other.index) < std::pair(distance, index))) *this = other;
    }
};

// The active cluster of least (bound on its) nearest distance, the lowest
// index on ties; c.size() when no two clusters are left.
std::size_t leastNearest(const Clusters& c) {
    Least least;
    for (const std::size_t i : c.live) least.consider(c.state[i], i);
    return least.index < 0 ? c.size() : std::size_t(least.index);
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
    c.live.erase(std::lower_bound(c.live.begin(), c.live.end(), gone));
}

// Merges the closest pair while `goOn(distance)` holds. Each cluster keeps
// its nearest and a bound on all the others, brought up to date by every
// merge (learnMerge); a nearest lost is searched for again only once its
// bound is the least of all. The pair chosen is the one a search of every
// pair would choose, and each cluster's update is its own, so the threads
// share them out and the outcome is the same as one thread's.
template <typename GoOn>
void agglomerate(Clusters& c, GoOn goOn, const std::stop_token& stop) {
    c.live.clear();
    for (std::size_t i = 0; i < c.size(); ++i)
        if (c.state[i].active) c.live.push_back(i);
    findAllNearest(c, stop);
    std::size_t best = leastNearest(c);
    for (;;) {
        throwIfStopped(stop, Cancelled::Work::speakerDetection);
        while (best != c.size() && c.state[best].stale) {
            setNearest(c.state[best], nearestOnThreads(c, best));
            best = leastNearest(c);
        }
        if (best == c.size() || !goOn(std::sqrt(c.state[best].nearestDistance))) return;
        const std::size_t other = std::size_t(c.state[best].nearest);
        const std::size_t keep = std::min(best, other), gone = std::max(best, other);
        mergeInto(c, keep, gone);
        // One pass brings every cluster up to date and finds the next pair.
        Nearest keepNearest;
        Least least;
        std::mutex joinMutex;
        c.threads.parallelFor(int(c.live.size()), [&](int begin, int end) {
            Nearest localKeep;
            Least localLeast;
            for (int p = begin; p < end; ++p) {
                const std::size_t k = c.live[std::size_t(p)];
                if (k == keep) continue;
                const double d = c.squaredDistance(k, keep);
                localKeep.consider(d, int(k));
                learnMerge(c.state[k], keep, gone, d);
                localLeast.consider(c.state[k], k);
            }
            std::lock_guard lock(joinMutex);
            keepNearest.join(localKeep);
            least.join(localLeast);
        }, passThreads(c));
        setNearest(c.state[keep], keepNearest);
        least.consider(c.state[keep], keep);
        best = least.index < 0 ? c.size() : std::size_t(least.index);
    }
}

} // namespace

std::vector<int> clusterEmbeddings(const std::vector<std::vector<float>>& embeddings, const ClusteringOptions& options,
                                   const compute::ThreadPool& threads) {
    const std::size_t dimensions = embeddings.empty() ? 0 : embeddings.front().size();
    std::vector<float> rows;
    rows.reserve(embeddings.size() * dimensions);
    for (const auto& e : embeddings) rows.insert(rows.end(), e.begin(), e.end());
    return clusterRows(std::move(rows), dimensions, options, {}, threads);
}

std::vector<int> clusterRows(std::vector<float> rows, std::size_t dimensions, const ClusteringOptions& options,
                             std::stop_token stop, const compute::ThreadPool& threads) {
    const std::size_t n = dimensions == 0 ? 0 : rows.size() / dimensions;
    if (n == 0) return {};
    Clusters c{std::move(rows), int(dimensions), std::vector<Cluster>(n), std::vector<int>(n, -1), {}, threads};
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
