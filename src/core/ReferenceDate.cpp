#include "core/ReferenceDate.h"

#include <cmath>

namespace talvoro {
namespace {

using namespace std::chrono;
constexpr seconds referenceFromUnixEpoch{978307200};

} // namespace

double secondsSinceReferenceDate(system_clock::time_point date) {
    // Whole seconds and the fraction apart, so the one rounding happens in the
    // final addition.
    auto since = date.time_since_epoch() - duration_cast<system_clock::duration>(referenceFromUnixEpoch);
    auto whole = floor<seconds>(since);
    auto fraction = duration_cast<nanoseconds>(since - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(fraction.count()) / 1e9;
}

std::optional<system_clock::time_point> dateFromSecondsSinceReferenceDate(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    // system_clock counts nanoseconds in 64 bits: about ±292 years around 1970.
    constexpr double limit = 9.0e9;
    double whole = std::floor(value);
    double sinceUnix = whole + static_cast<double>(referenceFromUnixEpoch.count());
    if (sinceUnix > limit || sinceUnix < -limit) return std::nullopt;
    auto fraction = nanoseconds(std::llround((value - whole) * 1e9));
    const auto date = system_clock::time_point(duration_cast<system_clock::duration>(
        seconds(static_cast<long long>(sinceUnix)) + fraction));
    // Today's dates carry about a tenth of a microsecond of precision in a
    // double, so an instant on a whole microsecond (as recordings are stamped)
    // would come back a few dozen nanoseconds off. The whole microsecond that
    // encodes to this very number is the instant that was saved.
    const auto micro = round<microseconds>(date);
    if (secondsSinceReferenceDate(micro) == value) return micro;
    return date;
}

} // namespace talvoro
