#pragma once
// Sufficient statistics of a full-covariance Gaussian (count, sums, sums of
// products) and of a one-dimensional Gaussian, and the Bayesian information
// criterion that asks whether two sets of frames came from one speaker.
#include <cstddef>
#include <vector>

namespace talvoro::diarization {

class GaussianStats {
public:
    GaussianStats() = default;
    explicit GaussianStats(int dimension);

    int dimension() const { return dimension_; }
    double count() const { return count_; }

    void add(const float* x);
    void add(const GaussianStats& other);

    // log |covariance| with `floor` added to the diagonal, so that short runs
    // of frames stay positive definite.
    double logDeterminant(const std::vector<double>& floor) const;

    // log |covariance| of this set joined with another, without forming it.
    double joinedLogDeterminant(const GaussianStats& other, const std::vector<double>& floor) const;

    // Per-dimension variance (for floors and the diagonal models).
    std::vector<double> variances() const;

private:
    static double choleskyLogDeterminant(std::vector<double>& matrix, int dimension);
    void covarianceInto(const GaussianStats* other, const std::vector<double>& floor,
                        std::vector<double>& matrix) const;

    int dimension_ = 0;
    double count_ = 0.0;
    std::vector<double> sum_;      // dimension
    std::vector<double> products_; // dimension x dimension, lower triangle used
};

struct PitchStats {
    double count = 0.0;
    double sum = 0.0;
    double squares = 0.0;

    void add(double value) { count += 1.0; sum += value; squares += value * value; }
    void add(const PitchStats& o) { count += o.count; sum += o.sum; squares += o.squares; }
    double mean() const { return count > 0.0 ? sum / count : 0.0; }
    double variance(double floor) const;
};

// Frames of a candidate speaker: their cepstra and, for voiced frames, pitch.
struct SpeakerStats {
    GaussianStats cepstrum;
    PitchStats pitch;
    void add(const SpeakerStats& o) { cepstrum.add(o.cepstrum); pitch.add(o.pitch); }
};

struct BicModel {
    std::vector<double> covarianceFloor; // added to each cepstral variance
    double pitchVarianceFloor = 0.0025;  // (log2 Hz)^2: a twentieth of an octave
    double penalty = 1.0;                // lambda
    double pitchWeight = 1.0;
    double minimumPitchFrames = 20.0;    // fewer voiced frames: pitch not compared
};

// Delta-BIC of modelling a and b by one speaker instead of two: below zero
// means the frames are better explained by a single speaker.
double bicDistance(const SpeakerStats& a, double aLogDet,
                   const SpeakerStats& b, double bLogDet, const BicModel& model);

} // namespace talvoro::diarization
