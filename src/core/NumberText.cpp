/*
 * Lays out doubles from std::to_chars' shortest scientific form, moving its digits around the
 * point by the exponent; the two public functions differ only in the ".0" of whole values and in
 * how non-finite values are handled.
 */
#include "core/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace talvoro {
namespace {

// Shortest round-trip digits laid out by the rule above; `wholeFraction` adds
// ".0" to whole values in plain notation.
std::string layout(double value, bool wholeFraction) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string scientific(buffer, result.ptr);

    std::string sign;
    if (!scientific.empty() && scientific[0] == '-') {
        sign = "-";
        scientific.erase(0, 1);
    }
    const auto ePos = scientific.find('e');
    std::string mantissa = scientific.substr(0, ePos);
    // The text after 'e' is the signed decimal exponent: "1.2345e+03" gives 3, with digits
    // "12345".
    const int exponent = std::atoi(scientific.c_str() + ePos + 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;

    if (exponent < -4 || exponent >= 16) {
        std::string out = sign + digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char exponentText[16];
        // At least two exponent digits: 1.5e-5 gives "1.5e-05".
        std::snprintf(exponentText, sizeof exponentText, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return out + exponentText;
    }
    std::string integer, fraction;
    if (exponent < 0) {
        integer = "0";
        // 0.00015 is "1.5e-04": three zeros, then "15", give "0.00015".
        fraction = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
        // 300 is digits "3" with exponent 2: two zeros are padded on, giving "300".
        integer = digits + std::string(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
    } else {
        // 1234.5 splits after 3 + 1 digits into "1234" and "5".
        integer = digits.substr(0, static_cast<std::size_t>(exponent) + 1);
        fraction = digits.substr(static_cast<std::size_t>(exponent) + 1);
    }
    if (fraction.empty()) return sign + integer + (wholeFraction ? ".0" : "");
    return sign + integer + "." + fraction;
}

} // namespace

std::string jsonNumberText(double value) { return layout(value, false); }

std::string doubleDescription(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return layout(value, true);
}

} // namespace talvoro
