/*
 * Relabels every microphone segment, sorts them together with the system segments using a stable
 * sort that tolerates NaN, then folds each segment into the previous result when the speakers are
 * canonically equal and the gap is short. sortedSingleTrack uses the same sort and does neither.
 */
#include "core/TranscriptMerger.h"

#include "core/UnicodeText.h"

#include <algorithm>
#include <cmath>

namespace talvoro::TranscriptMerger {
namespace {

// Ordered by start; a NaN start (which "less than" cannot order, and which
// would break the sort) goes after every number, keeping its input order.
bool startsBefore(const Segment& a, const Segment& b) {
    // A NaN start is never before anything, and every number is before a NaN, so the comparator
    // stays a strict weak ordering.
    if (std::isnan(a.start)) return false;
    if (std::isnan(b.start)) return true;
    return a.start < b.start;
}

void sortByStart(std::vector<Segment>& segments) { std::stable_sort(segments.begin(), segments.end(), startsBefore); }

} // namespace

std::vector<Segment> merge(const std::vector<Segment>& micSegments, const std::vector<Segment>& systemSegments,
                           const std::string& meLabel, double mergeGapSeconds) {
    std::vector<Segment> all;
    all.reserve(micSegments.size() + systemSegments.size());
    for (const auto& segment : micSegments) {
        all.push_back(segment);
        all.back().speaker = meLabel;
    }
    all.insert(all.end(), systemSegments.begin(), systemSegments.end());
    sortByStart(all);

    std::vector<Segment> merged;
    merged.reserve(all.size());
    for (auto& segment : all) {
        if (!merged.empty()) {
            Segment& last = merged.back();
            // The gap is measured from the end of the fused result, so a chain of short pauses
            // keeps growing one segment, and an overlap (negative gap) also fuses. With a NaN
            // start the difference is NaN, the test is false, and the segment stays separate.
            if (canonicallyEqual(segment.speaker, last.speaker) && segment.start - last.end < mergeGapSeconds) {
                last.end = segment.end;
                last.text += ' ';
                last.text += segment.text;
                continue;
            }
        }
        merged.push_back(std::move(segment));
    }
    return merged;
}

std::vector<Segment> sortedSingleTrack(const std::vector<Segment>& segments) {
    std::vector<Segment> sorted = segments;
    sortByStart(sorted);
    return sorted;
}

} // namespace talvoro::TranscriptMerger
