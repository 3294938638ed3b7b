#include "diarization/SpeakerClustering.h"

#include "diarization/Cancellation.h"

#include <limits>

namespace talvoro::diarization {

std::vector<int> joinNeighbours(const std::vector<SpeakerStats>& items, const std::vector<bool>& continuesPrevious,
                                const BicModel& model) {
    std::vector<int> run(items.size(), 0);
    if (items.empty()) return run;
    SpeakerStats current = items[0];
    double currentLogDet = current.cepstrum.logDeterminant(model.covarianceFloor);
    int index = 0;
    for (std::size_t i = 1; i < items.size(); ++i) {
        const double logDet = items[i].cepstrum.logDeterminant(model.covarianceFloor);
        if (continuesPrevious[i] && bicDistance(current, currentLogDet, items[i], logDet, model) < 0.0) {
            current.add(items[i]);
            currentLogDet = current.cepstrum.logDeterminant(model.covarianceFloor);
        } else {
            current = items[i];
            currentLogDet = logDet;
            ++index;
        }
        run[i] = index;
    }
    return run;
}

std::vector<int> clusterSpeakers(const std::vector<SpeakerStats>& items, const BicModel& model,
                                 int maxSpeakers, std::stop_token stop) {
    const std::size_t n = items.size();
    std::vector<int> owner(n);
    for (std::size_t i = 0; i < n; ++i) owner[i] = int(i);
    if (n <= 1) return std::vector<int>(n, 0);

    std::vector<SpeakerStats> clusters = items;
    std::vector<double> logDet(n);
    for (std::size_t i = 0; i < n; ++i) logDet[i] = clusters[i].cepstrum.logDeterminant(model.covarianceFloor);
    std::vector<bool> active(n, true);
    std::vector<float> distance(n * n, std::numeric_limits<float>::infinity());
    auto bic = [&](std::size_t a, std::size_t b) {
        return float(bicDistance(clusters[a], logDet[a], clusters[b], logDet[b], model));
    };
    for (std::size_t i = 0; i < n; ++i) {
        throwIfStopped(stop);
        for (std::size_t j = i + 1; j < n; ++j) distance[i * n + j] = distance[j * n + i] = bic(i, j);
    }
    std::vector<float> rowMin(n);
    std::vector<std::size_t> rowArg(n);
    auto refreshRow = [&](std::size_t i) {
        rowMin[i] = std::numeric_limits<float>::infinity();
        rowArg[i] = i;
        for (std::size_t j = 0; j < n; ++j)
            if (j != i && active[j] && distance[i * n + j] < rowMin[i]) {
                rowMin[i] = distance[i * n + j];
                rowArg[i] = j;
            }
    };
    for (std::size_t i = 0; i < n; ++i) refreshRow(i);

    std::size_t remaining = n;
    while (remaining > 1) {
        throwIfStopped(stop);
        std::size_t a = n;
        for (std::size_t i = 0; i < n; ++i)
            if (active[i] && (a == n || rowMin[i] < rowMin[a])) a = i;
        const std::size_t b = rowArg[a];
        if (rowMin[a] >= 0.0f && remaining <= std::size_t(maxSpeakers)) break;

        clusters[a].add(clusters[b]);
        logDet[a] = clusters[a].cepstrum.logDeterminant(model.covarianceFloor);
        active[b] = false;
        --remaining;
        for (std::size_t i = 0; i < n; ++i)
            if (owner[i] == int(b)) owner[i] = int(a);
        for (std::size_t k = 0; k < n; ++k) {
            if (!active[k] || k == a) continue;
            distance[a * n + k] = distance[k * n + a] = bic(a, k);
        }
        refreshRow(a);
        for (std::size_t k = 0; k < n; ++k) {
            if (!active[k] || k == a) continue;
            if (rowArg[k] == a || rowArg[k] == b) refreshRow(k);
            else if (distance[k * n + a] < rowMin[k]) { rowMin[k] = distance[k * n + a]; rowArg[k] = a; }
        }
    }

    // Renumber the surviving clusters 0..k-1 in order of first item.
    std::vector<int> number(n, -1);
    int next = 0;
    std::vector<int> result(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t o = std::size_t(owner[i]);
        if (number[o] < 0) number[o] = next++;
        result[i] = number[o];
    }
    return result;
}

} // namespace talvoro::diarization
