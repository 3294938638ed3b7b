#include "core/DisplayText.h"
#include "core/Error.h"

#include <gtest/gtest.h>

#include <string>

namespace talvoro {
namespace {

struct CutCase {
    std::string text;
    std::size_t limit;
    std::string expected;
};

TEST(DisplayText, CutsToTheLimitWithAnEllipsisAndNeverSplitsACharacter) {
    const std::string ellipsis = "\u2026";
    const CutCase cases[] = {
        {"Weekly", 6, "Weekly"},                       // fits exactly
        {"Weekly sync", 6, "Weekl" + ellipsis},        // five characters and the ellipsis
        {"\u00e9t\u00e9 2026", 4, "\u00e9t\u00e9" + ellipsis},   // two-byte characters kept whole
        {"\U0001F600\U0001F600\U0001F600", 2, "\U0001F600" + ellipsis}, // four-byte characters
        {"\xff\xfe\xfd\xfc", 3, "\xff\xfe" + ellipsis},  // damaged bytes count one each
        {"\xe2\x82", 5, "\xe2\x82"},                   // a cut-off character stays whole
        {"", 3, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DisplayText::cut(c.text, c.limit), c.expected) << c.text;
        EXPECT_LE(DisplayText::characterCount(DisplayText::cut(c.text, c.limit), 100), c.limit) << c.text;
    }
}

TEST(DisplayText, AHugeTextIsCutAndCountedOnlyAsFarAsNeeded) {
    const std::string huge(50u * 1024u * 1024u, 'x');
    const std::string shown = DisplayText::cut(huge);
    EXPECT_EQ(DisplayText::characterCount(shown, 1000), DisplayText::titleLimit);
    EXPECT_EQ(DisplayText::characterCount(huge, 7), 7u);
    EXPECT_FALSE(DisplayText::fits(huge));
    EXPECT_TRUE(DisplayText::fits(std::string(DisplayText::titleLimit, 'x')));
    EXPECT_FALSE(DisplayText::fits(std::string(DisplayText::titleLimit + 1, 'x')));
}

TEST(DisplayText, SingleLineShowsEveryLineBreakAndControlCharacterAsOneSpace) {
    const std::pair<std::string, std::string> cases[] = {
        {"Weekly\nFORGED \u2014 Forged entry", "Weekly FORGED \u2014 Forged entry"},
        {"a\r\nb", "a  b"},
        {std::string("nul\0tab\tvt\vff\fesc\x1b", 18), "nul tab vt ff esc "},
        {"del\x7f", "del "},
        {"next\u0085line, csi\u009b, c1 start\u0080", "next line, csi , c1 start "},
        {"line\u2028paragraph\u2029end", "line paragraph end"},
        // Neighbours of the replaced characters stay: no-break space, the
        // other general punctuation, letters sharing a lead byte.
        {"\u00a0\u2027\u202a\u00e9\u0100\u2014\U0001F600", "\u00a0\u2027\u202a\u00e9\u0100\u2014\U0001F600"},
        // Damaged bytes pass as they are, also a lone C1 byte or a cut-off
        // separator at the end.
        {"\x85\xff\xc2", "\x85\xff\xc2"},
        {"end\xe2\x80", "end\xe2\x80"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(DisplayText::singleLine(text), expected) << text;
}

TEST(ErrorText, AReasonThatEndsItsOwnSentenceGetsNoSecondStop) {
    const std::pair<std::string, std::string> cases[] = {
        {"The mic track ended early: the device went away", "The mic track ended early: the device went away."},
        {"The mic track ended early: the device went away.", "The mic track ended early: the device went away."},
        {"Is the server running?", "Is the server running?"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(withFullStop(text), expected);
}

} // namespace
} // namespace talvoro
