#pragma once
// A Gaussian mixture with diagonal covariances, trained by expectation-
// maximisation: the frame-level speaker model of the re-segmentation.
#include <cstddef>
#include <vector>

namespace talvoro::diarization {

class DiagonalGmm {
public:
    // Trains on `count` frames of `dimension` values each, laid out one after
    // another. Deterministic: the same frames give the same model.
    DiagonalGmm(const float* frames, std::size_t count, int dimension, int components, int iterations,
                const std::vector<double>& varianceFloor);

    int dimension() const { return dimension_; }
    double logLikelihood(const float* x) const;

private:
    void refreshConstants();
    // Log of component c's weighted density at x (the per-frame hot loop).
    float componentScore(const float* x, std::size_t c) const;

    int dimension_;
    int components_;
    std::vector<float> means_;      // components x dimension
    std::vector<float> precisions_; // components x dimension (1 / variance)
    std::vector<float> weights_;
    std::vector<float> constants_;  // log weight - 0.5 log det - d/2 log 2 pi
};

} // namespace talvoro::diarization
