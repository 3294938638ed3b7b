#pragma once
// Slaney-style triangular mel filters over the bins of a 400-sample frame at
// 16 kHz, computed from their closed form: mel scale linear below 1 kHz and
// logarithmic above, filter edges evenly spaced in mel from 0 Hz to 8 kHz,
// each triangle scaled by 2 / (its width in Hz) so its area is one.
#include <vector>

namespace talvoro::whisper {

// melBins rows of (400 / 2 + 1) weights, row-major, rounded to 32-bit floats
// like the published filters.
std::vector<float> melFilterbank(int melBins);

// The Slaney mel scale and its inverse.
double hzToMel(double hz);
double melToHz(double mel);

} // namespace talvoro::whisper
