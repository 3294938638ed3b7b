/*
 * Checks, by table, the clock texts TimestampFormat makes from a count of seconds and the lines
 * segmentsToText builds from segments. Each ClockCase pairs one seconds value with its expected
 * hh:mm:ss text and its SRT text, which adds comma-separated milliseconds. Each TextCase pairs
 * segments and a timestamp switch with the whole expected text. Cases are named by index, so a
 * failure reports CaseN together with the printed seconds or expected text.
 */
#include "core/TimestampFormat.h"

#include "core/SegmentsText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace talvoro {
namespace {

struct ClockCase {
    double seconds;
    const char* hms;
    const char* srt;
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.seconds; }

class ClockTexts : public testing::TestWithParam<ClockCase> {};

TEST_P(ClockTexts, TruncateAndNeverWrapHours) {
    const auto& c = GetParam();
    EXPECT_EQ(TimestampFormat::hms(c.seconds), c.hms) << c.seconds;
    EXPECT_EQ(TimestampFormat::srt(c.seconds), c.srt) << c.seconds;
}

constexpr double inf = std::numeric_limits<double>::infinity();

// Fractions are truncated, not rounded. 2.3 is stored just below 2.3, so its milliseconds come out
// 299. 3725.9 splits into 1 hour, 2 minutes, 5 seconds and 900 ms. Hours keep growing past 99
// instead of wrapping, so 360000 gives 100:00:00.
INSTANTIATE_TEST_SUITE_P(
    Table, ClockTexts,
    testing::Values(ClockCase{0.0, "00:00:00", "00:00:00,000"}, ClockCase{0.5, "00:00:00", "00:00:00,500"},
                    ClockCase{1.001, "00:00:01", "00:00:01,000"}, ClockCase{2.3, "00:00:02", "00:00:02,299"},
                    ClockCase{12.34, "00:00:12", "00:00:12,339"}, ClockCase{59.999, "00:00:59", "00:00:59,999"},
                    ClockCase{3725.9, "01:02:05", "01:02:05,900"}, ClockCase{86399.0, "23:59:59", "23:59:59,000"},
                    ClockCase{360000.0, "100:00:00", "100:00:00,000"},
                    // Negative times keep their signs per component.
                    ClockCase{-61.5, "00:-1:-1", "00:-1:-1,-500"}, ClockCase{-0.25, "00:00:00", "00:00:00,-250"},
                    // No clock form: shown as zero instead of undefined conversions.
                    ClockCase{std::nan(""), "00:00:00", "00:00:00,000"}, ClockCase{inf, "00:00:00", "00:00:00,000"},
                    ClockCase{-inf, "00:00:00", "00:00:00,000"}, ClockCase{1e300, "00:00:00", "00:00:00,000"},
                    ClockCase{-1e300, "00:00:00", "00:00:00,000"},
                    ClockCase{9223372036854775808.0, "00:00:00", "00:00:00,000"},
                    // The largest magnitude that still converts.
                    ClockCase{9223372036854774784.0, "2562047788015215:13:04", "2562047788015215:13:04,000"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

struct TextCase {
    std::vector<Segment> segments;
    bool withTimestamps;
    std::string expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << testing::PrintToString(c.expected); }

class SegmentsToText : public testing::TestWithParam<TextCase> {};

TEST_P(SegmentsToText, RendersOneLinePerSegment) {
    const auto& c = GetParam();
    EXPECT_EQ(segmentsToText(c.segments, c.withTimestamps), c.expected);
}

// A line starts with "[hms] " when timestamps are asked for, then "speaker: " only when the
// speaker is non-empty, then the text. Lines join with one newline and no trailing one, so an
// empty first text still leaves its newline. A text with its own newline is not split.
INSTANTIATE_TEST_SUITE_P(
    Table, SegmentsToText,
    testing::Values(TextCase{{}, true, ""}, TextCase{{}, false, ""},
                    TextCase{{{1, 2, "just text", ""}}, false, "just text"},
                    TextCase{{{3725.9, 3727, "Hello", "Ann"}}, true, "[01:02:05] Ann: Hello"},
                    TextCase{{{3725.9, 3727, "Hello", "Ann"}}, false, "Ann: Hello"},
                    TextCase{{{0, 1, "a", "Me"}, {59.999, 61, "b", ""}}, true, "[00:00:00] Me: a\n[00:00:59] b"},
                    TextCase{{{360000, 1, "", ""}}, true, "[100:00:00] "},
                    TextCase{{{0, 1, "", ""}, {1, 2, "x", ""}}, false, "\nx"},
                    TextCase{{{0, 1, "two\nlines", "S"}}, false, "S: two\nlines"},
                    TextCase{{{std::nan(""), 1, "n", ""}}, true, "[00:00:00] n"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

} // namespace
} // namespace talvoro
