#pragma once
// Release version texts as the update feed writes them. No Qt here.
#include <string>
#include <string_view>

namespace talvoro {

// The tag without one leading lower-case "v" ("v1.4" -> "1.4", "vv2" -> "v2").
std::string versionFromTag(std::string_view tag);

// Whether `a` is newer than `b`: both split at "." (empty pieces dropped),
// each piece the decimal integer it spells (an optional sign allowed) or 0,
// compared position by position with missing positions as 0.
bool isVersionNewer(std::string_view a, std::string_view b);

} // namespace talvoro
