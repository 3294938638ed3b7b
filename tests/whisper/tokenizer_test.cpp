/*
 * Exercises the Tokenizer loaded from a folder holding tokenizer.json and generation_config.json:
 * control ids found by their content in both vocabulary sizes, decodeText over byte-level tokens,
 * the byte-level mapping and the repair of invalid UTF-8. Decoding drops timestamps and control
 * tokens, joins the bytes of the remaining tokens, and only then replaces invalid sequences, so a
 * character may be split across tokens. Damaged or missing files must raise TokenizerError naming
 * the file at fault, both in damagedFiles and in the diagnostic text.
 */
#include "whisper/ByteLevel.h"
#include "whisper/RecognizerErrors.h"
#include "whisper/Tokenizer.h"
#include "whisper/Utf8.h"

#include "TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>

namespace talvoro::whisper {
namespace {

// Each vocabulary size has its own folder, "vocab-" plus the size, under TALVORO_TEST_TOKENIZERS.
std::filesystem::path tokenizerFolder(int vocabularySize) {
    return std::filesystem::path(TALVORO_TEST_TOKENIZERS) / ("vocab-" + std::to_string(vocabularySize));
}

struct LayoutCase {
    int vocabularySize;
    std::int32_t endOfText, startOfTranscript, transcribe, noSpeech, noTimestamps, timestampBegin;
    std::size_t languageCount;
    bool hasCantonese;
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.vocabularySize << " tokens"; }

class PublishedLayout : public ::testing::TestWithParam<LayoutCase> {};

// Language lookup is case-sensitive, so "EN" is not found; "en" and "de" have the same ids in both
// layouts, while "yue" exists only in the larger one.
TEST_P(PublishedLayout, ControlTokensAreFoundByContent) {
    const LayoutCase& c = GetParam();
    Tokenizer tokenizer = Tokenizer::load(tokenizerFolder(c.vocabularySize));
    const SpecialTokens& s = tokenizer.specialTokens();
    EXPECT_EQ(s.endOfText, c.endOfText);
    EXPECT_EQ(s.startOfTranscript, c.startOfTranscript);
    EXPECT_EQ(s.transcribe, c.transcribe);
    EXPECT_EQ(s.noSpeech, c.noSpeech);
    EXPECT_EQ(s.noTimestamps, c.noTimestamps);
    EXPECT_EQ(s.timestampBegin, c.timestampBegin);
    EXPECT_EQ(s.languages.size(), c.languageCount);
    EXPECT_EQ(tokenizer.languageToken("en"), std::optional<std::int32_t>(50259));
    EXPECT_EQ(tokenizer.languageToken("de"), std::optional<std::int32_t>(50261));
    EXPECT_EQ(tokenizer.languageToken("yue").has_value(), c.hasCantonese);
    EXPECT_FALSE(tokenizer.languageToken("xx").has_value());
    EXPECT_FALSE(tokenizer.languageToken("EN").has_value());
    EXPECT_TRUE(s.otherSpecial.empty());
    // The last timestamp, <|30.00|>, is the last token of the vocabulary.
    EXPECT_EQ(tokenizer.tokenBytes(c.vocabularySize - 1), "<|30.00|>");
    EXPECT_EQ(tokenizer.tokenBytes(s.timestampBegin), "<|0.00|>");
}

// In the 51866 layout every id from transcribe on is one higher than in the 51865 layout, and the
// language table has one more entry.
INSTANTIATE_TEST_SUITE_P(
    BothVocabularies, PublishedLayout,
    ::testing::Values(LayoutCase{51865, 50257, 50258, 50359, 50362, 50363, 50364, 99, false},
                      LayoutCase{51866, 50257, 50258, 50360, 50363, 50364, 50365, 100, true}),
    [](const auto& info) { return "vocab" + std::to_string(info.param.vocabularySize); });

// Byte tokens of the generated vocabulary come in the byte alphabet's order:
// the printable bytes first, then the others.
std::int32_t byteToken(unsigned char byte) {
    // The printable set covers '!'..'~' (94 bytes), 0xA1..0xAC (12) and 0xAE..0xFF (82): 188 bytes
    // that take ids 0..187.
    auto printable = [](int b) { return (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE); };
    std::int32_t id = 0;
    // The second pass numbers the other 68 bytes from 188 in byte order, so byteToken('!') is 0
    // and byteToken(' ') is 188 + 32 = 220.
    for (int pass = 0; pass < 2; ++pass)
        for (int b = 0; b < 256; ++b) {
            if (printable(b) != (pass == 0)) continue;
            if (b == byte) return id;
            ++id;
        }
    return -1;
}

struct DecodeCase {
    const char* name;
    std::vector<std::int32_t> ids;
    std::string text;
};

TEST(TokenizerDecode, Table) {
    Tokenizer tokenizer = Tokenizer::load(tokenizerFolder(51866));
    // Fixed ids that the test vocabulary is expected to hold just after its 256 byte tokens (ids
    // 0..255).
    const std::int32_t hello = 256, world = 257, niPrefix = 259, grinPrefix = 260;
    const std::int32_t firstTimestamp = tokenizer.specialTokens().timestampBegin;
    const std::int32_t eot = tokenizer.specialTokens().endOfText;
    const std::int32_t sot = tokenizer.specialTokens().startOfTranscript;
    // A truncated character decodes to one replacement character, even when text follows. A
    // timestamp between the bytes of a character is dropped before the bytes are joined, so the
    // character still comes out whole.
    const DecodeCase cases[] = {
        {"words", {hello, world}, " hello world"},
        {"single byte tokens", {byteToken('O'), byteToken('k')}, "Ok"},
        {"two-byte character from byte tokens", {byteToken(0xC3), byteToken(0xA9)}, "\xC3\xA9"},
        {"character split across tokens", {niPrefix, byteToken(0xA0)}, "\xE4\xBD\xA0"},
        {"four-byte character split across tokens", {grinPrefix, byteToken(0x80)}, "\xF0\x9F\x98\x80"},
        {"character cut short", {niPrefix}, "\xEF\xBF\xBD"},
        {"character cut short before text", {niPrefix, hello}, "\xEF\xBF\xBD hello"},
        {"stray continuation byte", {byteToken(0x80), hello}, "\xEF\xBF\xBD hello"},
        {"byte never in UTF-8", {byteToken(0xFF)}, "\xEF\xBF\xBD"},
        {"space and newline bytes", {byteToken(' '), byteToken('\n')}, " \n"},
        {"timestamps and controls kept out", {sot, firstTimestamp, hello, firstTimestamp + 50, firstTimestamp + 50, world, eot},
         " hello world"},
        {"timestamp between the bytes of one character", {niPrefix, firstTimestamp + 3, byteToken(0xA0)}, "\xE4\xBD\xA0"},
        {"empty", {}, ""},
    };
    for (const DecodeCase& c : cases) EXPECT_EQ(tokenizer.decodeText(c.ids), c.text) << c.name;
}

// Every one of the 256 bytes must survive the round trip. Space and newline map to two-byte
// characters, while an ASCII letter or a printable Latin-1 byte stands for itself, encoded as
// UTF-8.
TEST(ByteLevel, EveryByteRoundTripsAndKnownCharactersMatch) {
    for (int b = 0; b < 256; ++b) {
        std::string byte(1, char(b));
        EXPECT_EQ(byteLevelToBytes(bytesToByteLevel(byte)), byte) << b;
    }
    EXPECT_EQ(bytesToByteLevel(" "), "\xC4\xA0");   // U+0120 "Ġ"
    EXPECT_EQ(bytesToByteLevel("\n"), "\xC4\x8A");  // U+010A "Ċ"
    EXPECT_EQ(bytesToByteLevel("a"), "a");
    EXPECT_EQ(bytesToByteLevel("\xE9"), "\xC3\xA9");  // printable Latin-1 byte stands for itself
}

// A truncated sequence whose prefix is valid becomes one replacement character, while bytes that
// can never start a valid sequence (overlong lead, surrogate, above U+10FFFF) each become their
// own: two, three and four here.
TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
    struct Case { std::string in, out; };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain"},
        {"\xE4\xBD\xA0", "\xE4\xBD\xA0"},
        {"\xE4\xBD", r},                    // truncated: one maximal subpart
        {"a\xE4\xBD" "b", "a" + r + "b"},
        {"\xC0\xAF", r + r},                // overlong lead is never valid
        {"\xED\xA0\x80", r + r + r},        // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(replaceInvalidUtf8(c.in), c.out);
}

struct BrokenFiles {
    const char* name;
    // damage edits parsed copies of both files in place, so each case starts from the original
    // contents.
    std::function<void(nlohmann::json& tokenizer, nlohmann::json& generation)> damage;
    const char* damagedFile;   // the file the error blames
};

// Acceptance is recorded with ADD_FAILURE; an exception of any other type escapes the try and
// fails the test as well.
TEST(TokenizerLoad, BrokenFilesAreTokenizerErrorsThatBlameTheFile) {
    const BrokenFiles cases[] = {
        {"no vocabulary", [](auto& t, auto&) { t.erase("model"); }, "tokenizer.json"},
        // Every word would decode to nothing: an empty transcript passed off
        // as silence.
        {"an empty vocabulary", [](auto& t, auto&) { t["model"]["vocab"] = nlohmann::json::object(); }, "tokenizer.json"},
        {"a vocabulary without the byte tokens", [](auto& t, auto&) {
             auto& vocab = t["model"]["vocab"];
             // Removes the byte tokens for 0, 7, …, 252, which is 37 of the 256.
             for (int b = 0; b < 256; b += 7) vocab.erase(bytesToByteLevel(std::string(1, char(b))));
         }, "tokenizer.json"},
        {"no end-of-text", [](auto& t, auto&) {
             auto& added = t["added_tokens"];
             // Drops the first entry of added_tokens, which this case takes to be end-of-text.
             added.erase(added.begin());
         }, "tokenizer.json"},
        {"no no-speech token", [](auto& t, auto&) {
             for (auto& token : t["added_tokens"])
                 if (token["content"] == "<|nospeech|>") token["content"] = "<|silence|>";
         }, "tokenizer.json"},
        {"no language table", [](auto&, auto& g) { g.erase("lang_to_id"); }, "generation_config.json"},
        {"negative id", [](auto&, auto& g) { g["no_timestamps_token_id"] = -4; }, "generation_config.json"},
        {"id beyond any vocabulary", [](auto&, auto& g) { g["lang_to_id"]["<|en|>"] = 1LL << 40; }, "generation_config.json"},
    };
    std::ifstream tokenizerFile(tokenizerFolder(51866) / "tokenizer.json");
    std::ifstream generationFile(tokenizerFolder(51866) / "generation_config.json");
    const nlohmann::json tokenizer = nlohmann::json::parse(tokenizerFile);
    const nlohmann::json generation = nlohmann::json::parse(generationFile);
    for (const BrokenFiles& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json t = tokenizer, g = generation;
        c.damage(t, g);
        try {
            (void)Tokenizer::fromJson(t.dump(), g.dump());
            ADD_FAILURE() << "accepted";
        } catch (const TokenizerError& e) {
            EXPECT_EQ(e.damagedFiles(), std::vector<std::filesystem::path>{c.damagedFile});
            EXPECT_NE(e.diagnostic().find(c.damagedFile), std::string::npos) << e.diagnostic();
        }
    }
    // Text that is not JSON at all, and a JSON array in place of an object, must also raise
    // TokenizerError.
    EXPECT_THROW(Tokenizer::fromJson("{", generation.dump()), TokenizerError);
    EXPECT_THROW(Tokenizer::fromJson("[]", generation.dump()), TokenizerError);
}

TEST(TokenizerLoad, MissingFileNamesIt) {
    const talvoro::test::TempFolder temp;
    const std::filesystem::path& folder = temp.path();
    // Only tokenizer.json is copied, so the folder lacks generation_config.json and the diagnostic
    // must name that file.
    std::filesystem::copy_file(tokenizerFolder(51865) / "tokenizer.json", folder / "tokenizer.json",
                               std::filesystem::copy_options::overwrite_existing);
    try {
        Tokenizer::load(folder);
        FAIL() << "expected TokenizerError";
    } catch (const TokenizerError& error) {
        EXPECT_NE(error.diagnostic().find("generation_config.json"), std::string::npos) << error.diagnostic();
    }
}

} // namespace
} // namespace talvoro::whisper
