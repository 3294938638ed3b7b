#pragma once
// Clock texts of transcript times. Seconds are truncated toward zero, hours
// are not wrapped, and negative components keep their minus sign. A value
// that is not finite or whose magnitude reaches 2^63 has no clock form and is
// shown as zero.
#include <string>

namespace talvoro::TimestampFormat {

// "HH:MM:SS", e.g. 3725.9 -> "01:02:05", 360000 -> "100:00:00".
std::string hms(double seconds);
// "HH:MM:SS,mmm" with truncated milliseconds, e.g. 2.3 -> "00:00:02,299".
std::string srt(double seconds);

} // namespace talvoro::TimestampFormat
