// The transcription queue: one run at a time, first in first out. A run
// works on its own thread and hands every visible change to the main thread,
// where it applies only while the run is current (its generation) and not
// cancelled, so an abandoned run never writes a transcript or a phase.
#include "app/transcripts/TranscriptViewModel.h"

#include "app/common/MainThread.h"
#include "app/common/RecordingPaths.h"
#include "audio/Recorder.h"
#include "core/SpeakerLabels.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"
#include "engines/TranscriptionJob.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stop_token>
#include <thread>

namespace talvoro {

struct TranscriptViewModel::Run {
    RecordingManifest manifest;
    std::int64_t generation = 0;
    std::stop_source stop;
};

namespace {

std::optional<std::chrono::system_clock::time_point> stateWrittenAt()
{
    std::error_code error;
    auto time = std::filesystem::last_write_time(TalvoroStore::stateFilePath(), error);
    if (error) return std::nullopt;
    return std::chrono::file_clock::to_sys(time);
}

QString failureText(const std::exception& error)
{
    if (auto* own = dynamic_cast<const Error*>(&error)) return QString::fromStdString(own->userMessage());
    return QString::fromUtf8(error.what());
}

} // namespace

// Defined here, where a run is a complete type.
TranscriptViewModel::~TranscriptViewModel()
{
    // Whatever the abandoned run still produces finds no model and is dropped.
    if (currentRun_) currentRun_->stop.request_stop();
}

bool TranscriptViewModel::isActiveCapture(const RecordingManifest& manifest)
{
    auto state = TalvoroStore::readState();
    if (!state.isRecording || !state.currentFilePath || manifest.id.empty()) return false;
    if (state.currentFilePath->find(manifest.id) == std::string::npos) return false;
    // A state left behind by a recorder that died is no capture.
    return state.processID && Recorder::isLiveRecordingProcess(*state.processID, stateWrittenAt());
}

QString TranscriptViewModel::phaseDescription() const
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

void TranscriptViewModel::setPhase(Phase phase)
{
    phase_ = phase;
    emit phaseChanged();
}

void TranscriptViewModel::setDownloadFraction(std::optional<double> fraction)
{
    downloadFraction_ = fraction;
    emit downloadFractionChanged();
    emit phaseChanged(); // the status line shows the percentage
}

// A download's progress as the run's status line shows it: handed to the
// main thread only when the whole percentage changes (a fetcher may report
// every few kilobytes), and applied only while the run is current and still
// in the phase of that download, so a late report never lands on another.
engines::DownloadProgress TranscriptViewModel::downloadProgress(std::shared_ptr<Run> run, Phase phase)
{
    QPointer<TranscriptViewModel> self(this);
    auto lastPercent = std::make_shared<std::atomic<int>>(-1);
    return [self, run = std::move(run), phase, lastPercent](double fraction) {
        if (!std::isfinite(fraction)) return;
        fraction = std::clamp(fraction, 0.0, 1.0);
        if (lastPercent->exchange(static_cast<int>(fraction * 100)) == static_cast<int>(fraction * 100)) return;
        runOnMainThread(self, [run, phase, fraction](TranscriptViewModel& model) {
            if (model.runGeneration_ != run->generation || run->stop.stop_requested() || model.phase_ != phase) return;
            model.setDownloadFraction(fraction);
        });
    };
}

void TranscriptViewModel::setTranscribingID(const std::optional<QString>& id)
{
    transcribingID_ = id;
    emit transcribingIDChanged();
}

void TranscriptViewModel::enqueueTranscription(const QString& id)
{
    if (transcribingID_ == id || queuedIDs_.contains(id)) return;
    auto manifest = TalvoroStore::loadManifest(id.toStdString());
    if (manifest && isActiveCapture(*manifest)) {
        setErrorMessage(QStringLiteral("This recording is still running — stop it before transcribing."));
        return;
    }
    setErrorMessage(std::nullopt);
    queuedIDs_.append(id);
    emit queuedIDsChanged();
    processQueue();
}

void TranscriptViewModel::transcribeAllUntranscribed()
{
    // A copy: queueing may start a run, which never changes the list, but
    // the walk should not depend on that.
    const auto listed = recordings_;
    for (const auto& recording : listed) {
        if (transcribedIDs_.contains(recording.id())) continue;
        if (isActiveCapture(recording.manifest)) continue;
        enqueueTranscription(recording.id());
    }
}

void TranscriptViewModel::cancelTranscription()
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

void TranscriptViewModel::processQueue()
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

void TranscriptViewModel::startRun(RecordingManifest manifest, std::int64_t generation)
{
    auto run = std::make_shared<Run>();
    run->manifest = std::move(manifest);
    run->generation = generation;
    currentRun_ = run;
    setTranscribingID(QString::fromStdString(run->manifest.id));

    // Fixed for this run; later picker changes apply to the next one.
    const auto tier = whisperTier(modelChoice_);
    const auto language = languageCode(languageChoice_);
    QPointer<TranscriptViewModel> self(this);
    engines::TranscriptionReports reports;
    // A stage shows only while the run owns the queue and was not cancelled;
    // both are decided on the main thread, where cancelling happens.
    reports.stageStarted = [self, run](engines::TranscriptionStage stage) {
        runOnMainThread(self, [run, stage](TranscriptViewModel& model) {
            if (run->stop.stop_requested() || model.runGeneration_ != run->generation) return;
            model.showStage(stage);
        });
    };
    reports.modelDownload = downloadProgress(run, Phase::downloadingModel);
    reports.diarizerDownload = downloadProgress(run, Phase::downloadingDiarizer);

    std::thread([run, self, tier, language, job = engines::TranscriptionJob(services_), reports = std::move(reports)] {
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
        runOnMainThread(self, [run, segments = std::move(segments), failure](TranscriptViewModel& model) mutable {
            model.finishRun(run, std::move(segments), failure);
        });
    }).detach();
}

// A download's stage starts at 0 % when its percentage is known from the
// start; the next stage clears it in the same step, so the status line goes
// from the last percentage straight to the next stage's text.
void TranscriptViewModel::showStage(engines::TranscriptionStage stage)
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

void TranscriptViewModel::finishRun(const std::shared_ptr<Run>& run, std::optional<std::vector<Segment>> segments,
                                    std::optional<QString> failure)
{
    const bool current = run->generation == runGeneration_ && !run->stop.stop_requested();
    if (current && segments) {
        const QString id = QString::fromStdString(run->manifest.id);
        try {
            TranscriptStore::save(*segments, run->manifest.id);
            QSet<QString> ids = transcribedIDs_;
            ids.insert(id);
            setTranscribedIDs(std::move(ids));
            updateSearchIndex(id, *segments);
        } catch (const std::exception& error) {
            setErrorMessage(QStringLiteral("Transcript could not be saved: ") + failureText(error));
        }
        if (selectedRecordingID_ == id) {
            setSegments(std::move(*segments));
            std::map<std::string, std::string> names;
            if (auto manifestPath = RecordingPaths::manifest(run->manifest.id))
                names = SpeakerLabels::load(*manifestPath).displayNames;
            setSpeakerRenames(std::move(names));
        }
    } else if (current && failure) {
        // Shown under whichever recording is selected, so one that is not
        // the failed one names it.
        const bool selected = selectedRecordingID_ == QString::fromStdString(run->manifest.id);
        setErrorMessage((selected ? QStringLiteral("Transcription failed: ")
                                  : QStringLiteral("Transcription of “") + QString::fromStdString(run->manifest.title) +
                                        QStringLiteral("” failed: ")) +
                        *failure);
    }
    if (run->generation == runGeneration_) {
        setPhase(Phase::idle);
        setDownloadFraction(std::nullopt);
        setTranscribingID(std::nullopt);
        currentRun_.reset();
    }
    processQueue();
}

} // namespace talvoro
