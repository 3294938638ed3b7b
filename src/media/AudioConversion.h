#pragma once
// Conversion of any readable audio or video file into a 16 kHz, mono, 16-bit
// PCM file. Neither program calls it (the engines read their files through
// AudioFileReader); it is offered for tools and for exporting engine input.
#include "core/Error.h"

#include <filesystem>

namespace talvoro::media {

// The one failure of the conversion that is its own: the sample formats,
// resampler or buffers could not be made. Failures of opening, reading and
// writing files arrive as MediaError.
class AudioConversionError : public Error {
public:
    enum class Case { couldNotCreateConverter };

    explicit AudioConversionError(Case errorCase);
    Case errorCase() const noexcept { return case_; }

private:
    Case case_;
};

namespace AudioConversion {

// Converts `source` into `destination`, streaming in blocks of 4096 frames:
// 16-bit signed samples, 16000 Hz, one channel (the source's channels
// averaged). The container follows the destination's extension: .wav,
// .aif/.aiff, .caf, .flac, .au, .w64. An empty source gives an empty file.
// Throws MediaError when the source cannot be opened or read (also in
// mid-file) or the destination cannot be created or written, also when the
// destination is the source itself (same device and inode). The samples go to
// a temporary file in the destination's folder that is renamed over the
// destination at the end, so a failure to write leaves an existing
// destination as it was; after a read failure in mid-file the destination
// holds what was converted until then.
// Throws AudioConversionError(couldNotCreateConverter) when the source's
// format cannot be converted.
void convertToMono16k(const std::filesystem::path& source, const std::filesystem::path& destination);

} // namespace AudioConversion

} // namespace talvoro::media
