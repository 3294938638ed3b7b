#pragma once
// The Whisper tab's model: the three offered models with their disk state,
// downloads with progress, deletion, and the models folder. Main thread
// only. Owned through std::shared_ptr: a running download holds the model
// until it ends, so closing the settings window mid-download is safe and
// the download's end still updates the model.
#include "app/transcripts/TranscriptChoices.h"
#include "models/ModelStore.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace talvoro {

class WhisperSettingsModel : public QObject, public std::enable_shared_from_this<WhisperSettingsModel> {
    Q_OBJECT
public:
    struct ModelStatus {
        ModelChoice choice;
        bool isDownloaded = false;
        std::optional<std::int64_t> sizeOnDisk;
        std::optional<double> downloadProgress; // only while a download started here runs
    };

    // Empty (no rows, no message) until refresh(). The fetcher is the hub's
    // unless a test gives its own.
    static std::shared_ptr<WhisperSettingsModel> create(models::ModelFetcher fetcher = models::ModelStore::hubFetcher());

    const std::vector<ModelStatus>& statuses() const { return statuses_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }

    void refresh();
    bool isDownloading(ModelChoice choice) const;
    void download(ModelChoice choice);
    void deleteModel(ModelChoice choice);
    void revealModelsFolder();

    // <data folder>/Models.
    static std::filesystem::path modelsFolder();
    static QString title(ModelChoice choice);
    static QString tierText(ModelChoice choice);
    // "whisper small · 1.23 GB", "whisper small · on disk",
    // "whisper small · ≈ 1 GB download".
    static QString subtitle(const ModelStatus& status);

signals:
    void statusesChanged();
    void errorMessageChanged();

private:
    explicit WhisperSettingsModel(models::ModelFetcher fetcher);
    struct Attempt {
        bool ended = false;
    };
    void setProgress(std::optional<double> progress, ModelChoice choice);
    void finishDownload(const std::shared_ptr<Attempt>& attempt, ModelChoice choice, const std::optional<QString>& failure);

    models::ModelFetcher fetcher_;
    std::vector<ModelStatus> statuses_;
    std::optional<QString> errorMessage_;
};

} // namespace talvoro
