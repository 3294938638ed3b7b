#include "app/transcripts/TranscriptionQueue.h"

#include "app/common/FailureText.h"
#include "app/common/MainThread.h"
#include "app/common/ShownTitle.h"
#include "app/transcripts/ActiveCapture.h"
#include "core/Defaults.h"
#include "core/MemoryReserve.h"
#include "core/TalvoroStore.h"
#include "core/ThreadStart.h"
#include "core/TranscriptStore.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stop_token>

namespace talvoro {

struct TranscriptionQueue::Run {
    RecordingManifest manifest;
    std::int64_t generation = 0;
    std::stop_source stop;
};

namespace {

ModelChoice initialModelChoice(const engines::TranscriptionServices& services)
{
    if (auto stored = Defaults::string(defaultModelKey))
        if (auto choice = modelChoiceFromRawValue(QString::fromStdString(*stored))) return *choice;
    for (ModelChoice choice : {ModelChoice::best, ModelChoice::balanced, ModelChoice::fast})
        if (services.isModelDownloaded(whisperTier(choice))) return choice;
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

TranscriptionQueue::TranscriptionQueue(engines::TranscriptionServices services, QObject* parent)
    : QObject(parent), services_(std::move(services))
{
    // Set directly: the start-up remembers nothing in the defaults.
    modelChoice_ = initialModelChoice(services_);
    languageChoice_ = initialLanguageChoice();
}

// Defined here, where a run is a complete type.
TranscriptionQueue::~TranscriptionQueue()
{
    // Whatever the abandoned run still produces finds no queue and is dropped.
    if (currentRun_) currentRun_->stop.request_stop();
}

void TranscriptionQueue::setModelChoice(ModelChoice choice)
{
    modelChoice_ = choice;
    store(defaultModelKey, rawValue(choice));
    emit modelChoiceChanged();
}

void TranscriptionQueue::setLanguageChoice(LanguageChoice choice)
{
    languageChoice_ = choice;
    store(defaultLanguageKey, rawValue(choice));
    emit languageChoiceChanged();
}

QString TranscriptionQueue::phaseDescription() const
{
    switch (phase_) {
    case Phase::idle: return {};
    case Phase::downloadingModel:
        if (!downloadFraction_) return QStringLiteral("Downloading model…");
        return QStringLiteral("Downloading model (%1 %)").arg(static_cast<int>(*downloadFraction_ * 100));
    case Phase::downloadingDiarizer:
        if (!downloadFraction_) return QStringLiteral("Downloading speaker detection…");
        return QStringLiteral("Downloading speaker detection (%1 %)").arg(static_cast<int>(*downloadFraction_ * 100));
    case Phase::loadingModel: return QStringLiteral("Preparing model…");
    case Phase::transcribing: return QStringLiteral("Transcribing…");
    }
    return {};
}

void TranscriptionQueue::setPhase(Phase phase)
{
    phase_ = phase;
    emit phaseChanged();
}

void TranscriptionQueue::setDownloadFraction(std::optional<double> fraction)
{
    downloadFraction_ = fraction;
    emit downloadFractionChanged();
    emit phaseChanged(); // the status line shows the percentage
}

// A download's progress as the run's status line shows it: handed to the
// main thread only when the whole percentage changes (a fetcher may report
// every few kilobytes), and applied only while the run is current and still
// in the phase of that download, so a late report never lands on another.
models::DownloadProgress TranscriptionQueue::downloadProgress(std::shared_ptr<Run> run, Phase phase)
{
    QPointer<TranscriptionQueue> self(this);
    auto lastPercent = std::make_shared<std::atomic<int>>(-1);
    return [self, run = std::move(run), phase, lastPercent](double fraction) {
        if (!std::isfinite(fraction)) return;
        fraction = std::clamp(fraction, 0.0, 1.0);
        if (lastPercent->exchange(static_cast<int>(fraction * 100)) == static_cast<int>(fraction * 100)) return;
        runOnMainThread(self, [run, phase, fraction](TranscriptionQueue& queue) {
            if (queue.runGeneration_ != run->generation || run->stop.stop_requested() || queue.phase_ != phase) return;
            queue.setDownloadFraction(fraction);
        });
    };
}

void TranscriptionQueue::setTranscribingID(const std::optional<QString>& id)
{
    transcribingID_ = id;
    emit transcribingIDChanged();
}

void TranscriptionQueue::enqueueTranscription(const QString& id)
{
    if (transcribingID_ == id || queuedIDs_.contains(id)) return;
    auto manifest = TalvoroStore::loadManifest(id.toStdString());
    if (manifest && isActiveCapture(*manifest)) {
        emit failed(QStringLiteral("This recording is still running — stop it before transcribing."));
        return;
    }
    queuedIDs_.append(id);
    emit enqueued(id);
    emit queuedIDsChanged();
    processQueue();
}

void TranscriptionQueue::cancelTranscription()
{
    queuedIDs_.clear();
    emit queuedIDsChanged();
    ++runGeneration_;
    if (currentRun_) {
        currentRun_->stop.request_stop();
        currentRun_.reset();
    }
    setPhase(Phase::idle);
    setDownloadFraction(std::nullopt);
    setTranscribingID(std::nullopt);
}

void TranscriptionQueue::processQueue()
{
    while (phase_ == Phase::idle && !transcribingID_ && !queuedIDs_.isEmpty()) {
        const QString id = queuedIDs_.takeFirst();
        emit queuedIDsChanged();
        auto manifest = TalvoroStore::loadManifest(id.toStdString());
        if (!manifest) continue; // deleted after it was queued
        setTranscribingID(id);
        ++runGeneration_;
        startRun(std::move(*manifest), runGeneration_);
        return;
    }
}

void TranscriptionQueue::startRun(RecordingManifest manifest, std::int64_t generation)
{
    // A run before this one that ran out of memory may have used the room
    // kept for unwinding.
    MemoryReserve::replenish();
    auto run = std::make_shared<Run>();
    run->manifest = std::move(manifest);
    run->generation = generation;
    currentRun_ = run;
    setTranscribingID(QString::fromStdString(run->manifest.id));

    // Fixed for this run; later picker changes apply to the next one.
    const auto tier = whisperTier(modelChoice_);
    const auto language = languageCode(languageChoice_);
    QPointer<TranscriptionQueue> self(this);
    engines::TranscriptionReports reports;
    // A stage shows only while the run owns the queue and was not cancelled;
    // both are decided on the main thread, where cancelling happens.
    reports.stageStarted = [self, run](engines::TranscriptionStage stage) {
        runOnMainThread(self, [run, stage](TranscriptionQueue& queue) {
            if (run->stop.stop_requested() || queue.runGeneration_ != run->generation) return;
            queue.showStage(stage);
        });
    };
    reports.modelDownload = downloadProgress(run, Phase::downloadingModel);
    reports.diarizerDownload = downloadProgress(run, Phase::downloadingDiarizer);

    auto work = [run, self, tier, language, job = engines::TranscriptionJob(services_), reports = std::move(reports)] {
        const std::stop_token stop = run->stop.get_token();
        std::optional<std::vector<Segment>> segments;
        std::optional<QString> failure;
        try {
            segments = job.run(run->manifest, tier, language, reports, stop);
        } catch (const std::exception& error) {
            if (!stop.stop_requested()) failure = failureText(error);
        } catch (...) {
            if (!stop.stop_requested()) failure = QStringLiteral("Unknown error");
        }
        runOnMainThread(self, [run, segments = std::move(segments), failure](TranscriptionQueue& queue) mutable {
            queue.finishRun(run, std::move(segments), failure);
        });
    };
    if (const auto refused = startDetached(std::move(work))) {
        // The system refuses a thread: the run fails at once, saying why.
        const QString failure = failureText(*refused);
        runOnMainThread(self, [run, failure](TranscriptionQueue& queue) { queue.finishRun(run, std::nullopt, failure); });
    }
}

// A download's stage starts at 0 % when its percentage is known from the
// start; the next stage clears it in the same step, so the status line goes
// from the last percentage straight to the next stage's text.
void TranscriptionQueue::showStage(engines::TranscriptionStage stage)
{
    const bool afterDownload = phase_ == Phase::downloadingModel || phase_ == Phase::downloadingDiarizer;
    switch (stage) {
    case engines::TranscriptionStage::downloadingModel:
        setDownloadFraction(0.0);
        setPhase(Phase::downloadingModel);
        return;
    case engines::TranscriptionStage::downloadingDiarizer:
        // No percentage until the download reports one.
        setPhase(Phase::downloadingDiarizer);
        return;
    case engines::TranscriptionStage::loadingModel: setPhase(Phase::loadingModel); break;
    case engines::TranscriptionStage::transcribing: setPhase(Phase::transcribing); break;
    }
    if (afterDownload) setDownloadFraction(std::nullopt);
}

void TranscriptionQueue::finishRun(const std::shared_ptr<Run>& run, std::optional<std::vector<Segment>> segments,
                                   std::optional<QString> failure)
{
    const bool current = run->generation == runGeneration_ && !run->stop.stop_requested();
    const QString id = QString::fromStdString(run->manifest.id);
    if (current && segments) {
        bool saved = true;
        try {
            TranscriptStore::save(*segments, run->manifest.id);
        } catch (const std::exception& error) {
            saved = false;
            emit failed(QStringLiteral("Transcript could not be saved: ") + failureText(error));
        }
        emit transcribed(id, *segments, saved);
    } else if (current && failure) {
        emit runFailed(id, shownTitle(run->manifest.title), *failure);
    }
    if (run->generation == runGeneration_) {
        setPhase(Phase::idle);
        setDownloadFraction(std::nullopt);
        setTranscribingID(std::nullopt);
        currentRun_.reset();
    }
    processQueue();
}

void TranscriptionQueue::prewarmModels()
{
    if (didPrewarm_ || phase_ != Phase::idle) return;
    const auto tier = whisperTier(modelChoice_);
    if (!services_.isModelDownloaded(tier)) return;
    didPrewarm_ = true;
    // Its own thread: loading a model takes long and would hold one of the
    // shared pool's few threads that the index and durations wait for.
    // Where the system refuses the thread, the first run loads the model.
    (void)startDetached([services = services_, tier] {
        try {
            services.pipeline.prepareModel(tier);
        } catch (...) {
            // The run loads the model itself and reports its failure.
        }
        if (services.diarizerModelsDownloaded()) {
            try {
                services.pipeline.prepareDiarizer();
            } catch (...) {
            }
        }
    });
}

} // namespace talvoro
