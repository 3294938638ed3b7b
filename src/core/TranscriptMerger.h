#pragma once
// Joins the microphone's and the system audio's transcripts into one, in time
// order, fusing neighbouring segments of one speaker that follow each other
// closely (a recognizer cuts long utterances into pieces).
#include "core/Segment.h"

#include <string>
#include <vector>

namespace talvoro::TranscriptMerger {

// Every microphone segment gets `meLabel` as speaker; both lists are sorted
// together by start (stable: microphone before system on equal starts); then
// a segment whose speaker equals the previous result's speaker and whose
// start lies less than `mergeGapSeconds` after that one's end is fused into
// it (end = the joining segment's end, texts joined by one space). A NaN
// start, which no comparison can place, sorts after every number.
std::vector<Segment> merge(const std::vector<Segment>& micSegments, const std::vector<Segment>& systemSegments,
                           const std::string& meLabel, double mergeGapSeconds);

// The segments ordered by start (stable); nothing is fused or relabelled.
std::vector<Segment> sortedSingleTrack(const std::vector<Segment>& segments);

} // namespace talvoro::TranscriptMerger
