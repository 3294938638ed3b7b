#include "whisper/Utf8.h"

namespace talvoro::whisper {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at i, or 0 with `consumed` set to the
// length of the maximal invalid subpart (Unicode's "substitution of maximal
// subparts", as common decoders do).
std::size_t validSequenceAt(std::string_view s, std::size_t i, std::size_t& consumed) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
    else if (b0 == 0xE0) { need = 2; lo = 0xA0; }
    else if (b0 >= 0xE1 && b0 <= 0xEC) need = 2;
    else if (b0 == 0xED) { need = 2; hi = 0x9F; }
    else if (b0 >= 0xEE && b0 <= 0xEF) need = 2;
    else if (b0 == 0xF0) { need = 3; lo = 0x90; }
    else if (b0 >= 0xF1 && b0 <= 0xF3) need = 3;
    else if (b0 == 0xF4) { need = 3; hi = 0x8F; }
    else { consumed = 1; return 0; }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) break;
        unsigned char b = byte(i + k);
        unsigned char low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
        if (b < low || b > high) break;
    }
    if (k == need + 1) return need + 1;
    consumed = k;  // the lead byte and the continuation bytes that fitted
    return 0;
}

} // namespace

std::string replaceInvalidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t consumed = 0;
        std::size_t valid = validSequenceAt(bytes, i, consumed);
        if (valid > 0) {
            out.append(bytes.substr(i, valid));
            i += valid;
        } else {
            out.append(kReplacement);
            i += consumed;
        }
    }
    return out;
}

} // namespace talvoro::whisper
