/*
 * Converts the model and language choices to and from the text kept in the defaults, and maps them
 * to the recognizer's model tier and language code.
 */
#include "app/transcripts/TranscriptChoices.h"

namespace talvoro {

QString rawValue(ModelChoice choice)
{
    switch (choice) {
    case ModelChoice::fast: return QStringLiteral("fast");
    case ModelChoice::balanced: return QStringLiteral("balanced");
    case ModelChoice::best: return QStringLiteral("best");
    }
    return {};
}

QString rawValue(LanguageChoice choice)
{
    switch (choice) {
    case LanguageChoice::auto_: return QStringLiteral("auto");
    case LanguageChoice::german: return QStringLiteral("german");
    case LanguageChoice::english: return QStringLiteral("english");
    }
    return {};
}

std::optional<ModelChoice> modelChoiceFromRawValue(const QString& text)
{
    // Compares against the raw value of each choice, so the text must match exactly, case
    // included; any other stored text gives nothing.
    for (ModelChoice choice : allModelChoices)
        if (rawValue(choice) == text) return choice;
    return std::nullopt;
}

std::optional<LanguageChoice> languageChoiceFromRawValue(const QString& text)
{
    for (LanguageChoice choice : allLanguageChoices)
        if (rawValue(choice) == text) return choice;
    return std::nullopt;
}

models::WhisperModelTier whisperTier(ModelChoice choice)
{
    switch (choice) {
    case ModelChoice::fast: return models::WhisperModelTier::small;
    case ModelChoice::balanced: return models::WhisperModelTier::medium;
    case ModelChoice::best: return models::WhisperModelTier::largeV3Turbo;
    }
    // A value outside the enumerators falls back to medium, the tier of the balanced choice.
    return models::WhisperModelTier::medium;
}

std::optional<std::string> languageCode(LanguageChoice choice)
{
    switch (choice) {
    // No code lets the recognizer detect the language itself.
    case LanguageChoice::auto_: return std::nullopt;
    case LanguageChoice::german: return std::string("de");
    case LanguageChoice::english: return std::string("en");
    }
    return std::nullopt;
}

} // namespace talvoro
