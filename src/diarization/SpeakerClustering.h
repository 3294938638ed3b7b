#pragma once
// Bottom-up clustering of speech pieces into speakers. Each step joins the
// two clusters whose join costs least by the BIC; it stops when every join
// would cost (the data say "two speakers") and at most maxSpeakers remain.
// The number of speakers is therefore found, not given.
#include "diarization/GaussianStats.h"

#include <stop_token>
#include <vector>

namespace talvoro::diarization {

// Joins neighbours in time while the BIC says they are one speaker: a
// linear pass that shortens the list before the quadratic clustering. Only
// items marked as continuing the one before (no pause between) may join it:
// a pause is where speakers change, and a chain of joins across pauses could
// carry one speaker's run into the next speaker's turn.
// Returns for each item the index of its run (0, 1, ...).
std::vector<int> joinNeighbours(const std::vector<SpeakerStats>& items, const std::vector<bool>& continuesPrevious,
                                const BicModel& model);

// Clusters the items; returns a cluster index (0..k-1) for each.
std::vector<int> clusterSpeakers(const std::vector<SpeakerStats>& items, const BicModel& model,
                                 int maxSpeakers, std::stop_token stop);

} // namespace talvoro::diarization
