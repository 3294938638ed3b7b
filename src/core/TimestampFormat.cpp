#include "core/TimestampFormat.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvoro::TimestampFormat {
namespace {

struct Clock {
    long long hours, minutes, seconds;
};

// 2^63: the first magnitude that no longer converts to a 64-bit integer.
constexpr double conversionLimit = 9223372036854775808.0;

bool inDomain(double value) { return std::isfinite(value) && std::fabs(value) < conversionLimit; }

Clock clockOf(double value) {
    const auto s = static_cast<std::int64_t>(value); // truncates toward zero
    return {s / 3600, (s % 3600) / 60, s % 60};
}

} // namespace

std::string hms(double value) {
    if (!inDomain(value)) return "00:00:00";
    Clock c = clockOf(value);
    char text[80];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", c.hours, c.minutes, c.seconds);
    return text;
}

std::string srt(double value) {
    if (!inDomain(value)) return "00:00:00,000";
    Clock c = clockOf(value);
    // The floating-point fraction, truncated like the seconds: 2.3 gives
    // 299 ms, and the milliseconds can never round up to 1000.
    const double fraction = value - std::trunc(value);
    const auto ms = static_cast<long long>(fraction * 1000.0);
    char text[96];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld,%03lld", c.hours, c.minutes, c.seconds, ms);
    return text;
}

} // namespace talvoro::TimestampFormat
