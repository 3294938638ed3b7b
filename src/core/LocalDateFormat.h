#pragma once
// Dates shown to the user: an ICU date pattern in the user's current locale,
// calendar and time zone, looked up afresh on every call (LC_ALL, LC_TIME or
// LANG for the locale, TZ or the system's zone for the time zone).
#include <chrono>
#include <string>
#include <string_view>

namespace talvoro {

std::string formatLocalDate(std::chrono::system_clock::time_point date, std::string_view pattern);

} // namespace talvoro
