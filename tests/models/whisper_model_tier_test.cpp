/*
 * Checks the Whisper tier tables and the parsing of raw values. One test walks
 * allWhisperModelTiers in order and compares each tier's raw value, variant name, display name,
 * approximate size and hub repository, and checks that parsing the raw value gives the tier back.
 * The other test checks that parsing accepts only exact raw values.
 */
#include "models/WhisperModelTier.h"
#include "models/ModelStore.h"

#include <gtest/gtest.h>

namespace talvoro::models {
namespace {

TEST(WhisperModelTierTest, RawValuesNamesAndSizesInDeclarationOrder) {
    struct Row {
        WhisperModelTier tier;
        const char* raw;
        const char* display;
        const char* size;
        const char* repository;
    };
    // Raw value and variant name are the same string. Turbo's raw value uses an underscore, while
    // its repository uses a hyphen.
    const Row rows[] = {
        {WhisperModelTier::largeV3Turbo, "large-v3_turbo", "large-v3-turbo (recommended)", "\u2248 1.6 GB", "openai/whisper-large-v3-turbo"},
        {WhisperModelTier::largeV3, "large-v3", "large-v3 (max quality)", "\u2248 3 GB", "openai/whisper-large-v3"},
        {WhisperModelTier::medium, "medium", "medium (faster)", "\u2248 3 GB", "openai/whisper-medium"},
        {WhisperModelTier::small, "small", "small (fastest)", "\u2248 1 GB", "openai/whisper-small"},
    };
    ASSERT_EQ(allWhisperModelTiers.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].raw);
        EXPECT_EQ(allWhisperModelTiers[i], rows[i].tier);
        EXPECT_EQ(rawValue(rows[i].tier), rows[i].raw);
        EXPECT_EQ(variantName(rows[i].tier), rows[i].raw);
        EXPECT_EQ(displayName(rows[i].tier), rows[i].display);
        EXPECT_EQ(ModelStore::approximateSize(rows[i].tier), rows[i].size);
        EXPECT_EQ(hubRepository(rows[i].tier), rows[i].repository);
        EXPECT_EQ(whisperModelTierFromRawValue(rows[i].raw), rows[i].tier);
    }
}

TEST(WhisperModelTierTest, OnlyTheExactRawValuesMakeATier) {
    // Near misses fail: the repository's hyphenated turbo spelling, any change of case,
    // surrounding whitespace and a wrong separator.
    for (const char* text : {"large-v3-turbo", "Small", "SMALL", "", " small", "small ", "large_v3", "medium\n"})
        EXPECT_FALSE(whisperModelTierFromRawValue(text).has_value()) << '"' << text << '"';
}

} // namespace
} // namespace talvoro::models
