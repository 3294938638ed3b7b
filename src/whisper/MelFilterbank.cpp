/*
 * Builds the triangular mel filters from the mel scale's closed form: edges evenly spaced in mel,
 * converted to Hz, and each FFT bin weighted by where its frequency falls inside each triangle.
 */
#include "whisper/MelFilterbank.h"

#include "whisper/LogMel.h"

#include <algorithm>
#include <cmath>

namespace talvoro::whisper {

namespace {
constexpr double kLinearHzPerMel = 200.0 / 3.0;   // below 1 kHz
constexpr double kBreakHz = 1000.0;
constexpr double kBreakMel = kBreakHz / kLinearHzPerMel;   // 15
const double kLogStep = std::log(6.4) / 27.0;              // above 1 kHz
} // namespace

double hzToMel(double hz) {
    // Example: 500 Hz is 7.5 mel, and 1000 Hz is exactly 15 by either branch.
    if (hz < kBreakHz)
        return hz / kLinearHzPerMel;
    return kBreakMel + std::log(hz / kBreakHz) / kLogStep;
}

double melToHz(double mel) {
    if (mel < kBreakMel)
        return mel * kLinearHzPerMel;
    return kBreakHz * std::exp(kLogStep * (mel - kBreakMel));
}

std::vector<float> melFilterbank(int melBins) {
    const int bins = kFftSize / 2 + 1;
    const double nyquist = kSampleRate / 2.0;
    std::vector<double> edges(melBins + 2);
    const double top = hzToMel(nyquist);
    // There are melBins + 2 edges: filter m rises from edge m, peaks at m + 1 and falls to m + 2,
    // sharing edges with its neighbours.
    for (int i = 0; i < melBins + 2; ++i)
        edges[i] = melToHz(top * i / (melBins + 1));

    std::vector<float> filters(static_cast<std::size_t>(melBins) * bins, 0.0f);
    for (int m = 0; m < melBins; ++m) {
        const double lo = edges[m], centre = edges[m + 1], hi = edges[m + 2];
        const double norm = 2.0 / (hi - lo);
        for (int k = 0; k < bins; ++k) {
            // Bins are 40 Hz apart: bin 25 is 1000 Hz and bin 200 is the Nyquist frequency of 8000
            // Hz.
            const double hz = nyquist * k / (bins - 1);
            const double rising = (hz - lo) / (centre - lo);
            const double falling = (hi - hz) / (hi - centre);
            const double w = std::max(0.0, std::min(rising, falling));
            filters[static_cast<std::size_t>(m) * bins + k] = static_cast<float>(w * norm);
        }
    }
    return filters;
}

} // namespace talvoro::whisper
