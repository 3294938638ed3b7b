#pragma once
// The user's transcription choices: model size and language, with the text
// values stored in the defaults.
#include "models/WhisperModelTier.h"

#include <QString>

#include <array>
#include <optional>
#include <string>

namespace talvoro {

enum class ModelChoice { fast, balanced, best };
enum class LanguageChoice { auto_, german, english };

inline constexpr std::array<ModelChoice, 3> allModelChoices{ModelChoice::fast, ModelChoice::balanced,
                                                            ModelChoice::best};
inline constexpr std::array<LanguageChoice, 3> allLanguageChoices{LanguageChoice::auto_, LanguageChoice::german,
                                                                  LanguageChoice::english};

QString rawValue(ModelChoice choice);
QString rawValue(LanguageChoice choice);
std::optional<ModelChoice> modelChoiceFromRawValue(const QString& text);
std::optional<LanguageChoice> languageChoiceFromRawValue(const QString& text);

models::WhisperModelTier whisperTier(ModelChoice choice);
// The code handed to the recognizer: "de", "en", or nothing to detect it.
std::optional<std::string> languageCode(LanguageChoice choice);

// The defaults keys the choices are remembered under.
inline constexpr const char* defaultModelKey = "whisper.defaultModel";
inline constexpr const char* defaultLanguageKey = "whisper.defaultLanguage";

} // namespace talvoro
