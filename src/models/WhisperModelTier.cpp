/*
 * Maps each tier to its stored raw value, display name, folder variant name and hub repository,
 * with one switch per mapping; the reverse lookup scans allWhisperModelTiers and compares against
 * rawValue.
 */
#include "models/WhisperModelTier.h"

namespace talvoro::models {

std::string_view rawValue(WhisperModelTier tier) {
    switch (tier) {
    case WhisperModelTier::largeV3Turbo: return "large-v3_turbo";
    case WhisperModelTier::largeV3: return "large-v3";
    case WhisperModelTier::medium: return "medium";
    case WhisperModelTier::small: return "small";
    }
    // Reached only by a value outside the four enumerators, which then reads as the turbo tier's
    // raw value and so parses back as largeV3Turbo.
    return "large-v3_turbo";
}

std::optional<WhisperModelTier> whisperModelTierFromRawValue(std::string_view text) {
    // The raw values are plain ASCII, so byte equality is canonical equality.
    for (WhisperModelTier tier : allWhisperModelTiers)
        if (rawValue(tier) == text) return tier;
    return std::nullopt;
}

std::string_view displayName(WhisperModelTier tier) {
    switch (tier) {
    case WhisperModelTier::largeV3Turbo: return "large-v3-turbo (recommended)";
    case WhisperModelTier::largeV3: return "large-v3 (max quality)";
    case WhisperModelTier::medium: return "medium (faster)";
    case WhisperModelTier::small: return "small (fastest)";
    }
    return "";
}

// The folder suffix and the stored value are one string, so changing a raw value also changes
// where the model is looked for on disk.
std::string_view variantName(WhisperModelTier tier) { return rawValue(tier); }

std::string_view hubRepository(WhisperModelTier tier) {
    switch (tier) {
    case WhisperModelTier::largeV3Turbo: return "openai/whisper-large-v3-turbo";
    case WhisperModelTier::largeV3: return "openai/whisper-large-v3";
    case WhisperModelTier::medium: return "openai/whisper-medium";
    case WhisperModelTier::small: return "openai/whisper-small";
    }
    return "";
}

} // namespace talvoro::models
