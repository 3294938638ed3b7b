/*
 * Words a lost span in whole milliseconds below a second and in seconds with one decimal from
 * there.
 */
#include "audio/CaptureReport.h"

#include <cmath>
#include <cstdio>

namespace talvoro {

std::optional<std::string> lossDurationText(double seconds)
{
    if (!CaptureReport::isShownLoss(seconds)) return std::nullopt;
    const auto milliseconds = std::llround(seconds * 1000.0);
    char text[32];
    // 0.9996 s rounds to 1000 ms, so it is shown as "1.0 s", not "1000 ms".
    if (milliseconds < 1000)
        std::snprintf(text, sizeof text, "%lld ms", static_cast<long long>(milliseconds));
    else
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

} // namespace talvoro
