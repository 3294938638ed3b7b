#pragma once
// The texts the Transcripts tab composes from the model's values: dialog
// titles, prompts, hints, meta lines and the model stage cards' wording.
#include "app/transcripts/TranscriptChoices.h"

#include <QString>

#include <chrono>
#include <optional>

namespace talvoro::TranscriptViewTexts {

// A split asks to keep both halves; a truncation deletes everything after t.
enum class SplitKind { split, truncate };

QString splitDialogTitle(SplitKind kind, double seconds);
QString splitDialogMessage(SplitKind kind);
QString splitConfirmButton(SplitKind kind);
QString deleteDialogTitle(const QString& recordingTitle);

// The minute count is the duration in minutes, halves away from zero, at
// least 1.
QString transcribePrompt(const std::optional<double>& duration);
QString modelHint(ModelChoice choice, bool downloaded);
QString modelChoiceLabel(ModelChoice choice);
QString languageChoiceLabel(LanguageChoice choice);

// createdAt in the long date style, the duration when known, the speaker
// count when any speaker was detected; joined by " · ".
QString detailMeta(std::chrono::system_clock::time_point createdAt, const std::optional<double>& duration,
                   int speakerCount);
QString queueCountText(int queued);

enum class ModelStage { whisperDownload, speakerDetectionDownload, whisperPreparation };

struct ModelStageTexts {
    QString title;
    QString subtitle;
    QString doneStep;
    QString currentStep;
    QString footer;
};
// approximateSize is the current choice's download size ("≈ 3 GB").
ModelStageTexts modelStageTexts(ModelStage stage, ModelChoice choice, const QString& approximateSize);

} // namespace talvoro::TranscriptViewTexts
