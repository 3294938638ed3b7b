/*
 * Converts between raw bytes and the byte-level alphabet: a table built once maps each byte to its
 * code point, bytesToByteLevel encodes through it, and byteLevelToBytes decodes UTF-8 and looks
 * each code point up in reverse.
 */
#include "whisper/ByteLevel.h"

#include <array>
#include <cstdint>

namespace talvoro::whisper {
namespace {

// Printable bytes stand for themselves; the others (controls, space, DEL,
// NBSP, soft hyphen, ...) are moved to code points from U+0100 upwards in
// byte order.
struct Alphabet {
    std::array<char32_t, 256> codePointOfByte{};
    Alphabet() {
        auto printable = [](int b) {
            return (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
        };
        // Non-printable bytes get 256, 257 and onward in byte order: byte 0 becomes U+0100, and
        // the 68 such bytes end at U+0143.
        char32_t next = 256;
        for (int b = 0; b < 256; ++b)
            codePointOfByte[b] = printable(b) ? char32_t(b) : next++;
    }
    // The alphabet spans U+0021..U+0143; returns -1 outside it.
    int byteOf(char32_t cp) const {
        // A code point below 256 is a byte only when that byte is printable and so maps to itself.
        if (cp >= 0x21 && cp <= 0xFF && codePointOfByte[cp] == cp) return int(cp);
        if (cp >= 256 && cp < 256 + 68) {
            for (int b = 0; b < 256; ++b)
                if (codePointOfByte[b] == cp) return b;
        }
        return -1;
    }
};

const Alphabet& alphabet() {
    static const Alphabet instance;  // immutable after construction
    return instance;
}

// Three bytes at most are enough, since every alphabet code point lies below U+0800.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::string byteLevelToBytes(std::string_view entry) {
    const Alphabet& abc = alphabet();
    std::string out;
    out.reserve(entry.size());
    std::size_t i = 0;
    while (i < entry.size()) {
        auto lead = static_cast<unsigned char>(entry[i]);
        // A lead byte that starts no sequence, or a sequence cut short by the end of the entry, is
        // taken as one byte on its own.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        if (i + length > entry.size()) length = 1;
        char32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(entry[i + k]) & 0x3F);
        // Example: U+0120 (bytes C4 A0) is the 33rd moved code point, so it decodes to byte 0x20,
        // a space.
        int byte = abc.byteOf(cp);
        if (byte >= 0)
            out += char(byte);
        else
            out.append(entry.substr(i, length));
        i += length;
    }
    return out;
}

std::string bytesToByteLevel(std::string_view bytes) {
    std::string out;
    for (char c : bytes) appendUtf8(out, alphabet().codePointOfByte[static_cast<unsigned char>(c)]);
    return out;
}

} // namespace talvoro::whisper
