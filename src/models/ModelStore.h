#pragma once
// The model store: where the Whisper tiers' checkpoints and the speaker
// detection network are downloaded, how a complete one is found on disk again
// and remembered in the user defaults, its size, its deletion, and the
// download itself, which runs at most once at a time per model however many
// callers ask.
//
// Layout: <data folder>/Models/hub/openai/whisper/whisper-<raw value>, holding
// model.safetensors, tokenizer.json, generation_config.json and config.json.
// The defaults key "whisper.modelFolder.<raw value>" remembers the folder.
//
// Every operation may be called from any thread.
#include "core/Cancelled.h"
#include "core/Error.h"
#include "core/FileContentError.h"
#include "models/HubClient.h"
#include "models/WhisperModelTier.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace talvoro::models {

// A download that ended without every required file, or a deletion that
// failed. diagnostic() names the case.
class ModelStoreError : public Error {
public:
    using Error::Error;
};

// A model that could not be loaded because files of it are damaged, after
// those files were taken out of the way (see discardDamaged). The message
// names the model, the files and what happens next; the diagnostic is the
// loader's own.
class DamagedModelError : public Error {
public:
    using Error::Error;
};

// Fraction of the download completed, 0 to 1, on any thread.
using DownloadProgress = std::function<void(double)>;

// Fetches a tier's files into the given variant folder and returns the
// folder; throws on failure. The hub client is the real one; tests pass
// their own.
using ModelFetcher =
    std::function<std::filesystem::path(WhisperModelTier, const std::filesystem::path& variantFolder, const DownloadProgress&)>;

namespace ModelStore {

// <data folder>/Models; computed on each use, creates nothing.
std::filesystem::path downloadBase();
// The folder the variant folders live in: <downloadBase>/hub/openai/whisper.
std::filesystem::path repositoryFolder();
// Where a download of the tier puts its files.
std::filesystem::path variantFolder(WhisperModelTier tier);

// The entries a usable model folder holds, in the order they are tested.
inline constexpr std::array<const char*, 4> requiredEntries = {
    "model.safetensors", "tokenizer.json", "generation_config.json", "config.json"};

bool isCompleteFolder(const std::filesystem::path& folder);

// The defaults key that remembers the tier's folder.
std::string folderDefaultsKey(WhisperModelTier tier);

// The remembered folder while it is complete; otherwise the first complete
// variant folder of the repository folder in listing order, which is then
// remembered. Nothing when none is found or the folder cannot be listed.
std::optional<std::filesystem::path> downloadedFolder(WhisperModelTier tier);
void recordDownloaded(WhisperModelTier tier, const std::filesystem::path& folder);
bool isDownloaded(WhisperModelTier tier);
// Bytes of every file under the downloaded folder (unreadable sizes count 0);
// nothing when the tier is not downloaded or the folder cannot be walked.
std::optional<std::int64_t> sizeOnDisk(WhisperModelTier tier);
// Removes the downloaded folder, then the remembered key. Nothing to do when
// the tier is not downloaded. Throws ModelStoreError when removal fails
// (the key then stays).
void deleteModel(WhisperModelTier tier);
// "≈ 1.6 GB", "≈ 3 GB", "≈ 3 GB", "≈ 1 GB": the checkpoints' download sizes.
std::string approximateSize(WhisperModelTier tier);
// The speaker-diarization engine's network has its own folder:
// <downloadBase>/hub/<diarizerRepository>, holding the published checkpoint
// and its configuration. It is complete when both files are there.
inline constexpr const char* diarizerRepository = "pyannote/wespeaker-voxceleb-resnet34-LM";
inline constexpr std::array<const char*, 2> diarizerRequiredEntries = {"pytorch_model.bin", "config.yaml"};
std::filesystem::path diarizerFolder();
// The checkpoint the diarizer loads, inside diarizerFolder().
std::filesystem::path diarizerCheckpoint();
// True only while the diarizer folder is complete; unreadable reads as false.
bool diarizerModelsDownloaded();

// Fetches the diarizer's files into the given folder and returns it.
using DiarizerFetcher = std::function<std::filesystem::path(const std::filesystem::path& folder, const DownloadProgress&)>;
DiarizerFetcher diarizerHubFetcher(HubSettings settings = {});

// The diarizer's folder: at once when complete, else after a download (one
// at a time per process; callers meanwhile join it, as with the tiers). A
// download that does not leave a complete folder fails with
// ModelStoreError; the next call starts afresh.
// A stop request ends this caller's wait with Cancelled at once.
std::filesystem::path downloadDiarizerModels(const DownloadProgress& progress = {},
                                             const DiarizerFetcher& fetcher = diarizerHubFetcher(),
                                             std::stop_token stop = {});

// A model whose files are damaged must not stay "downloaded", or every later
// use fails the same way with no way out but deleting it by hand. These take
// the damaged files named by `failure` out of the model's folder when it lies
// in this program's own model folders (nothing else there is touched: the
// other files loaded or were never read), so the model counts as not
// downloaded and its next use downloads what is missing. A folder elsewhere
// (remembered for the tier) is left whole and only forgotten. Returns the
// error to throw in place of `failure`.
DamagedModelError discardDamaged(WhisperModelTier tier, const std::filesystem::path& folder,
                                 const FileContentError& failure);
DamagedModelError discardDamagedDiarizer(const FileContentError& failure);

// The fetcher that downloads from the hub with the given settings (by
// default the public hub).
ModelFetcher hubFetcher(HubSettings settings = {});

// The tier's model folder: at once when it is on disk, else after a
// download. Callers asking while a download of the tier runs in this process
// join it and get its result; only the caller that started it has its
// progress called. A download that does not leave a complete folder fails
// and is not remembered. Throws the fetcher's error, a file error, or
// ModelStoreError; the next call then starts afresh. The download runs on
// a thread of its own: a stop request ends this caller's wait at once with
// Cancelled (its progress is no longer called) while the download
// goes on for the others, its folder kept for later calls.
std::filesystem::path download(WhisperModelTier tier, const DownloadProgress& progress = {},
                               const ModelFetcher& fetcher = hubFetcher(), std::stop_token stop = {});

} // namespace ModelStore
} // namespace talvoro::models
