#pragma once
// Re-segmentation: frame-level speaker models (a mixture over cepstra and a
// Gaussian over pitch) trained from the clustering, then a Viterbi pass over
// the speech frames that pays a price for every change of speaker. Repeated
// a few times; it moves boundaries to the frame and smooths turns.
#include "diarization/DiarizationSettings.h"
#include "diarization/FrameFeatures.h"
#include "diarization/VoiceActivity.h"

#include <stop_token>
#include <vector>

namespace talvoro::diarization {

// labels: one per frame, the speaker of speech frames (-1 where unknown or
// not speech). Returns labels of every speech frame (others -1), speakers
// numbered 0..k-1; speakers with too little speech are dropped.
std::vector<int> resegment(const FrameFeatures& features, const std::vector<FrameRange>& regions,
                           std::vector<int> labels, int passes, const DiarizationSettings& settings,
                           std::stop_token stop);

// Joins the two speakers whose frames fit each other's models almost as well
// as their own (cross-likelihood ratio above sameSpeakerRatio); labels keep
// gaps in their numbering. Returns whether two speakers were joined.
bool mergeClosestSpeakers(const FrameFeatures& features, const std::vector<FrameRange>& regions,
                          std::vector<int>& labels, const DiarizationSettings& settings, std::stop_token stop);

} // namespace talvoro::diarization
