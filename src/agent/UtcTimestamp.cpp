/*
 * Formats a system-clock time as a UTC date and time of day in the header's layout, using the
 * C++20 calendar types to split whole seconds into a day and the time within it.
 */
#include "agent/UtcTimestamp.h"

#include <cstdio>

namespace talvoro::UtcTimestamp {

std::string format(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor, not truncation toward zero: 0.6 s before a minute is still in it.
    const auto seconds = floor<std::chrono::seconds>(time);
    // Flooring to days splits, say, 86399 s past the epoch into day 0 and 23:59:59.
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss clock{seconds - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d +0000", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

} // namespace talvoro::UtcTimestamp
