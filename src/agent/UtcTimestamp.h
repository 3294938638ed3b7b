#pragma once
// The agent's one date format: "2024-03-05 14:07:09 +0000", always UTC,
// fractions of a second dropped.
#include <chrono>
#include <string>

namespace talvoro::UtcTimestamp {

std::string format(std::chrono::system_clock::time_point time);

} // namespace talvoro::UtcTimestamp
