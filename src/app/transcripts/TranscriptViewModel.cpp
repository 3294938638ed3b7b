#include "app/transcripts/TranscriptViewModel.h"

#include "core/Defaults.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"
#include "engines/TranscriptionPipeline.h"
#include "engines/WhisperModels.h"

#include <thread>

namespace talvoro {

namespace {

ModelChoice initialModelChoice()
{
    if (auto stored = Defaults::string(defaultModelKey))
        if (auto choice = modelChoiceFromRawValue(QString::fromStdString(*stored))) return *choice;
    for (ModelChoice choice : {ModelChoice::best, ModelChoice::balanced, ModelChoice::fast})
        if (engines::WhisperModels::isDownloaded(whisperTier(choice))) return choice;
    return ModelChoice::balanced;
}

LanguageChoice initialLanguageChoice()
{
    if (auto stored = Defaults::string(defaultLanguageKey))
        if (auto choice = languageChoiceFromRawValue(QString::fromStdString(*stored))) return *choice;
    return LanguageChoice::auto_;
}

void store(const char* key, const QString& value)
{
    try {
        Defaults::set(key, value.toStdString());
    } catch (const std::exception&) {
        // The choice still holds for this run; only remembering it failed.
    }
}

} // namespace

TranscriptViewModel::TranscriptViewModel(QObject* parent)
    : QObject(parent), modelChoice_(initialModelChoice()), languageChoice_(initialLanguageChoice()),
      pipeline_(std::make_shared<engines::TranscriptionPipeline>())
{
}

TranscriptViewModel::~TranscriptViewModel() = default;

void TranscriptViewModel::setModelChoice(ModelChoice choice)
{
    modelChoice_ = choice;
    store(defaultModelKey, rawValue(choice));
    emit modelChoiceChanged();
}

void TranscriptViewModel::setLanguageChoice(LanguageChoice choice)
{
    languageChoice_ = choice;
    store(defaultLanguageKey, rawValue(choice));
    emit languageChoiceChanged();
}

int TranscriptViewModel::untranscribedCount() const
{
    int count = 0;
    for (const auto& manifest : recordings_)
        if (!transcribedIDs_.contains(QString::fromStdString(manifest.id))) ++count;
    return count;
}

void TranscriptViewModel::transcribeAllUntranscribed()
{
    // The queue arrives with the Transcripts tab.
}

void TranscriptViewModel::prewarmModels()
{
    if (prewarmStarted_) return;
    const auto tier = whisperTier(modelChoice_);
    if (!engines::WhisperModels::isDownloaded(tier)) return;
    prewarmStarted_ = true;
    std::thread([pipeline = pipeline_, tier] {
        try {
            pipeline->prepareModel(tier);
        } catch (...) {
        }
        if (engines::WhisperModels::diarizerModelsDownloaded()) {
            try {
                pipeline->prepareDiarizer();
            } catch (...) {
            }
        }
    }).detach();
}

void TranscriptViewModel::refreshRecordings()
{
    recordings_ = TalvoroStore::listRecordings(100);
    transcribedIDs_.clear();
    for (const auto& manifest : recordings_)
        if (TranscriptStore::exists(manifest.id)) transcribedIDs_.insert(QString::fromStdString(manifest.id));
    emit recordingsChanged();
    if (!selectedRecordingID_ && !recordings_.empty())
        setSelectedRecordingID(QString::fromStdString(recordings_.front().id));
}

void TranscriptViewModel::setSelectedRecordingID(const std::optional<QString>& id)
{
    if (id == selectedRecordingID_) return;
    selectedRecordingID_ = id;
    emit selectedRecordingIDChanged();
}

} // namespace talvoro
