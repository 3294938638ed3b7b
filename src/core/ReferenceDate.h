#pragma once
// Dates in Talvoro's files are seconds (with fraction) since
// 2001-01-01 00:00:00 UTC.
#include <chrono>
#include <optional>

namespace talvoro {

double secondsSinceReferenceDate(std::chrono::system_clock::time_point date);
// An instant on a whole microsecond comes back exactly. Nothing when the number is not finite or the instant lies outside what a
// time_point can hold (about the years 1678 to 2262).
std::optional<std::chrono::system_clock::time_point> dateFromSecondsSinceReferenceDate(double seconds);

} // namespace talvoro
