/*
 * Tests Segment equality, which compares the times as doubles and the texts canonically. It also
 * tests canonicallyEqual on its own, and how strictly decodeSegments reads a list. Finally it
 * checks that encodeSegmentsCompact round-trips values exactly and refuses times that are not
 * finite.
 */
#include "core/Segment.h"

#include "core/EncodingError.h"
#include "core/UnicodeText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace talvoro {
namespace {

// The same letter in two spellings: one precomposed code point, and a base letter followed by a
// combining mark.
const std::string eAcute = "\xC3\xA9";         // é precomposed
const std::string eCombining = "e\xCC\x81";   // e + combining acute

TEST(Segment, EqualityComparesTimesAsFloatsAndTextsCanonically) {
    Segment a{1.0, 2.0, "Caf" + eAcute, "Ren" + eAcute};
    Segment b{1.0, 2.0, "Caf" + eCombining, "Ren" + eCombining};
    // The two segments differ only in how their text and speaker are spelled, so they compare
    // equal.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, (Segment{1.0, 2.5, a.text, a.speaker}));
    EXPECT_NE(a, (Segment{1.0, 2.0, "Cafe", a.speaker}));

    Segment nan{std::nan(""), 2.0, "x", ""};
    // The times are compared as doubles, so a NaN start makes a segment unequal even to itself.
    EXPECT_FALSE(nan == nan);
    EXPECT_FALSE(nan == (Segment{std::nan(""), 2.0, "x", ""}));
    // As doubles, 0.0 and -0.0 are equal, so these segments are too.
    EXPECT_EQ((Segment{0.0, 1, "", ""}), (Segment{-0.0, 1, "", ""}));
}

TEST(UnicodeText, CanonicalEquivalence) {
    EXPECT_TRUE(canonicallyEqual(eAcute, eCombining));
    EXPECT_TRUE(canonicallyEqual("", ""));
    EXPECT_FALSE(canonicallyEqual("e", eAcute));
    // Ω (ohm sign) is canonically the Greek capital omega.
    EXPECT_TRUE(canonicallyEqual("\xE2\x84\xA6", "\xCE\xA9"));
    // Compatibility forms are not canonical: the "fi" ligature stays apart.
    EXPECT_FALSE(canonicallyEqual("\xEF\xAC\x81", "fi"));
    // Two different damaged texts must not become equal through replacement.
    EXPECT_FALSE(canonicallyEqual("\xFF", "\xFE"));
    // The same invalid bytes on both sides still compare equal.
    EXPECT_TRUE(canonicallyEqual("\xFF", "\xFF"));
}

// Each case holds the JSON of one element and says whether a list holding only that element must
// decode.
struct DecodeCase {
    const char* name;
    const char* json;
    bool readable;
};

// Makes gtest print the case's JSON when an assertion fails, instead of raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.json; }

class SegmentDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(SegmentDecoding, IsStrict) {
    const auto& c = GetParam();
    // The element is wrapped in brackets, because decodeSegments reads a whole list.
    auto segments = decodeSegments(std::string("[") + c.json + "]");
    EXPECT_EQ(segments.has_value(), c.readable) << c.json;
}

// Each case's name becomes the name of its test. Whole-number times and extra members are
// accepted. The speaker must be present as a string, and null is refused. A number too large for a
// double is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, SegmentDecoding,
    testing::Values(DecodeCase{"complete", R"({"start":1.5,"end":2,"text":"a","speaker":"b"})", true},
                    DecodeCase{"wholeNumbers", R"({"start":3,"end":4,"text":"a","speaker":""})", true},
                    DecodeCase{"extraMember", R"({"start":1,"end":2,"text":"a","speaker":"","x":[1]})", true},
                    DecodeCase{"noSpeaker", R"({"start":1,"end":2,"text":"a"})", false},
                    DecodeCase{"nullSpeaker", R"({"start":1,"end":2,"text":"a","speaker":null})", false},
                    DecodeCase{"stringStart", R"({"start":"1","end":2,"text":"a","speaker":""})", false},
                    DecodeCase{"numberText", R"({"start":1,"end":2,"text":5,"speaker":""})", false},
                    DecodeCase{"noEnd", R"({"start":1,"text":"a","speaker":""})", false},
                    DecodeCase{"boolEnd", R"({"start":1,"end":true,"text":"a","speaker":""})", false},
                    DecodeCase{"overflowingNumber", R"({"start":1e400,"end":2,"text":"a","speaker":""})", false},
                    DecodeCase{"notObject", R"([1,2,"a","b"])", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Segment, OneBadElementMakesTheWholeListUnreadable) {
    // One incomplete element refuses the whole list. A bare object and text that is not JSON are
    // refused too.
    EXPECT_FALSE(decodeSegments(R"([{"start":1,"end":2,"text":"a","speaker":""},{"start":1}])"));
    EXPECT_FALSE(decodeSegments(R"({"start":1,"end":2,"text":"a","speaker":""})"));
    EXPECT_FALSE(decodeSegments("not json"));
    // An empty array decodes to an empty list, which is different from a refusal.
    ASSERT_TRUE(decodeSegments("[]"));
    EXPECT_TRUE(decodeSegments("[]")->empty());
}

TEST(Segment, EncodingRoundTripsExactlyAndRefusesNonFiniteTimes) {
    // The times include values with no exact decimal form, such as 0.1 and one third. These must
    // come back bit for bit after encoding.
    std::vector<Segment> segments{{0.1, 2.3, "caf\xC3\xA9 \"/\\\n", ""}, {12.34, 1e-7, "x", "Speaker 1"},
                                  {3725.9, 1.0 / 3.0, "", "Me"}};
    auto decoded = decodeSegments(encodeSegmentsCompact(segments));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*decoded)[i].start, segments[i].start);
        EXPECT_EQ((*decoded)[i].end, segments[i].end);
        EXPECT_EQ((*decoded)[i].text, segments[i].text);
        EXPECT_EQ((*decoded)[i].speaker, segments[i].speaker);
    }
    // The text holds a newline, yet the compact encoding has none, so the newline must be written
    // as an escape.
    EXPECT_EQ(encodeSegmentsCompact(segments).find('\n'), std::string::npos);

    // NaN and infinity are refused in either time field, with an EncodingError.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(encodeSegmentsCompact({{0, bad, "", ""}}), EncodingError);
        EXPECT_THROW(encodeSegmentsCompact({{bad, 0, "", ""}}), EncodingError);
    }
}

} // namespace
} // namespace talvoro
