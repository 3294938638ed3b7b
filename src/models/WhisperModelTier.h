#pragma once
// The four Whisper model sizes the programs offer, with their vocabulary:
// raw value (what is stored and what the agent accepts), display name,
// variant name (the model folder's suffix) and the hub repository.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace talvoro::models {

enum class WhisperModelTier {
    largeV3Turbo,
    largeV3,
    medium,
    small,
};

// In declaration order.
inline constexpr std::array<WhisperModelTier, 4> allWhisperModelTiers = {
    WhisperModelTier::largeV3Turbo, WhisperModelTier::largeV3, WhisperModelTier::medium, WhisperModelTier::small};

// "large-v3_turbo", "large-v3", "medium", "small".
std::string_view rawValue(WhisperModelTier tier);
// Exactly the four raw values, as written; anything else is no tier.
std::optional<WhisperModelTier> whisperModelTierFromRawValue(std::string_view text);
// "large-v3-turbo (recommended)", "large-v3 (max quality)", "medium (faster)", "small (fastest)".
std::string_view displayName(WhisperModelTier tier);
// The name of the model variant on disk; equals the raw value.
std::string_view variantName(WhisperModelTier tier);
// The published checkpoint the tier downloads, e.g. "openai/whisper-small".
std::string_view hubRepository(WhisperModelTier tier);

} // namespace talvoro::models
