/*
 * Keeps a set of frames as a count, sums and lower-triangle sums of products, so sets merge by
 * addition. The covariance and its log determinant are formed only on demand, even for the union
 * of two sets without merging them. bicDistance combines these determinants and the pitch
 * variances into one delta-BIC.
 */
#include "diarization/GaussianStats.h"

#include <algorithm>
#include <cmath>

namespace talvoro::diarization {

GaussianStats::GaussianStats(int dimension)
    : dimension_(dimension),
      sum_(std::size_t(dimension), 0.0),
      products_(std::size_t(dimension * dimension), 0.0) {}

void GaussianStats::add(const float* x) {
    const int d = dimension_;
    count_ += 1.0;
    for (int i = 0; i < d; ++i) {
        const double xi = x[i];
        sum_[std::size_t(i)] += xi;
        double* row = products_.data() + std::size_t(i * d);
        // Only j <= i is filled; the upper triangle is never written or read.
        for (int j = 0; j <= i; ++j) row[j] += xi * x[j];
    }
}

void GaussianStats::add(const GaussianStats& other) {
    if (other.count_ == 0.0) return;
    // A default-built, zero-dimensional set becomes a copy of the first non-empty set added to it.
    if (dimension_ == 0) { *this = other; return; }
    count_ += other.count_;
    for (std::size_t i = 0; i < sum_.size(); ++i) sum_[i] += other.sum_[i];
    for (std::size_t i = 0; i < products_.size(); ++i) products_[i] += other.products_[i];
}

void GaussianStats::covarianceInto(const GaussianStats* other, const std::vector<double>& floor,
                                   std::vector<double>& m) const {
    const int d = dimension_;
    const double n = count_ + (other ? other->count_ : 0.0);
    m.resize(std::size_t(d * d));
    for (int i = 0; i < d; ++i) {
        const double si = sum_[std::size_t(i)] + (other ? other->sum_[std::size_t(i)] : 0.0);
        for (int j = 0; j <= i; ++j) {
            const std::size_t k = std::size_t(i * d + j);
            const double sj = sum_[std::size_t(j)] + (other ? other->sum_[std::size_t(j)] : 0.0);
            const double p = products_[k] + (other ? other->products_[k] : 0.0);
            // This is the covariance divided by n, not n-1. For example, values 1 and 3 give 10/2
            // - 2*2 = 1.
            m[k] = p / n - (si / n) * (sj / n);
        }
        // The floor is added after the row is complete, so only the diagonal gets it.
        m[std::size_t(i * d + i)] += floor[std::size_t(i)];
    }
}

// This is an in-place Cholesky factorisation of the lower triangle, with log|A| = 2 * sum log
// L_jj. For example, diag(4, 9) gives L = 2 and 3, and log 36.
double GaussianStats::choleskyLogDeterminant(std::vector<double>& a, int d) {
    double logDet = 0.0;
    for (int j = 0; j < d; ++j) {
        double diagonal = a[std::size_t(j * d + j)];
        for (int k = 0; k < j; ++k) diagonal -= a[std::size_t(j * d + k)] * a[std::size_t(j * d + k)];
        // Clamping keeps the square root defined when rounding leaves a pivot at or below zero;
        // each clamped pivot adds log 1e-12, about -27.6.
        diagonal = std::max(diagonal, 1e-12);
        const double l = std::sqrt(diagonal);
        a[std::size_t(j * d + j)] = l;
        logDet += 2.0 * std::log(l);
        for (int i = j + 1; i < d; ++i) {
            double v = a[std::size_t(i * d + j)];
            for (int k = 0; k < j; ++k) v -= a[std::size_t(i * d + k)] * a[std::size_t(j * d + k)];
            a[std::size_t(i * d + j)] = v / l;
        }
    }
    return logDet;
}

double GaussianStats::logDeterminant(const std::vector<double>& floor) const {
    // Without a full frame the determinant is taken as 1, so its log is 0.
    if (count_ < 1.0) return 0.0;
    // Per-thread scratch avoids an allocation per call and keeps concurrent callers apart; every
    // call fully rewrites the lower triangle it reads.
    thread_local std::vector<double> m;
    covarianceInto(nullptr, floor, m);
    return choleskyLogDeterminant(m, dimension_);
}

double GaussianStats::joinedLogDeterminant(const GaussianStats& other, const std::vector<double>& floor) const {
    thread_local std::vector<double> m;
    covarianceInto(&other, floor, m);
    return choleskyLogDeterminant(m, dimension_);
}

std::vector<double> GaussianStats::variances() const {
    std::vector<double> v(std::size_t(dimension_), 0.0);
    if (count_ < 1.0) return v;
    for (int i = 0; i < dimension_; ++i) {
        const double mean = sum_[std::size_t(i)] / count_;
        // Clamping at zero guards against rounding making E[x^2] - mean^2 slightly negative.
        v[std::size_t(i)] = std::max(0.0, products_[std::size_t(i * dimension_ + i)] / count_ - mean * mean);
    }
    return v;
}

double PitchStats::variance(double floor) const {
    // Fewer than two values give no variance estimate, so the floor is used.
    if (count < 2.0) return floor;
    const double m = sum / count;
    return std::max(floor, squares / count - m * m);
}

double bicDistance(const SpeakerStats& a, double aLogDet, const SpeakerStats& b, double bLogDet,
                   const BicModel& model) {
    const double na = a.cepstrum.count(), nb = b.cepstrum.count(), n = na + nb;
    const double d = a.cepstrum.dimension();
    const double joined = a.cepstrum.joinedLogDeterminant(b.cepstrum, model.covarianceFloor);
    double delta = 0.5 * (n * joined - na * aLogDet - nb * bLogDet) -
                   model.penalty * 0.5 * (d + 0.5 * d * (d + 1.0)) * std::log(n);
    // Pitch is compared only when both sides have enough voiced frames (20 by default); otherwise
    // the cepstral delta stands alone.
    if (a.pitch.count >= model.minimumPitchFrames && b.pitch.count >= model.minimumPitchFrames) {
        PitchStats both = a.pitch;
        both.add(b.pitch);
        const double f = model.pitchVarianceFloor;
        // A one-dimensional Gaussian has two parameters, so its penalty is lambda * log n with no
        // factor 0.5.
        const double pitchDelta = 0.5 * (both.count * std::log(both.variance(f)) -
                                         a.pitch.count * std::log(a.pitch.variance(f)) -
                                         b.pitch.count * std::log(b.pitch.variance(f))) -
                                  model.penalty * std::log(both.count);
        delta += model.pitchWeight * pitchDelta;
    }
    return delta;
}

} // namespace talvoro::diarization
