/*
 * Precomputes the tables for cepstral features: a Hamming analysis window, triangular mel filters
 * over FFT bins, and a cosine-transform matrix from mel bands to cepstra. shared() returns one
 * process-wide instance, built on its first call and never rebuilt.
 */
#include "diarization/CepstralTables.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvoro::diarization {
namespace {

double hzToMel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double melToHz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

} // namespace

CepstralTables::CepstralTables(const DiarizationSettings& settings)
    : settings_(settings), fft_(settings.fftSize) {
    const double pi = std::numbers::pi;

    analysisWindow_.resize(std::size_t(settings.analysisSamples));
    // The Hamming window is 0.54 − 0.46·cos(2πi/(N−1)): 0.08 at both ends and 1.0 at the centre
    // when N is odd.
    for (int i = 0; i < settings.analysisSamples; ++i)
        analysisWindow_[std::size_t(i)] =
            float(0.54 - 0.46 * std::cos(2.0 * pi * i / (settings.analysisSamples - 1)));

    // Triangular filters spaced evenly on the mel scale.
    const int bins = settings.fftSize / 2 + 1;
    const double binHz = double(settings.sampleRate) / settings.fftSize;
    const double lowMel = hzToMel(settings.melLowHz);
    const double highMel = hzToMel(settings.melHighHz);
    // The edges are evenly spaced in mel. Filter m rises from edge m to edge m+1 and falls to edge
    // m+2, so neighbouring filters overlap by half; 3 bands use 5 edges.
    std::vector<double> edges(std::size_t(settings.melBands + 2));
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = melToHz(lowMel + (highMel - lowMel) * double(i) / double(edges.size() - 1));
    melFilters_.resize(std::size_t(settings.melBands));
    for (int m = 0; m < settings.melBands; ++m) {
        const double left = edges[std::size_t(m)];
        const double centre = edges[std::size_t(m + 1)];
        const double right = edges[std::size_t(m + 2)];
        MelFilter& filter = melFilters_[std::size_t(m)];
        filter.firstBin = -1;
        for (int b = 0; b < bins; ++b) {
            const double hz = b * binHz;
            double w = 0.0;
            if (hz > left && hz < centre) w = (hz - left) / (centre - left);
            else if (hz >= centre && hz < right) w = (right - hz) / (right - centre);
            // Weights are stored contiguously from firstBin. Zeros before the filter begins are
            // skipped, and the first zero after it ends the filter.
            if (w <= 0.0) {
                if (filter.firstBin >= 0) break;
                continue;
            }
            if (filter.firstBin < 0) filter.firstBin = b;
            filter.weights.push_back(float(w));
        }
        if (filter.firstBin < 0) { // narrower than one bin: take the nearest bin
            // For example, a centre of 130 Hz with 31.25 Hz bins picks bin 4, since 130/31.25 =
            // 4.16.
            filter.firstBin = std::clamp(int(std::lround(centre / binHz)), 0, bins - 1);
            filter.weights.assign(1, 1.0f);
        }
    }

    const int bands = settings.melBands;
    cosineTransform_.resize(std::size_t(settings.cepstra * bands));
    // These are DCT-II rows scaled by sqrt(2/bands). Row k uses frequency k+1, so the zeroth
    // coefficient, the overall level, is left out.
    for (int k = 0; k < settings.cepstra; ++k)
        for (int m = 0; m < bands; ++m)
            cosineTransform_[std::size_t(k * bands + m)] =
                float(std::sqrt(2.0 / bands) * std::cos(pi * (k + 1) * (m + 0.5) / bands));
}

std::shared_ptr<const CepstralTables> CepstralTables::shared() {
    static const std::shared_ptr<const CepstralTables> tables = std::make_shared<const CepstralTables>();
    return tables;
}

} // namespace talvoro::diarization
