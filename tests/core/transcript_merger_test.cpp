/*
 * Checks TranscriptMerger::merge, which combines microphone and system segment lists into one
 * transcript, and sortedSingleTrack, which orders a single list. Merge relabels every microphone
 * segment with the given label and sorts all segments by start, with microphone segments first on
 * equal starts. It then fuses a segment into the one before it when both have the same speaker
 * under canonical Unicode equivalence and the gap from the earlier end to the later start is below
 * the limit. All result checks go through expectSame.
 */
#include "core/TranscriptMerger.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvoro {
namespace {

using Segments = std::vector<Segment>;

// Field by field with exact bytes, so a test also sees which normal form won.
void expectSame(const Segments& actual, const Segments& expected) {
    // Sizes must match before indexing, so ASSERT stops the test instead of reading past the
    // shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].start, expected[i].start) << i;
        EXPECT_EQ(actual[i].end, expected[i].end) << i;
        EXPECT_EQ(actual[i].text, expected[i].text) << i;
        EXPECT_EQ(actual[i].speaker, expected[i].speaker) << i;
    }
}

// gap is the fusing limit passed to merge; mic and system are the two input tracks, and the table
// always uses "Me" as the microphone label.
struct MergeCase {
    const char* name;
    Segments mic;
    Segments system;
    double gap;
    Segments expected;
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class Merge : public testing::TestWithParam<MergeCase> {};

TEST_P(Merge, FusesCloseNeighboursOfOneSpeaker) {
    const auto& c = GetParam();
    expectSame(TranscriptMerger::merge(c.mic, c.system, "Me", c.gap), c.expected);
}

// Fusing keeps the later segment's end and joins texts with one space, so 0–5 and 1–2 give 0–2,
// and empty texts give " x ". Gaps are measured from the fused segment's current end: 1 to 2.9 and
// 4 to 5.9 are each 1.9, so all three join. A gap equal to the limit, 2, stays apart. With limit 0
// only the overlap from end 2 to start 1.5 fuses.
INSTANTIATE_TEST_SUITE_P(
    Table, Merge,
    testing::Values(
        MergeCase{"bothEmpty", {}, {}, 2.0, {}},
        MergeCase{"micOnlyRelabelledSortedFused",
                  {{5.0, 6.0, "late", "x"}, {0.0, 1.0, "Hello", ""}, {2.5, 3.0, "again", "y"}},
                  {},
                  2.0,
                  {{0.0, 3.0, "Hello again", "Me"}, {5.0, 6.0, "late", "Me"}}},
        MergeCase{"gapEqualToLimitStaysApart",
                  {{0.0, 1.0, "a", ""}, {3.0, 4.0, "b", ""}},
                  {},
                  2.0,
                  {{0.0, 1.0, "a", "Me"}, {3.0, 4.0, "b", "Me"}}},
        MergeCase{"insideSegmentShortensTheEnd",
                  {},
                  {{0.0, 5.0, "a", "S"}, {1.0, 2.0, "b", "S"}},
                  2.0,
                  {{0.0, 2.0, "a b", "S"}}},
        MergeCase{"micBeforeSystemOnEqualStart",
                  {{1.0, 2.0, "mine", ""}},
                  {{1.0, 2.0, "theirs", "Speaker 1"}},
                  2.0,
                  {{1.0, 2.0, "mine", "Me"}, {1.0, 2.0, "theirs", "Speaker 1"}}},
        MergeCase{"emptySpeakersFuse",
                  {},
                  {{0.0, 1.0, "a", ""}, {1.5, 2.0, "b", ""}},
                  2.0,
                  {{0.0, 2.0, "a b", ""}}},
        MergeCase{"systemNamedLikeMeFusesWithMic",
                  {{0.0, 1.0, "a", ""}},
                  {{1.5, 2.0, "b", "Me"}},
                  2.0,
                  {{0.0, 2.0, "a b", "Me"}}},
        MergeCase{"otherSpeakerBetweenKeepsApart",
                  {{0.0, 1.0, "a", ""}, {2.0, 3.0, "c", ""}},
                  {{1.2, 1.8, "b", "Speaker 1"}},
                  2.0,
                  {{0.0, 1.0, "a", "Me"}, {1.2, 1.8, "b", "Speaker 1"}, {2.0, 3.0, "c", "Me"}}},
        MergeCase{"fusedSegmentKeepsGrowing",
                  {{0.0, 1.0, "a", ""}, {2.9, 4.0, "b", ""}, {5.9, 7.0, "c", ""}},
                  {},
                  2.0,
                  {{0.0, 7.0, "a b c", "Me"}}},
        MergeCase{"emptyTextsKeepTheirSpace",
                  {{0.0, 1.0, "", ""}, {1.0, 2.0, "x", ""}, {2.0, 3.0, "", ""}},
                  {},
                  2.0,
                  {{0.0, 3.0, " x ", "Me"}}},
        MergeCase{"zeroGapFusesOnlyOverlaps",
                  {},
                  {{0.0, 1.0, "a", "S"}, {1.0, 2.0, "b", "S"}, {1.5, 3.0, "c", "S"}},
                  0.0,
                  {{0.0, 1.0, "a", "S"}, {1.0, 3.0, "b c", "S"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The fused segment keeps the spelling of the first segment, so the precomposed form survives in
// both calls.
TEST(Merge, SpeakersCompareByCanonicalEquivalence) {
    const std::string nfc = "Ren\xC3\xA9";    // René, precomposed
    const std::string nfd = "Rene\xCC\x81";   // René, e + combining acute
    expectSame(TranscriptMerger::merge({}, {{0, 1, "a", nfc}, {1.5, 2, "b", nfd}}, "Me", 2.0), {{0, 2, "a b", nfc}});
    // The microphone label given in one form joins system segments in the other.
    expectSame(TranscriptMerger::merge({{0, 1, "a", ""}}, {{1.5, 2, "b", nfd}}, nfc, 2.0), {{0, 2, "a b", nfc}});
}

TEST(Merge, InputListsAreNotChanged) {
    const Segments mic{{1, 2, "m", "old"}};
    const Segments system{{0, 1, "s", "S"}};
    auto copyMic = mic;
    auto copySystem = system;
    TranscriptMerger::merge(mic, system, "Me", 2.0);
    expectSame(mic, copyMic);
    expectSame(system, copySystem);
}

// Every end is 0, so each numeric start lies at least 1 past the previous end, above the limit of
// -1; nothing fuses and all 40 segments must come back. NaN compares false with everything, so the
// check only asks that numeric starts ascend and that NaN starts gather at the end.
TEST(Merge, NanStartsDoNotBreakTheSort) {
    Segments system;
    for (int i = 0; i < 40; ++i) system.push_back({i % 3 == 0 ? std::nan("") : 40.0 - i, 0, std::to_string(i), ""});
    auto merged = TranscriptMerger::merge({}, system, "Me", -1.0);
    ASSERT_EQ(merged.size(), system.size());
    for (std::size_t i = 1; i < merged.size(); ++i) {
        // Numbers ascend; once a NaN start appears only NaN starts follow.
        if (std::isnan(merged[i - 1].start)) {
            EXPECT_TRUE(std::isnan(merged[i].start)) << i;
        } else if (!std::isnan(merged[i].start)) {
            EXPECT_LE(merged[i - 1].start, merged[i].start) << i;
        }
    }
}

// Equal starts keep their input order, and nothing fuses even though all speakers match and the
// gaps are small. An empty list gives an empty result.
TEST(SortedSingleTrack, StableByStartWithoutFusing) {
    expectSame(TranscriptMerger::sortedSingleTrack(
                   {{3.0, 4.0, "c", "A"}, {1.0, 2.0, "first", "A"}, {1.0, 1.5, "second", "A"}}),
               {{1.0, 2.0, "first", "A"}, {1.0, 1.5, "second", "A"}, {3.0, 4.0, "c", "A"}});
    EXPECT_TRUE(TranscriptMerger::sortedSingleTrack({}).empty());
}

} // namespace
} // namespace talvoro
