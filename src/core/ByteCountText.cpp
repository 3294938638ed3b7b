#include "core/ByteCountText.h"

#include <cmath>
#include <charconv>

namespace talvoro {

std::string fileSizeText(std::int64_t bytes)
{
    if (bytes == 0) return "Zero KB";
    const bool negative = bytes < 0;
    const double magnitude = std::fabs(static_cast<double>(bytes));
    const std::string sign = negative ? "-" : "";
    if (magnitude < 1000) return sign + std::to_string(static_cast<long long>(magnitude)) + (magnitude == 1 ? " byte" : " bytes");

    static const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    // Decimals shown per unit: none for KB, one for MB, two from GB on.
    static const int decimals[] = {0, 1, 2, 2, 2, 2};
    int unit = 0;
    double value = magnitude / 1000;
    for (;;) {
        // Rounding can carry into the next unit (999.96 MB is 1 GB).
        const double scale = std::pow(10.0, decimals[unit]);
        if (std::round(value * scale) / scale < 1000 || unit == 5) break;
        value /= 1000;
        ++unit;
    }
    // Locale-free, like every number Talvoro writes.
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals[unit]).ptr;
    std::string number(text, end);
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    return sign + number + " " + units[unit];
}

} // namespace talvoro
