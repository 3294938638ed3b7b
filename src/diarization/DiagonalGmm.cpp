/*
 * Fits a diagonal-covariance Gaussian mixture to a block of frames and scores single frames
 * against it. The constructor chooses the component count, seeds the means from evenly spaced
 * frames and every variance from the global variance, then runs the requested number of EM passes.
 * refreshConstants must follow every change to the weights, means or precisions, because
 * componentScore and logLikelihood read the cached per-component constant.
 */
#include "diarization/DiagonalGmm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace talvoro::diarization {

DiagonalGmm::DiagonalGmm(const float* frames, std::size_t count, int dimension, int components,
                         int iterations, const std::vector<double>& varianceFloor)
    : dimension_(dimension) {
    const std::size_t d = std::size_t(dimension);
    // At least 20 frames per component, and at most 64 components.
    components_ = int(std::max<std::size_t>(1, std::min<std::size_t>({std::size_t(components), count / 20, 64})));
    const std::size_t k = std::size_t(components_);
    means_.assign(k * d, 0.0f);
    precisions_.assign(k * d, 1.0f);
    weights_.assign(k, 1.0f / float(k));

    // Global mean and variance: the start of every component's variance.
    std::vector<double> mean(d, 0.0), variance(d, 0.0);
    for (std::size_t t = 0; t < count; ++t)
        for (std::size_t i = 0; i < d; ++i) mean[i] += frames[t * d + i];
    // With no frames the mean stays zero and every variance becomes the floor; varianceFloor needs
    // one entry per dimension.
    for (std::size_t i = 0; i < d; ++i) mean[i] /= double(std::max<std::size_t>(count, 1));
    for (std::size_t t = 0; t < count; ++t)
        for (std::size_t i = 0; i < d; ++i) {
            const double v = frames[t * d + i] - mean[i];
            variance[i] += v * v;
        }
    for (std::size_t i = 0; i < d; ++i)
        variance[i] = std::max(variance[i] / double(std::max<std::size_t>(count, 1)), varianceFloor[i]);

    // Means start at frames spread evenly over the training data.
    for (std::size_t c = 0; c < k; ++c) {
        // The seed frame t is the middle of the c-th of k equal slices: 100 frames and 4
        // components give frames 12, 37, 62 and 87.
        const std::size_t t = count == 0 ? 0 : (c * count) / k + count / (2 * k);
        for (std::size_t i = 0; i < d; ++i) {
            means_[c * d + i] = count == 0 ? float(mean[i]) : frames[std::min(t, count - 1) * d + i];
            precisions_[c * d + i] = float(1.0 / variance[i]);
        }
    }
    refreshConstants();

    std::vector<float> responsibility(k);
    std::vector<double> n(k), sx(k * d), sxx(k * d);
    for (int iteration = 0; iteration < iterations && count > 0; ++iteration) {
        std::fill(n.begin(), n.end(), 0.0);
        std::fill(sx.begin(), sx.end(), 0.0);
        std::fill(sxx.begin(), sxx.end(), 0.0);
        for (std::size_t t = 0; t < count; ++t) {
            const float* x = frames + t * d;
            float best = -std::numeric_limits<float>::infinity();
            for (std::size_t c = 0; c < k; ++c) {
                const float s = componentScore(x, c);
                responsibility[c] = s;
                best = std::max(best, s);
            }
            float total = 0.0f;
            // This is the E-step in log space. Subtracting the best score before exp keeps the
            // largest term at 1, so total is at least 1 and cannot underflow to zero.
            for (std::size_t c = 0; c < k; ++c) total += (responsibility[c] = std::exp(responsibility[c] - best));
            for (std::size_t c = 0; c < k; ++c) {
                const double r = responsibility[c] / total;
                // Responsibilities under 1e-4 are left out of the sums.
                if (r < 1e-4) continue;
                n[c] += r;
                for (std::size_t i = 0; i < d; ++i) {
                    sx[c * d + i] += r * x[i];
                    sxx[c * d + i] += r * double(x[i]) * x[i];
                }
            }
        }
        for (std::size_t c = 0; c < k; ++c) {
            if (n[c] < 1.0) continue; // an empty component keeps its last values
            // Weights are divided by the frame count and not renormalised. Because empty
            // components and dropped small responsibilities are skipped, the weights may not sum
            // to one; refreshConstants corrects this by dividing by their sum.
            weights_[c] = float(n[c] / double(count));
            for (std::size_t i = 0; i < d; ++i) {
                const double m = sx[c * d + i] / n[c];
                // The variance is E[x²] − m², floored per dimension so that a component fitted to
                // nearly identical frames keeps a finite precision.
                const double v = std::max(sxx[c * d + i] / n[c] - m * m, varianceFloor[i]);
                means_[c * d + i] = float(m);
                precisions_[c * d + i] = float(1.0 / v);
            }
        }
        refreshConstants();
    }
}

void DiagonalGmm::refreshConstants() {
    const std::size_t d = std::size_t(dimension_);
    constants_.resize(std::size_t(components_));
    double weightSum = 0.0;
    for (float w : weights_) weightSum += w;
    for (std::size_t c = 0; c < constants_.size(); ++c) {
        double logDetPrecision = 0.0;
        for (std::size_t i = 0; i < d; ++i) logDetPrecision += std::log(double(precisions_[c * d + i]));
        // Adds the log of the normalised weight, floored at 1e-10 so that a zero weight stays
        // finite, to half the log-determinant of the precision, minus the Gaussian normalisation.
        // componentScore then adds only the quadratic term.
        constants_[c] = float(std::log(std::max(1e-10, weights_[c] / weightSum)) + 0.5 * logDetPrecision -
                              0.5 * double(d) * std::log(2.0 * std::numbers::pi));
    }
}

float DiagonalGmm::componentScore(const float* x, std::size_t c) const {
    const std::size_t d = std::size_t(dimension_);
    float s = constants_[c];
    const float* m = means_.data() + c * d;
    const float* p = precisions_.data() + c * d;
    for (std::size_t i = 0; i < d; ++i) {
        const float v = x[i] - m[i];
        s -= 0.5f * v * v * p[i];
    }
    return s;
}

// Computes the log of the mixture density by log-sum-exp over the components: the best score plus
// the log of the sum of exp(score − best).
double DiagonalGmm::logLikelihood(const float* x) const {
    float best = -std::numeric_limits<float>::infinity();
    float scores[64];
    const std::size_t k = std::size_t(components_);
    for (std::size_t c = 0; c < k; ++c) {
        const float s = componentScore(x, c);
        scores[c % 64] = s;
        best = std::max(best, s);
    }
    double total = 0.0;
    for (std::size_t c = 0; c < k; ++c) total += std::exp(double(scores[c % 64] - best));
    return double(best) + std::log(total);
}

} // namespace talvoro::diarization
