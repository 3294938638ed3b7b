/*
 * Compresses the text with zlib into a buffer sized by compressBound and divides the input length
 * by the compressed length that compress2 writes back.
 */
#include "whisper/CompressionRatio.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace talvoro::whisper {

float compressionRatio(std::string_view text) {
    uLongf compressedLength = compressBound(uLong(text.size()));
    std::vector<Bytef> compressed(compressedLength);
    int status = compress2(compressed.data(), &compressedLength, reinterpret_cast<const Bytef*>(text.data()),
                           uLong(text.size()), Z_DEFAULT_COMPRESSION);
    if (status != Z_OK) throw std::runtime_error("zlib compress2 failed");  // only on memory exhaustion
    // Empty text gives 0, since a zlib stream always has its header and checksum.
    return float(double(text.size()) / double(compressedLength));
}

} // namespace talvoro::whisper
