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

engines::WhisperModelTier whisperTier(ModelChoice choice)
{
    switch (choice) {
    case ModelChoice::fast: return engines::WhisperModelTier::small;
    case ModelChoice::balanced: return engines::WhisperModelTier::medium;
    case ModelChoice::best: return engines::WhisperModelTier::largeV3Turbo;
    }
    return engines::WhisperModelTier::medium;
}

std::optional<std::string> languageCode(LanguageChoice choice)
{
    switch (choice) {
    case LanguageChoice::auto_: return std::nullopt;
    case LanguageChoice::german: return std::string("de");
    case LanguageChoice::english: return std::string("en");
    }
    return std::nullopt;
}

} // namespace talvoro
