/*
 * Turns feed tags into version texts and compares versions by number: each text is split at dots
 * into 64-bit integers, a piece that is not wholly a number counts as 0, and the shorter list is
 * padded with zeros.
 */
#include "app/updater/VersionText.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace talvoro {
namespace {

std::int64_t pieceNumber(std::string_view piece)
{
    // std::from_chars accepts a leading minus but not a plus, so one plus is removed first and
    // "+3" gives 3.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // Trailing text, overflow or an empty piece gives 0, so "1a" and "rc1" both count as 0.
    if (error != std::errc() || end != piece.data() + piece.size() || piece.empty()) return 0;
    return value;
}

std::vector<std::int64_t> numbers(std::string_view version)
{
    std::vector<std::int64_t> out;
    while (!version.empty()) {
        const auto dot = version.find('.');
        const auto piece = version.substr(0, dot);
        if (!piece.empty()) out.push_back(pieceNumber(piece));
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return out;
}

} // namespace

std::string versionFromTag(std::string_view tag)
{
    if (!tag.empty() && tag.front() == 'v') tag.remove_prefix(1);
    return std::string(tag);
}

bool isVersionNewer(std::string_view a, std::string_view b)
{
    const auto left = numbers(a);
    const auto right = numbers(b);
    // "1.10" against "1.9.5" is decided at the second position, 10 > 9, so the result is true; "2"
    // against "2.0.0" never differs, so it is false.
    for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const auto x = i < left.size() ? left[i] : 0;
        const auto y = i < right.size() ? right[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

} // namespace talvoro
