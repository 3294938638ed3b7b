// The DER scorer: every error kind, the collar and the speaker mapping.
#include "DerScorer.h"

#include <gtest/gtest.h>

namespace talvoro::diarization {
namespace {

constexpr double kTolerance = 0.011; // one 10 ms frame

TEST(DerScorer, PerfectHypothesisWithOtherNamesScoresZero) {
    const std::vector<LabeledTurn> ref{{0, 5, "alice"}, {6, 10, "bob"}, {11, 15, "alice"}};
    const std::vector<LabeledTurn> hyp{{0, 5, "1"}, {6, 10, "0"}, {11, 15, "1"}};
    const DerScore s = scoreDiarization(ref, hyp);
    EXPECT_NEAR(s.errorRate(), 0.0, 1e-9);
    EXPECT_EQ(s.referenceSpeakers, 2);
    EXPECT_EQ(s.hypothesisSpeakers, 2);
    // Scored time excludes 0.25 s on both sides of the six boundaries.
    EXPECT_NEAR(s.scoredSeconds, 13.0 - 6 * 0.25, kTolerance);
}

TEST(DerScorer, CountsMissFalseAlarmAndConfusionOutsideTheCollar) {
    const std::vector<LabeledTurn> ref{{0, 10, "a"}, {20, 30, "b"}};
    // 2 s of a missed, 3 s of false alarm in the gap, b half given to a.
    const std::vector<LabeledTurn> hyp{{0, 8, "x"}, {12, 15, "x"}, {20, 25, "y"}, {25, 30, "x"}};
    const DerScore s = scoreDiarization(ref, hyp);
    EXPECT_NEAR(s.missedSeconds, 2.0 - 0.25, kTolerance);
    EXPECT_NEAR(s.falseAlarmSeconds, 3.0, kTolerance);
    // Best mapping: a->x, b->y; b labelled x from 25 s to the collar is confusion.
    EXPECT_NEAR(s.confusionSeconds, 5.0 - 0.25, kTolerance);
    EXPECT_NEAR(s.scoredSeconds, 20.0 - 4 * 0.25, kTolerance);
}

TEST(DerScorer, ErrorsInsideTheCollarAreForgiven) {
    const std::vector<LabeledTurn> ref{{1, 5, "a"}, {5, 9, "b"}};
    const std::vector<LabeledTurn> hyp{{1.2, 5.2, "a"}, {5.2, 8.8, "b"}};
    EXPECT_NEAR(scoreDiarization(ref, hyp).errorRate(), 0.0, 1e-9);
}

TEST(DerScorer, MappingIsOneToOne) {
    // One hypothesis speaker for two reference speakers: half is confusion.
    const std::vector<LabeledTurn> ref{{0, 10, "a"}, {10, 20, "b"}};
    const std::vector<LabeledTurn> hyp{{0, 20, "x"}};
    const DerScore s = scoreDiarization(ref, hyp);
    EXPECT_NEAR(s.confusionSeconds, 10.0 - 0.5, kTolerance);
}

TEST(DerScorer, EmptyHypothesisMissesEverything) {
    const DerScore s = scoreDiarization({{0, 10, "a"}}, {});
    EXPECT_NEAR(s.errorRate(), 1.0, 1e-9);
}

} // namespace
} // namespace talvoro::diarization
