#pragma once
// Copies a time range of one track into a new float WAV file, sample for
// sample: the pieces of a split, a cut or a trimmed copy. The range is taken
// in the track's own frames, each boundary the seconds times the rate with the
// fraction dropped, so two ranges that meet at one position partition the
// track exactly. Compressed files are decoded from their start up to the
// range (never positioned by a seek in the compressed stream, which does not
// land on an exact sample).
#include <cstdint>
#include <filesystem>
#include <optional>

namespace talvoro::media {

// The frame at `seconds` for a track of `sampleRate` (negative seconds give 0).
std::int64_t frameAtSeconds(double seconds, int sampleRate);

// Copies [startSeconds, endSeconds) of `source` to `destination`, or from
// startSeconds to the last decoded frame when endSeconds is absent (the end of
// the file as decoding finds it, not as the container estimates it). Returns
// the frames written. Writes no file when the range holds no frame, and
// treats a missing source as a track without frames: an edited recording
// whose manifest names a track that had nothing in its range can be edited
// again. Throws MediaError when the source exists but cannot be read, or the
// destination cannot be written; a partial destination is removed then.
std::int64_t copyTrackRange(const std::filesystem::path& source, const std::filesystem::path& destination,
                            double startSeconds, std::optional<double> endSeconds);

} // namespace talvoro::media
