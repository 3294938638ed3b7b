/*
 * Builds the user-facing strings of the Transcripts tab from plain inputs: a split kind, a
 * duration, a choice, a date, a count or a model stage. Every function is free and keeps no state.
 * Durations are formatted by RecordingFiles and model sizes come from ModelStore, so the wording
 * here stays separate from those rules.
 */
#include "app/transcripts/TranscriptViewTexts.h"

#include "app/common/CountText.h"
#include "app/common/RecordingFiles.h"
#include "models/ModelStore.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QStringList>

#include <cmath>

namespace talvoro::TranscriptViewTexts {

QString splitDialogTitle(SplitKind kind, double seconds)
{
    const QString time = RecordingFiles::formatDuration(seconds);
    // The split kind chooses between splitting at the time and deleting everything after it. The
    // time is formatted the same way as elsewhere.
    return kind == SplitKind::split ? QStringLiteral("Split at ") + time + QStringLiteral("?")
                                    : QStringLiteral("Delete everything after ") + time + QStringLiteral("?");
}

QString splitDialogMessage(SplitKind kind)
{
    return kind == SplitKind::split
               ? QStringLiteral("Creates two separate recordings — audio and transcript are both divided at this point "
                                "(no re-transcription needed). The original is moved to the Trash.")
               : QStringLiteral("Keeps audio and transcript up to this point and removes the rest. The original is "
                                "moved to the Trash.");
}

QString splitConfirmButton(SplitKind kind)
{
    return kind == SplitKind::split ? QStringLiteral("Split Recording") : QStringLiteral("Delete Rest");
}

QString deleteDialogTitle(const QString& recordingTitle)
{
    return QStringLiteral("Delete “") + recordingTitle + QStringLiteral("”?");
}

QString transcribePrompt(const std::optional<double>& duration)
{
    // A missing or non-finite duration gives the text without a length.
    if (!duration || !std::isfinite(*duration))
        return QStringLiteral("Transcribe this recording with Whisper — it runs entirely on your computer.");
    // Minutes are rounded, with at least 1. A value of 89 s gives 1.48, which becomes 1, and 150 s
    // gives 2.5, which llround makes 3. A negative value counts as 0 and so shows 1. The 1e12 cap
    // keeps llround within range.
    const long long minutes = std::max(1LL, std::llround(std::max(0.0, std::min(*duration, 1e12)) / 60.0));
    return QStringLiteral("Transcribe this ") + QString::number(minutes) +
           QStringLiteral("-minute recording with Whisper — it runs entirely on your computer.");
}

QString modelHint(ModelChoice choice, bool downloaded)
{
    if (downloaded)
        return QStringLiteral("Model already downloaded · runs entirely on this computer");
    // The size shown is the one ModelStore gives for the tier mapped from this choice.
    return QStringLiteral("First run downloads the model (") +
           QString::fromStdString(models::ModelStore::approximateSize(whisperTier(choice))) +
           QStringLiteral(") · runs entirely on this computer");
}

QString modelChoiceLabel(ModelChoice choice)
{
    switch (choice) {
    case ModelChoice::fast: return QStringLiteral("Fast");
    case ModelChoice::balanced: return QStringLiteral("Balanced");
    case ModelChoice::best: return QStringLiteral("Best");
    }
    // Reached only for a value outside the listed choices, which yields an empty label.
    return {};
}

QString languageChoiceLabel(LanguageChoice choice)
{
    switch (choice) {
    case LanguageChoice::auto_: return QStringLiteral("Auto");
    case LanguageChoice::german: return QStringLiteral("Deutsch");
    case LanguageChoice::english: return QStringLiteral("English");
    }
    return {};
}

static QDateTime localDateTime(std::chrono::system_clock::time_point date)
{
    // The time point is cut to whole milliseconds since the epoch and then shown in local time.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
}

QString detailMeta(std::chrono::system_clock::time_point createdAt, const std::optional<double>& duration,
                   int speakerCount)
{
    // Starts with the date in the locale's long format. The duration is added only when known, the
    // speaker count only when positive, and the parts are joined with " · ".
    QStringList parts{QLocale().toString(localDateTime(createdAt).date(), QLocale::LongFormat)};
    if (duration)
        parts << RecordingFiles::formatDuration(*duration);
    if (speakerCount > 0)
        parts << countText(speakerCount, QStringLiteral("speaker"), QStringLiteral("speakers"));
    return parts.join(QStringLiteral(" · "));
}

QString queueCountText(int queued)
{
    // There is no singular form: one queued item reads "1 more in queue".
    return QString::number(queued) + QStringLiteral(" more in queue");
}

ModelStageTexts modelStageTexts(ModelStage stage, ModelChoice choice, const QString& approximateSize)
{
    // Both download stages share this closing line, while preparation has its own.
    const QString neverLeaves = QStringLiteral("Your audio never leaves this computer — only models are downloaded");
    switch (stage) {
    case ModelStage::whisperDownload:
        return {QStringLiteral("Downloading Whisper model — ") + modelChoiceLabel(choice),
                QStringLiteral("One-time download (") + approximateSize +
                    QStringLiteral("), stored locally in the data folder"),
                QStringLiteral("Audio prepared"), QStringLiteral("Downloading model"), neverLeaves};
    case ModelStage::speakerDetectionDownload:
        return {QStringLiteral("Downloading speaker-detection models"),
                QStringLiteral("One-time download for speaker diarization, stored locally in the data folder"),
                QStringLiteral("Model downloaded"), QStringLiteral("Downloading speaker detection"), neverLeaves};
    case ModelStage::whisperPreparation:
        return {QStringLiteral("Preparing Whisper model — ") + modelChoiceLabel(choice),
                QStringLiteral("Model is on disk — loading and preparing it for this computer's processor. The first "
                               "load takes longest; afterwards it stays warm."),
                QStringLiteral("Model downloaded"), QStringLiteral("Loading model & speaker detection"),
                QStringLiteral("Everything runs locally on this computer")};
    }
    // An unlisted stage gives a value-initialised set of texts.
    return {};
}

} // namespace talvoro::TranscriptViewTexts
