/*
 * Runs segmentWindow over a table of decoded token lists and compares each result's segments and
 * seek advance with the expected value. The name of a failing case is printed with the mismatch.
 * Seek and window length are counted in frames of 10 ms, and each timestamp step is 20 ms.
 */
#include "ScriptedModel.h"

#include "whisper/WindowSegments.h"

#include <gtest/gtest.h>

namespace talvoro::whisper {

// Readable failures: found by argument-dependent lookup.
void PrintTo(const WindowSegments& w, std::ostream* out) {
    *out << "advance " << w.seekAdvance << ":";
    // Prints the advance, then each segment as [start, end, "text"], so a failed comparison shows
    // every field.
    for (const auto& s : w.segments) *out << " [" << s.start << ", " << s.end << ", \"" << s.text << "\"]";
}

namespace {

using test::Ids;

// seek is the window's start and windowFrames its length, both in frames.
struct SegmentCase {
    const char* name;
    std::vector<std::int32_t> tokens;
    int seek;
    int windowFrames;
    WindowSegments expected;
};

TEST(WindowSegments, Table) {
    const auto ts = Ids::ts;
    const std::int32_t hello = Ids::hello, world = Ids::world;
    // For example, seek 1234 adds 12.34 s, ts(50) is 1.0 s and the closing pair ts(50) advances
    // 100 frames; empty tokens still yield one empty segment spanning the window.
    const SegmentCase cases[] = {
        {"ends in a pair: advance to its time",
         {ts(0), hello, ts(50), ts(50), world, ts(150), ts(150)}, 0, 3000,
         {{{0.0f, 1.0f, " hello"}, {1.0f, 3.0f, " world"}}, 300}},
        {"ends in a single timestamp: the whole window",
         {ts(0), hello, ts(50), ts(50), world, ts(150)}, 0, 3000,
         {{{0.0f, 1.0f, " hello"}, {1.0f, 3.0f, " world"}}, 3000}},
        {"a pair with a gap starts the next segment at its second timestamp",
         {ts(0), hello, ts(50), ts(60), world, ts(150), ts(150)}, 0, 3000,
         {{{0.0f, 1.0f, " hello"}, {1.2f, 3.0f, " world"}}, 300}},
        {"no pair and no closing timestamp: the whole window",
         {ts(0), hello, world}, 0, 700,
         {{{0.0f, 7.0f, " hello world"}}, 700}},
        {"no pair: ends at its last timestamp",
         {ts(0), hello, ts(120)}, 0, 3000,
         {{{0.0f, 2.4f, " hello"}}, 3000}},
        {"window offset from seek, 32-bit times",
         {ts(0), hello, ts(50), ts(50)}, 1234, 3000,
         {{{12.34f, float(12.34 + 1.0), " hello"}}, 100}},
        {"late start in a later window",
         {ts(17), hello, ts(1499), ts(1499)}, 4321, 3000,
         {{{float(43.21 + 0.34), float(43.21 + 29.98), " hello"}}, 2998}},
        {"nothing decoded", {}, 300, 2000, {{{3.0f, 23.0f, ""}}, 2000}},
    };
    const Tokenizer tokenizer = test::smallTokenizer();
    for (const SegmentCase& c : cases)
        EXPECT_EQ(segmentWindow(c.tokens, tokenizer, c.seek, c.windowFrames), c.expected) << c.name;
}

} // namespace
} // namespace talvoro::whisper
