/*
 * Checks JsonReader::parse against nlohmann's non-throwing parser, on fixed edge cases and on many
 * randomly damaged documents. For each text, both results are reduced to one string: the dump of
 * the value, or "refused". Matching strings mean both parsers accept the same texts and build the
 * same values. A last test reads one very long string whole, with escapes at both ends.
 */
#include "core/JsonReader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace talvoro {
namespace {

using nlohmann::json;

// What nlohmann's parser makes of the text: its dump (which tells integers,
// unsigned integers and floats apart), or "refused".
std::string byNlohmann(const std::string& text)
{
    // With a null callback and exceptions turned off, bad input gives a discarded value instead of
    // a throw, so a refusal can be compared like any other result.
    const json parsed = json::parse(text, nullptr, false);
    return parsed.is_discarded() ? "refused" : parsed.dump();
}

// The reader's result converts to false on refusal, so it yields the same "refused" mark as
// byNlohmann and can be compared string for string.
std::string byReader(const std::string& text)
{
    const auto parsed = JsonReader::parse(text);
    return parsed ? parsed->dump() : "refused";
}

TEST(JsonReader, AcceptsAndRefusesWhatNlohmannDoesWithTheSameValues)
{
    using namespace std::string_literals;
    // The literals ending in s keep their embedded NUL bytes. Without the suffix each would stop
    // at the first NUL. The accepted cases include integers just past the signed and unsigned
    // 64-bit ranges, a byte order mark at the very start, and nesting 2000 deep. Among the refused
    // cases are a byte order mark inside an array, truncated or overlong UTF-8, and lone
    // surrogates.
    const std::vector<std::string> texts = {
        // Accepted.
        "[]", "{}", " [ ] ", "\t\r\n{\n}\n", "0", "-0", "-0.0", "12", "-12", "1.5e3", "1E-2", "2e+2",
        "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "1e-400",
        "true", "false", "null", R"("")", R"("plain")", R"({"a":1,"a":2})", R"({"a":{"b":[1]},"a":3})",
        R"([{"start":0,"end":1.25,"text":"Hi","speaker":"Speaker 1","extra":[null,{}]}])",
        R"(["\" \\ \/ \b \f \n \r \t"])", R"("\u0000\u0041\u00e9\u20AC\uD83D\uDE00")", "\"\x7F\"",
        "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xED\x9F\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF\"",
        "\xEF\xBB\xBF{}", R"({"k" : [ 1 , 2 ] })", std::string(2000, '[') + std::string(2000, ']'),
        // Refused.
        "", " ", "[", "]", "[1,]", "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "{1:2}", "{\"a\":}", "[]]", "[] []",
        "01", "-", "+1", ".5", "1.", "1e", "1e+", "--1", "1-2", "0x10", "1e400", "-1e400", "NaN", "Infinity",
        "tru", "truex", "nul", "True", "'a'", R"("open)", "\"a\"\"", R"("\x")", R"("\u12")", R"("\u12G4")",
        R"("\uD800")", R"("\uDC00")", R"("\uD800\u0041")", R"("\uD800x")", R"("\)", "\"tab\there\"",
        "\"\x01\"", "\"nul\0here\""s, "\"\xC0\xAF\"", "\"\xC1\xBF\"", "\"\xE0\x80\xAF\"",
        // A NUL byte where a token would start ends the text.
        "[1]\0"s, "[1]\0garbage"s, "1\0"s, "\0"s, "[1,\0]"s, "tru\0e"s,
        "\"\xED\xA0\x80\"", "\"\xF0\x80\x80\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xFF\"",
        "\"\x80\"", "\"\xC3\"", "\"\xE2\x82\"", "\"\xC3\x28\"", "\xEF\xBB{}", "\xEF{}", "[\xEF\xBB\xBF]",
        "/* no */ {}", "{} // no", std::string(2000, '[') + std::string(1999, ']'),
    };
    // The failure message is dumped with the replace error handler, so a case holding invalid
    // UTF-8 can still be printed.
    for (const std::string& text : texts)
        EXPECT_EQ(byReader(text), byNlohmann(text)) << "for " << json(text).dump(-1, ' ', false,
                                                                              json::error_handler_t::replace);
}

TEST(JsonReader, AgreesWithNlohmannOnDamagedDocuments)
{
    // Each seed damaged many ways: bytes dropped, doubled, replaced or put in
    // from the characters JSON turns on.
    const std::vector<std::string> seeds = {
        R"([{"start":0,"end":1.5,"text":"Good morning, caf\u00e9 \"team\"","speaker":"Speaker 1"},)"
        R"({"start":1.5,"end":3e0,"text":"\uD83D\uDE00 ok\n","speaker":""}])",
        R"({"id":"A-1","title":"Stand-up","createdAt":-12.5,"micFileName":null,"systemFileName":"A-1_s.wav"})",
        "{\"Speaker 1\":\"R\xC3\xA9my\",\"Speaker 2\":\"\\t\\u0041\",\"n\":[true,false,null,-0,1E+2]}",
    };
    using namespace std::string_literals;
    // The s suffix keeps the NUL in the alphabet. The other bytes are quotes, brackets, digits,
    // keyword letters, control characters and UTF-8 lead and continuation bytes.
    const std::string alphabet = "\"\\{}[],: 0123456789.eE+-tfnulrsaxu\t\n/\x00\x1F\x7F\x80\xBF\xC3\xE2\xED\xF0\xF4\xFF"
                                 "\xA0\x9F\xEF\xBB"s;
    // A fixed seed makes each run damage the seeds in the same way, so a failure can be repeated.
    std::mt19937 random(2611);
    for (const std::string& seed : seeds) {
        // Each seed must parse first, so every round starts from a valid document and only the
        // damage differs.
        ASSERT_NE(byNlohmann(seed), "refused");
        for (int round = 0; round < 4000; ++round) {
            std::string text = seed;
            // Each round applies one to three damages. The loop condition stops early if erasing
            // has emptied the text.
            const int damages = 1 + int(random() % 3);
            for (int d = 0; d < damages && !text.empty(); ++d) {
                const std::size_t at = random() % text.size();
                const char c = alphabet[random() % alphabet.size()];
                switch (random() % 4) {
                case 0: text.erase(at, 1); break;
                case 1: text.insert(at, 1, c); break;
                case 2: text[at] = c; break;
                // Inserting a copy of the byte already at that position doubles it.
                default: text.insert(at, 1, text[at]); break;
                }
            }
            // ASSERT_EQ ends the test at the first disagreement and prints that text, instead of
            // reporting thousands of failures.
            ASSERT_EQ(byReader(text), byNlohmann(text))
                << "for " << json(text).dump(-1, ' ', false, json::error_handler_t::replace);
        }
    }
}

TEST(JsonReader, ReadsALongTextWholeWithEscapesAtBothEnds)
{
    // The filler is 3 MiB, much larger than the escapes around it.
    const std::string middle(3u * 1024u * 1024u, 'w');
    // The string opens with the escapes for é and a quote, and closes with the escapes for a
    // backslash and a quote. Those escapes sit at the very start and the very end of the long
    // text.
    const auto parsed = JsonReader::parse("[{\"text\":\"\\u00e9\\\"" + middle + "\\\\\\\"\"}]");
    ASSERT_TRUE(parsed);
    // The expected value has the escapes decoded: é as its two UTF-8 bytes, then the quote, the
    // filler, a backslash and a quote.
    EXPECT_EQ((*parsed)[0]["text"].get<std::string>(), "\xC3\xA9\"" + middle + "\\\"");
}

} // namespace
} // namespace talvoro
