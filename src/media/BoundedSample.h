#pragma once
// Audio samples as the engines compute with them. A damaged float file may
// hold finite samples up to 3.4e38, the largest float; summed over channels,
// resampled, or squared in a power spectrum of 32-bit floats, such samples
// overflow to infinity, and the features, and whatever a model makes of
// them, turn into infinities and NaN. So the conversion to 16 kHz mono
// clamps each sample to +-kLoudestSample, and so do the speaker detection's
// front ends, which take samples from any caller (the filterbank only in the
// rare frame whose power overflowed):
// - the bound is 2^31, the largest integer sample value any format holds:
//   files within full scale, and float files that carry raw integer sample
//   values, are not changed at all, and their features stay bit for bit;
// - it keeps every sum of squares far inside the float range: the tightest
//   front end, the speaker network's filterbank (samples times 32768, the
//   mean removed, pre-emphasis, 400 of them in a 512-point transform), has
//   band energies below 2e34 by Parseval's theorem, against 3.4e38.
// A file that loud is the loud sound it claims to be; for sound within the
// bound, the clamp is a comparison that always goes the same way. (Whisper's
// log-mel needs no bound: it transforms its frames scaled down.)
#include <algorithm>

namespace talvoro::media {

inline constexpr float kLoudestSample = 2147483648.0f; // 2^31

inline float boundedSample(float sample) { return std::clamp(sample, -kLoudestSample, kLoudestSample); }

} // namespace talvoro::media
