/*
 * Validates UTF-8 with ICU's U8_NEXT and normalizes valid text to NFC with ICU's Normalizer2. Two
 * texts are compared by their NFC forms after a byte-for-byte check.
 */
#include "core/UnicodeText.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/utf8.h>

namespace talvoro {

bool isValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    // A text longer than int32_t can count is reported invalid rather than checked in part.
    if (static_cast<std::size_t>(length) != text.size()) return false;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::optional<std::string> nfcNormalized(std::string_view text) {
    if (!isValidUtf8(text)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::nullopt;
    icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
    // Text that is already normalized is returned as a copy, without going through the sink.
    if (nfc->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(text);
    status = U_ZERO_ERROR;
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    nfc->normalizeUTF8(0, piece, sink, nullptr, status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    auto na = nfcNormalized(a);
    auto nb = nfcNormalized(b);
    // Reached only when the bytes differ, so an invalid text on either side makes the two unequal.
    if (!na || !nb) return false;
    return *na == *nb;
}

} // namespace talvoro
