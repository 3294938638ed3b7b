#pragma once
// Speaker-change detection inside speech regions: a sliding comparison of
// the second before and the second after each candidate point, cut where
// the two sides differ most. Cutting too often is cheap (clustering joins
// the pieces again); missing a change is not, so pieces are also kept short.
#include "diarization/DiarizationSettings.h"
#include "diarization/FrameFeatures.h"
#include "diarization/VoiceActivity.h"

#include <vector>

namespace talvoro::diarization {

// Cuts each region at detected speaker changes and into pieces of at most
// maxPieceFrames. Returns the pieces in time order.
std::vector<FrameRange> splitAtSpeakerChanges(const FrameFeatures& features,
                                              const std::vector<FrameRange>& regions,
                                              const DiarizationSettings& settings);

} // namespace talvoro::diarization
