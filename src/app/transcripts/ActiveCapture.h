#pragma once
#include "core/RecordingManifest.h"

namespace talvoro {

// Whether the recording is being captured right now: the shared state names
// its track and the recording process is alive. Such a recording is neither
// transcribed, deleted nor cut.
bool isActiveCapture(const RecordingManifest& manifest);

} // namespace talvoro
