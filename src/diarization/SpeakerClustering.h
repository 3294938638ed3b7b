#pragma once
// Agglomerative clustering of speaker embeddings, whichever network (or
// other measurement) made them: each vector is scaled to unit length, the
// two clusters whose centroids are closest (Euclidean) merge while that
// distance is at most the threshold, clusters smaller than the minimum size
// then join the large cluster of nearest direction, and at most maxSpeakers
// remain. The distances a merge changes are refreshed on the compute
// threads; memory is the vectors themselves and a few values per vector.
#include "compute/ThreadPool.h"

#include <cstddef>
#include <stop_token>
#include <vector>

namespace talvoro::diarization {

struct ClusteringOptions {
    double threshold = 0.70;
    int minClusterSize = 12;
    double minClusterFraction = 0.1;   // the minimum size is at most this share of the vectors (at least 1)
    int maxSpeakers = 8;
};

// A cluster for each vector, numbered 0, 1, ... in order of first appearance.
// Runs on `threads`.
std::vector<int> clusterEmbeddings(const std::vector<std::vector<float>>& embeddings, const ClusteringOptions& options,
                                   const compute::ThreadPool& threads = *compute::ThreadPool::shared());

// The same for vectors of `dimensions` values stored one after the other;
// `rows` becomes the clusters' working space, so no copy is made. Stops with
// Cancelled between merges when `stop` is requested.
std::vector<int> clusterRows(std::vector<float> rows, std::size_t dimensions, const ClusteringOptions& options,
                             std::stop_token stop = {},
                             const compute::ThreadPool& threads = *compute::ThreadPool::shared());

} // namespace talvoro::diarization
