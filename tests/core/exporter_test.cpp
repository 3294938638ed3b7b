/*
 * Golden tests for how Exporter renders segments as plain text, SRT, WebVTT, CSV, JSON and
 * Markdown, how it builds export file names, and ExportFormat's names. Rendering takes a clock
 * callback, so the Markdown creation date is fixed. LocaleAndZone sets LC_ALL and TZ for one test
 * and puts the earlier values back, so dates, zones and digits are checked under chosen settings.
 * The fixture's quotes, angle brackets and ampersands show each format's escaping in the exact
 * output.
 */
#include "core/Exporter.h"

#include "core/ExportFormat.h"
#include "core/SegmentsText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>

namespace talvoro {
namespace {

using namespace std::chrono;

// Sets TZ and the locale for one test and restores them afterwards.
class LocaleAndZone {
public:
    // The current values are saved before they are overwritten, so the destructor can restore
    // exactly what was there before.
    LocaleAndZone(const char* locale, const char* zone) {
        save("LC_ALL", savedLocale_);
        save("TZ", savedZone_);
        setenv("LC_ALL", locale, 1);
        setenv("TZ", zone, 1);
    }
    // When guards are nested, they are destroyed in reverse order, so the outer guard's restore
    // runs last and leaves the values from before the test.
    ~LocaleAndZone() {
        restore("LC_ALL", savedLocale_);
        restore("TZ", savedZone_);
    }

private:
    // `into` stays empty when the variable is unset; restore reads that empty optional as a
    // request to unsetenv, not to set an empty string.
    static void save(const char* name, std::optional<std::string>& into) {
        if (const char* v = std::getenv(name)) into = v;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    std::optional<std::string> savedLocale_, savedZone_;
};

system_clock::time_point unixSeconds(long long s) { return system_clock::time_point(seconds(s)); }

// 2025-03-14 09:05:00 UTC
constexpr long long march14 = 1741943100;

// A function-local static, so render's default argument and the checks that compare against the
// fixture share one vector.
const std::vector<Segment>& fixture() {
    static const std::vector<Segment> segments{
        {3.0, 4.5, "Hello, \"friend\"", "Me"},
        {12.34, 15.0, "a<b & c>d", ""},
        {3725.9, 3727.25, "and/or", "A&B"},
    };
    return segments;
}

// Every render uses the title "Q&A: Plan" and a clock fixed at march14, so the Markdown date is
// reproducible.
std::string render(ExportFormat format, const std::vector<Segment>& segments = fixture()) {
    return Exporter::render(segments, "Q&A: Plan", format, [] { return unixSeconds(march14); });
}

TEST(Exporter, PlainTextGolden) {
    EXPECT_EQ(render(ExportFormat::text), "[00:00:03] Me: Hello, \"friend\"\n"
                                          "[00:00:12] a<b & c>d\n"
                                          "[01:02:05] A&B: and/or");
    // Plain-text export is the same text that segmentsToText gives with its second argument true.
    EXPECT_EQ(render(ExportFormat::text), segmentsToText(fixture(), true));
}

// Milliseconds are truncated, not rounded: the double 12.34 lies just below 12.34, so it shows as
// 12,339. 3725.9 seconds is 1 h 2 min 5.9 s, shown as 01:02:05,900.
TEST(Exporter, SrtGolden) {
    EXPECT_EQ(render(ExportFormat::srt), "1\n"
                                         "00:00:03,000 --> 00:00:04,500\n"
                                         "Me: Hello, \"friend\"\n"
                                         "\n"
                                         "2\n"
                                         "00:00:12,339 --> 00:00:15,000\n"
                                         "a<b & c>d\n"
                                         "\n"
                                         "3\n"
                                         "01:02:05,900 --> 01:02:07,250\n"
                                         "A&B: and/or\n");
}

// The speaker goes into a voice tag, and an empty speaker gets none; & < > are escaped in the text
// and in the speaker name.
TEST(Exporter, WebVttGolden) {
    EXPECT_EQ(render(ExportFormat::vtt), "WEBVTT\n"
                                         "\n"
                                         "00:00:03.000 --> 00:00:04.500\n"
                                         "<v Me>Hello, \"friend\"\n"
                                         "\n"
                                         "00:00:12.339 --> 00:00:15.000\n"
                                         "a&lt;b &amp; c&gt;d\n"
                                         "\n"
                                         "01:02:05.900 --> 01:02:07.250\n"
                                         "<v A&amp;B>and/or\n");
}

// Numbers stay bare, while speaker and text are always quoted, with inner quotes doubled; unlike
// SRT and WebVTT, the last row has no line break.
TEST(Exporter, CsvGolden) {
    EXPECT_EQ(render(ExportFormat::csv), "start,end,speaker,text\n"
                                         "3.0,4.5,\"Me\",\"Hello, \"\"friend\"\"\"\n"
                                         "12.34,15.0,\"\",\"a<b & c>d\"\n"
                                         "3725.9,3727.25,\"A&B\",\"and/or\"");
}

// Keys are sorted, indentation is two spaces with " : " between key and value, whole doubles print
// without a fraction (3, 15), and '/' is escaped as \/.
TEST(Exporter, JsonGolden) {
    const std::string expected = R"([
  {
    "end" : 4.5,
    "speaker" : "Me",
    "start" : 3,
    "text" : "Hello, \"friend\""
  },
  {
    "end" : 15,
    "speaker" : "",
    "start" : 12.34,
    "text" : "a<b & c>d"
  },
  {
    "end" : 3727.25,
    "speaker" : "A&B",
    "start" : 3725.9,
    "text" : "and\/or"
  }
])";
    EXPECT_EQ(render(ExportFormat::json), expected);
}

// The date is written day.month.year hour:minute in the local zone, which is UTC here.
TEST(Exporter, MarkdownGolden) {
    LocaleAndZone setting("en_US.UTF-8", "UTC");
    EXPECT_EQ(render(ExportFormat::markdown), "# Q&A: Plan\n"
                                              "\n"
                                              "*Created: 14.03.2025 09:05*\n"
                                              "\n"
                                              "## Transcript\n"
                                              "\n"
                                              "`00:00:03` **Me:** Hello, \"friend\"\n"
                                              "\n"
                                              "`00:00:12` a<b & c>d\n"
                                              "\n"
                                              "`01:02:05` **A&B:** and/or\n");
}

// The same instant shows as 18:05 in Tokyo, nine hours ahead of UTC. Without a clock argument,
// render uses the current time, and the test accepts the stamp of either the instant before or the
// instant after, in case a minute ends during the call.
TEST(Exporter, MarkdownDateFollowsTheTimeZoneAndDefaultsToNow) {
    LocaleAndZone setting("de_DE.UTF-8", "Asia/Tokyo");
    EXPECT_NE(render(ExportFormat::markdown).find("*Created: 14.03.2025 18:05*"), std::string::npos);

    LocaleAndZone utc("en_US.UTF-8", "UTC");
    const auto before = system_clock::now();
    const std::string text = Exporter::render({}, "", ExportFormat::markdown);
    const auto after = system_clock::now();
    bool matched = false;
    for (auto t : {before, after}) {
        std::time_t seconds = system_clock::to_time_t(t);
        std::tm parts{};
        gmtime_r(&seconds, &parts);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%d.%m.%Y %H:%M", &parts);
        matched = matched || text == "# \n\n*Created: " + std::string(stamp) + "*\n\n## Transcript\n";
    }
    EXPECT_TRUE(matched) << text;
}

// An empty list still gives each format's frame: the WebVTT header, the CSV header row, an empty
// JSON array and the Markdown heading block; text and SRT give empty strings.
TEST(Exporter, EmptyListsRenderTheirFrames) {
    LocaleAndZone setting("en_US.UTF-8", "UTC");
    EXPECT_EQ(render(ExportFormat::text, {}), "");
    EXPECT_EQ(render(ExportFormat::srt, {}), "");
    EXPECT_EQ(render(ExportFormat::vtt, {}), "WEBVTT\n");
    EXPECT_EQ(render(ExportFormat::csv, {}), "start,end,speaker,text");
    EXPECT_EQ(nlohmann::json::parse(render(ExportFormat::json, {})), nlohmann::json::array());
    EXPECT_EQ(render(ExportFormat::markdown, {}),
              "# Q&A: Plan\n\n*Created: 14.03.2025 09:05*\n\n## Transcript\n");
}

TEST(Exporter, JsonFallsBackToEmptyArrayForNonFiniteTimes) {
    // One NaN or infinite time makes the whole JSON output an empty array, not just a list without
    // that segment.
    EXPECT_EQ(render(ExportFormat::json, {{0, 1, "a", ""}, {1, std::nan(""), "b", ""}}), "[]");
    EXPECT_EQ(render(ExportFormat::json, {{-INFINITY, 1, "a", ""}}), "[]");
}

TEST(Exporter, JsonEscapesAndReadsBackExactly) {
    // Control characters, a backslash, a slash, two- and four-byte UTF-8 characters, and a speaker
    // that is only a line feed.
    std::vector<Segment> segments{{0.1, 1e-7, "tab\there \"q\" \\ / \x01 caf\xC3\xA9 \xF0\x9F\x8E\xA4", "\n"},
                                  {1.0 / 3.0, 2e20, "", "x"}};
    const std::string text = render(ExportFormat::json, segments);
    EXPECT_NE(text.find(R"("text" : "tab\there \"q\" \\ \/ \u0001 caf)" "\xC3\xA9 \xF0\x9F\x8E\xA4\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("speaker" : "\n")"), std::string::npos);
    auto parsed = nlohmann::json::parse(text);
    ASSERT_EQ(parsed.size(), 2u);
    // 1/3, 1e-7 and 2e20 parse back to the identical double, so the numbers are written with full
    // round-trip precision.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(parsed[i]["start"].get<double>(), segments[i].start);
        EXPECT_EQ(parsed[i]["end"].get<double>(), segments[i].end);
        EXPECT_EQ(parsed[i]["text"].get<std::string>(), segments[i].text);
    }
    // Damaged UTF-8 still gives valid JSON.
    EXPECT_NO_THROW(nlohmann::json::parse(render(ExportFormat::json, {{0, 1, "bad \xFF byte", ""}})));
}

// The shortest round-trip form, with ".0" added to whole values in fixed notation (123456789012
// becomes "123456789012.0"); from 1e16 up and for 1.5e-5, exponent form is used with no ".0"; NaN
// and infinities print as nan and inf.
TEST(Exporter, CsvNumbersUseTheShortestFormWithAFraction) {
    struct Case {
        double value;
        const char* text;
    };
    for (auto [value, text] : std::initializer_list<Case>{{1.0, "1.0"}, {3.0, "3.0"}, {0.1, "0.1"}, {2.5, "2.5"},
                                                          {12.34, "12.34"}, {3725.9, "3725.9"}, {0.0, "0.0"},
                                                          {-0.0, "-0.0"}, {-61.5, "-61.5"}, {1.0 / 3.0,
                                                          "0.3333333333333333"}, {NAN, "nan"}, {INFINITY, "inf"},
                                                          {-INFINITY, "-inf"}, {1e16, "1e+16"}, {1.5e-5, "1.5e-05"},
                                                          {123456789012.0, "123456789012.0"}}) {
        const std::string csv = render(ExportFormat::csv, {{value, value, "", ""}});
        EXPECT_EQ(csv, "start,end,speaker,text\n" + std::string(text) + "," + text + ",\"\",\"\"") << value;
    }
    // Commas and line feeds stay inside the quotes.
    EXPECT_EQ(render(ExportFormat::csv, {{1, 2, "x,\ny", "S, \"T\""}}),
              "start,end,speaker,text\n1.0,2.0,\"S, \"\"T\"\"\",\"x,\ny\"");
}

TEST(Exporter, NumbersIgnoreTheLocale) {
    LocaleAndZone setting("de_DE.UTF-8", "UTC");
    // setlocale("") makes the C library use the German locale, whose decimal mark is a comma; the
    // output still uses '.', and the C locale is set back so later tests start from it.
    std::setlocale(LC_ALL, "");
    EXPECT_EQ(render(ExportFormat::csv, {{2.5, 3, "", ""}}), "start,end,speaker,text\n2.5,3.0,\"\",\"\"");
    std::setlocale(LC_ALL, "C");
}

TEST(Exporter, WebVttEscapesAmpersandsFirst) {
    // & is escaped before < and >, so an existing "&lt;" becomes "&amp;lt;", while the "&lt;" made
    // from '<' is not escaped a second time.
    EXPECT_EQ(render(ExportFormat::vtt, {{0, 1, "&lt; <b>", "A&B<"}}),
              "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\n<v A&amp;B&lt;>&amp;lt; &lt;b&gt;\n");
}

// A segment's text may hold line breaks (the editor is multi-line). An empty
// line ends a subtitle cue, so SRT and WebVTT keep each line of the text but
// never a blank one; a lone line break stays a line break.
struct CueCase {
    const char* text;
    const char* speaker;
    // The whole expected cue body for SRT, including a "Speaker: " prefix when there is a speaker.
    const char* srtPayload;
    const char* vttPayload;
};

// Lets gtest print a case's text when a check fails, rather than the struct's raw bytes.
void PrintTo(const CueCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.text)); }

class CueLines : public testing::TestWithParam<CueCase> {};

TEST_P(CueLines, NeverHoldABlankLine) {
    const CueCase& c = GetParam();
    // A second cue, "Next.", follows, so each check also shows that exactly one blank line
    // separates the two cues.
    const std::vector<Segment> segments{{1, 2, c.text, c.speaker}, {3, 4, "Next.", ""}};
    EXPECT_EQ(render(ExportFormat::srt, segments), std::string("1\n00:00:01,000 --> 00:00:02,000\n") + c.srtPayload
                                                       + "\n\n2\n00:00:03,000 --> 00:00:04,000\nNext.\n");
    EXPECT_EQ(render(ExportFormat::vtt, segments), std::string("WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n")
                                                       + c.vttPayload + "\n\n00:00:03.000 --> 00:00:04.000\nNext.\n");
    // The other formats keep the text exactly.
    EXPECT_EQ(nlohmann::json::parse(render(ExportFormat::json, segments))[0]["text"], c.text);
}

// Traced cases: "\r\n" and a lone "\r" both become line breaks; a line of spaces, tabs or no-break
// spaces counts as blank and is dropped; leading and trailing blank lines go; a text that starts
// with a line break keeps it after the speaker prefix; spaces inside a line are kept.
INSTANTIATE_TEST_SUITE_P(
    Table, CueLines,
    testing::Values(
        CueCase{"First paragraph.\n\nSecond paragraph.", "Me", "Me: First paragraph.\nSecond paragraph.",
                "<v Me>First paragraph.\nSecond paragraph."},
        CueCase{"line one\nline two", "", "line one\nline two", "line one\nline two"},
        CueCase{"above\n   \t\nbelow", "", "above\nbelow", "above\nbelow"},
        CueCase{"a\r\n\r\nb\rc", "", "a\nb\nc", "a\nb\nc"},
        // No-break and ideographic spaces make a line blank too.
        CueCase{"a\n\xC2\xA0\xE3\x80\x80\nb", "", "a\nb", "a\nb"},
        CueCase{"\n\nstarts late\n\n", "", "starts late", "starts late"},
        CueCase{"\nafter the name", "A&B", "A&B: \nafter the name", "<v A&amp;B>\nafter the name"},
        CueCase{"  kept  \n  spaces  ", "", "  kept  \n  spaces  ", "  kept  \n  spaces  "},
        CueCase{"<b>\n\n&", "", "<b>\n&", "&lt;b&gt;\n&amp;"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

struct SanitizeCase {
    const char* title;
    const char* expected;
};

void PrintTo(const SanitizeCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.title)); }

class Sanitizer : public testing::TestWithParam<SanitizeCase> {};

TEST_P(Sanitizer, MakesTitlesSafeForFileNames) {
    EXPECT_EQ(Exporter::sanitizedForFileName(GetParam().title), GetParam().expected) << GetParam().title;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Sanitizer,
    testing::Values(SanitizeCase{"Q&A: Plan", "Q&A- Plan"}, SanitizeCase{"", "Meeting"},
                    SanitizeCase{"   ", "Meeting"}, SanitizeCase{"///", "Meeting"}, SanitizeCase{"--", "Meeting"},
                    SanitizeCase{"\n", "Meeting"}, SanitizeCase{" - \n - ", "Meeting"},
                    SanitizeCase{"a/\\:*?\"<>|b", "a---------b"}, SanitizeCase{"a//b", "a--b"},
                    SanitizeCase{"Plan\n", "Plan\n"}, SanitizeCase{"\t Plan \t", "Plan"},
                    SanitizeCase{"-Plan-", "-Plan-"}, SanitizeCase{"snake_case name", "snake_case name"},
                    // No-break and ideographic spaces are space separators.
                    SanitizeCase{"\xC2\xA0Plan\xE3\x80\x80", "Plan"},
                    SanitizeCase{"\xE2\x80\xA8", "Meeting"},
                    SanitizeCase{"Caf\xC3\xA9 ", "Caf\xC3\xA9"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(Exporter, SanitizerReplacesNul) {
    // NUL is replaced like the other forbidden characters, and a title of NUL alone falls back to
    // "Meeting".
    EXPECT_EQ(Exporter::sanitizedForFileName(std::string("a\0b", 3)), "a-b");
    EXPECT_EQ(Exporter::sanitizedForFileName(std::string("\0", 1)), "Meeting");
}

// A title of megabytes (any title a manifest holds) still makes a name a
// file system takes: cut by bytes, never inside a character.
TEST(Exporter, FileNameOfAHugeTitleFitsAndKeepsWholeCharacters) {
    LocaleAndZone setting("en_US.UTF-8", "Europe/Berlin");
    const auto date = unixSeconds(march14 - 3600);
    std::string euros = "a";
    // An 'a' followed by 100000 three-byte characters, so most byte positions where a cut could
    // fall lie inside a character.
    for (int i = 0; i < 100000; ++i) euros += "\xE2\x82\xAC";
    for (const std::string& title : {std::string(5 * 1024 * 1024, 'T'), euros}) {
        const std::string name = Exporter::fileName(title, ExportFormat::markdown, date);
        EXPECT_LE(name.size(), 255u);
        EXPECT_GT(name.size(), 200u);
        // A name is "YYYY-MM-DD_HH-MM_" (17 bytes), then the title part, then ".md" (3 bytes);
        // this takes the title part that was kept.
        const std::string kept = name.substr(17, name.size() - 17 - 3);
        EXPECT_EQ(title.compare(0, kept.size(), kept), 0);
        // The cut falls on a character boundary: either the whole title was kept, or the next byte
        // of the title is not a UTF-8 continuation byte (top bits 10).
        EXPECT_TRUE(kept.size() == title.size() || (static_cast<unsigned char>(title[kept.size()]) & 0xC0) != 0x80);
    }
}

TEST(Exporter, FileNameUsesLocalTimeAndTheExtension) {
    // 2025-03-14 08:05 UTC is 09:05 in Berlin.
    LocaleAndZone setting("en_US.UTF-8", "Europe/Berlin");
    const auto date = unixSeconds(march14 - 3600);
    EXPECT_EQ(Exporter::fileName("Weekly sync", ExportFormat::markdown, date), "2025-03-14_09-05_Weekly sync.md");
    // The underscore stays and the colon becomes '-', as in the sanitizer; an empty title becomes
    // "Meeting".
    EXPECT_EQ(Exporter::fileName("a_b: c", ExportFormat::csv, date), "2025-03-14_09-05_a_b- c.csv");
    EXPECT_EQ(Exporter::fileName("", ExportFormat::json, date), "2025-03-14_09-05_Meeting.json");
    {
        LocaleAndZone newYork("en_US.UTF-8", "America/New_York");
        // On this date New York is four hours behind UTC, so 08:05 UTC shows as 04:05.
        EXPECT_EQ(Exporter::fileName("x", ExportFormat::srt, date), "2025-03-14_04-05_x.srt");
    }
}

// TZ may hold a POSIX rule instead of a zone name; both the file name and
// the Markdown date follow it, in summer and in winter.
TEST(Exporter, PosixRulesInTzAreFollowed) {
    struct Case {
        const char* zone;
        long long unix;
        const char* name;
        const char* created;
    };
    // 2025-03-14 09:05 UTC; 2025-07-01 12:00 UTC.
    const std::vector<Case> cases = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", march14 - 3600, "2025-03-14_09-05_x.md", "14.03.2025 09:05"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1751371200, "2025-07-01_14-00_x.md", "01.07.2025 14:00"},
        {"EST5EDT,M3.2.0,M11.1.0", 1751371200, "2025-07-01_08-00_x.md", "01.07.2025 08:00"},
        {"<+0530>-5:30", march14 - 3600, "2025-03-14_13-35_x.md", "14.03.2025 13:35"},
        {"Europe/Berlin", 1751371200, "2025-07-01_14-00_x.md", "01.07.2025 14:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.unix));
        LocaleAndZone setting("en_US.UTF-8", c.zone);
        const auto date = unixSeconds(c.unix);
        EXPECT_EQ(Exporter::fileName("x", ExportFormat::markdown, date), c.name);
        const std::string text = Exporter::render({}, "", ExportFormat::markdown, [&] { return date; });
        EXPECT_NE(text.find(std::string("*Created: ") + c.created + "*"), std::string::npos) << text;
    }
}

// Under an Arabic locale, the date in the file name is written with that locale's digits, while
// the title and the extension stay as given.
TEST(Exporter, FileNameDigitsFollowTheLocale) {
    LocaleAndZone setting("ar_EG.UTF-8", "UTC");
    const std::string name = Exporter::fileName("x", ExportFormat::text,
                                                unixSeconds(march14));
    // Arabic-Indic digits: 2025 is U+0662 U+0660 U+0662 U+0665.
    EXPECT_EQ(name.rfind("\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA5", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 6), "_x.txt");
}

TEST(ExportFormat, RawValuesAndNames) {
    std::vector<std::string> raw, names;
    for (auto format : allExportFormats) {
        raw.emplace_back(rawValue(format));
        names.emplace_back(displayName(format));
        EXPECT_EQ(exportFormatFromRawValue(rawValue(format)), format);
    }
    EXPECT_EQ(raw, (std::vector<std::string>{"md", "txt", "srt", "vtt", "csv", "json"}));
    EXPECT_EQ(names, (std::vector<std::string>{"Markdown", "Plain Text", "SRT", "WebVTT", "CSV", "JSON"}));
    // Parsing accepts only the exact raw values: other letter case, surrounding spaces and the
    // longer names are all refused.
    for (const char* bad : {"markdown", "MD", "", " md", "md ", "text"})
        EXPECT_FALSE(exportFormatFromRawValue(bad)) << bad;
}

} // namespace
} // namespace talvoro
