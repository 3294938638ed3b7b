/*
 * Keeps the per-model status list behind the Whisper tab and runs downloads and deletions through
 * the model store. refresh rebuilds the statuses from disk but carries over the progress of any
 * running download. download runs the store's download on a detached thread and posts progress and
 * its end back to the main thread. There, finishDownload clears the bar, records any failure and
 * refreshes. errorMessage holds the last download or delete failure, and starting a new download
 * clears it.
 */
#include "app/settings/WhisperSettingsModel.h"

#include "core/ByteCountText.h"
#include "app/common/MainThread.h"
#include "app/transcripts/DesktopHandOff.h"
#include "core/AtomicFile.h"
#include "core/TalvoroStore.h"
#include "core/ThreadStart.h"

namespace talvoro {

namespace WM = models::ModelStore;

// The model must be owned by a shared_ptr from the start, because download calls shared_from_this.
std::shared_ptr<WhisperSettingsModel> WhisperSettingsModel::create(models::ModelFetcher fetcher)
{
    return std::shared_ptr<WhisperSettingsModel>(new WhisperSettingsModel(std::move(fetcher)));
}

WhisperSettingsModel::WhisperSettingsModel(models::ModelFetcher fetcher) : fetcher_(std::move(fetcher)) {}

std::filesystem::path WhisperSettingsModel::modelsFolder() { return TalvoroStore::appSupportDirectory() / "Models"; }

QString WhisperSettingsModel::title(ModelChoice choice)
{
    switch (choice) {
    case ModelChoice::fast: return tr("Fast");
    case ModelChoice::balanced: return tr("Balanced");
    case ModelChoice::best: return tr("Best");
    }
    // Reached only for a value outside the three enumerators.
    return {};
}

QString WhisperSettingsModel::tierText(ModelChoice choice)
{
    return QString::fromUtf8(models::rawValue(whisperTier(choice)));
}

QString WhisperSettingsModel::subtitle(const ModelStatus& status)
{
    QString text = QStringLiteral("whisper ") + tierText(status.choice) + QStringLiteral(" · ");
    // A downloaded model with a known size shows that size. One without a size says "on disk". A
    // model not yet downloaded shows the store's approximate size followed by " download".
    if (status.isDownloaded && status.sizeOnDisk) return text + QString::fromStdString(fileSizeText(*status.sizeOnDisk));
    if (status.isDownloaded) return text + tr("on disk");
    return text + QString::fromStdString(WM::approximateSize(whisperTier(status.choice))) + tr(" download");
}

void WhisperSettingsModel::refresh()
{
    std::vector<ModelStatus> rows;
    for (ModelChoice choice : allModelChoices) {
        const auto tier = whisperTier(choice);
        // Disk state is read afresh for every choice. Progress is copied from the old list, so a
        // refresh during a download keeps its bar.
        ModelStatus row{choice, WM::isDownloaded(tier), WM::sizeOnDisk(tier), std::nullopt};
        for (const auto& old : statuses_)
            if (old.choice == choice) row.downloadProgress = old.downloadProgress;
        rows.push_back(row);
    }
    statuses_ = std::move(rows);
    // Emits even when nothing changed.
    emit statusesChanged();
}

bool WhisperSettingsModel::isDownloading(ModelChoice choice) const
{
    // A choice without a row, such as before the first refresh, counts as not downloading.
    for (const auto& row : statuses_)
        if (row.choice == choice) return row.downloadProgress.has_value();
    return false;
}

// A choice without a row is left alone and nothing is emitted.
void WhisperSettingsModel::setProgress(std::optional<double> progress, ModelChoice choice)
{
    for (auto& row : statuses_) {
        if (row.choice != choice) continue;
        row.downloadProgress = progress;
        // Ending progress re-reads disk state, so the row switches straight to Downloaded or back
        // to Download.
        if (!progress) {
            const auto tier = whisperTier(choice);
            row.isDownloaded = WM::isDownloaded(tier);
            row.sizeOnDisk = WM::sizeOnDisk(tier);
        }
        emit statusesChanged();
        return;
    }
}

void WhisperSettingsModel::download(ModelChoice choice)
{
    // Ignores a second request while this choice already downloads.
    if (isDownloading(choice)) return;
    if (errorMessage_) {
        errorMessage_.reset();
        emit errorMessageChanged();
    }
    // The bar appears at once, before the worker thread starts.
    setProgress(0.0, choice);

    // The worker holds the model strongly until the end is delivered; each
    // progress report only weakly, and not at all once the download's end
    // has been applied (so a late report cannot bring back a bar).
    auto attempt = std::make_shared<Attempt>();
    QPointer<WhisperSettingsModel> receiver(this);
    auto self = shared_from_this();
    const auto tier = whisperTier(choice);
    auto download = [self, receiver, attempt, choice, tier, fetcher = fetcher_]() mutable {
        auto progress = [receiver, attempt, choice](double fraction) {
            runOnMainThread(receiver, [attempt, choice, fraction](WhisperSettingsModel& model) {
                // ended is checked on the main thread. finishDownload sets it before clearing
                // progress, so a report queued earlier but run later is dropped.
                if (!attempt->ended) model.setProgress(fraction, choice);
            });
        };
        std::optional<QString> failure;
        try {
            WM::download(tier, progress, fetcher);
        } catch (const std::exception& error) {
            failure = QString::fromStdString(error.what());
        } catch (...) {
            failure = tr("unknown error");
        }
        // The last reference goes back to the main thread with the result.
        runOnMainThread(receiver, [self = std::move(self), attempt, choice, failure](WhisperSettingsModel& model) {
            model.finishDownload(attempt, choice, failure);
        });
    };
    // A returned value means no thread was started; the end is still posted, so the bar clears and
    // the reason shows.
    if (const auto refused = startDetached(std::move(download))) {
        // The system refuses a thread: the download fails at once, saying why.
        const auto failure = QString::fromStdString(refused->userMessage());
        runOnMainThread(receiver, [self = std::move(self), attempt, choice, failure](WhisperSettingsModel& model) {
            model.finishDownload(attempt, choice, failure);
        });
    }
}

void WhisperSettingsModel::finishDownload(const std::shared_ptr<Attempt>& attempt, ModelChoice choice,
                                          const std::optional<QString>& failure)
{
    // Set first, so any progress report still queued behind this call is ignored.
    attempt->ended = true;
    if (failure) {
        errorMessage_ = tr("Download failed: ") + *failure;
        emit errorMessageChanged();
    }
    setProgress(std::nullopt, choice);
    // refresh runs after setProgress has already emitted, so the rows repaint twice, the second
    // time from a full disk read.
    refresh();
}

void WhisperSettingsModel::deleteModel(ModelChoice choice)
{
    try {
        WM::deleteModel(whisperTier(choice));
    } catch (const std::exception& error) {
        errorMessage_ = tr("Could not delete model: ") + QString::fromStdString(error.what());
        emit errorMessageChanged();
    }
    // Refreshes even after a failure, so the rows show whatever is actually left on disk.
    refresh();
}

void WhisperSettingsModel::revealModelsFolder()
{
    try {
        // A FileError here is ignored; the folder is revealed whether or not it could be made.
        createPrivateDirectories(modelsFolder());
    } catch (const FileError&) {
        // Shown all the same: making it first only spares an empty view.
    }
    revealInFileManager(QString::fromStdString(modelsFolder().string()), this);
}

} // namespace talvoro
