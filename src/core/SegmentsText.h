#pragma once
// A transcript as lines of text: the agent's transcript reply and the body of
// the plain-text export.
#include "core/Segment.h"

#include <string>
#include <vector>

namespace talvoro {

// One line per segment: "[HH:MM:SS] " when asked, "speaker: " when there is a
// speaker, then the text unchanged. Lines are joined by "\n" with none after
// the last; nothing is escaped or trimmed.
std::string segmentsToText(const std::vector<Segment>& segments, bool withTimestamps);

} // namespace talvoro
