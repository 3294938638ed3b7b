#include "models/ModelStore.h"

#include "core/AtomicFile.h"

#include "core/Defaults.h"
#include "core/TalvoroStore.h"
#include "core/SharedWait.h"
#include "core/ThreadStart.h"

#include <future>
#include <map>
#include <mutex>

namespace talvoro::models::ModelStore {
namespace {

namespace fs = std::filesystem;

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The one process-wide map of running downloads, keyed by raw value. The
// lock is held for a lookup, an insertion or a removal, never across a wait.
struct InFlightDownloads {
    std::mutex lock;
    std::map<std::string, std::shared_future<fs::path>> tasks;
};

InFlightDownloads& inFlightDownloads() {
    static InFlightDownloads downloads;
    return downloads;
}

} // namespace

std::string folderDefaultsKey(WhisperModelTier tier) { return "whisper.modelFolder." + std::string(rawValue(tier)); }

fs::path downloadBase() { return TalvoroStore::appSupportDirectory() / "Models"; }

fs::path repositoryFolder() { return downloadBase() / "hub" / "openai" / "whisper"; }

fs::path variantFolder(WhisperModelTier tier) { return repositoryFolder() / ("whisper-" + std::string(variantName(tier))); }

bool isCompleteFolder(const fs::path& folder) {
    for (const char* entry : requiredEntries) {
        std::error_code ec;
        // Existence of any kind of item counts; a broken link does not.
        if (!fs::exists(folder / entry, ec)) return false;
    }
    return true;
}

std::optional<fs::path> downloadedFolder(WhisperModelTier tier) {
    if (auto remembered = Defaults::string(folderDefaultsKey(tier))) {
        fs::path folder(*remembered);
        if (!folder.empty() && isCompleteFolder(folder)) return folder;
    }
    const std::string suffix = "whisper-" + std::string(rawValue(tier));
    std::error_code ec;
    fs::directory_iterator entries(repositoryFolder(), ec);
    if (ec) return std::nullopt;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const fs::path& candidate = it->path();
        if (endsWith(candidate.filename().string(), suffix) && isCompleteFolder(candidate)) {
            try {
                recordDownloaded(tier, candidate);
            } catch (const Error&) {
                // Remembering is a shortcut for the next look-up; the folder is found either way.
            }
            return candidate;
        }
    }
    return std::nullopt;
}

void recordDownloaded(WhisperModelTier tier, const fs::path& folder) {
    Defaults::set(folderDefaultsKey(tier), folder.string());
}

bool isDownloaded(WhisperModelTier tier) { return downloadedFolder(tier).has_value(); }

std::optional<std::int64_t> sizeOnDisk(WhisperModelTier tier) {
    auto folder = downloadedFolder(tier);
    if (!folder) return std::nullopt;
    std::error_code ec;
    fs::recursive_directory_iterator items(*folder, ec);
    if (ec) return std::nullopt;
    std::int64_t total = 0;
    for (auto it = items; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code sizeError;
        // Folders and items whose size cannot be read add nothing.
        if (!it->is_regular_file(sizeError)) continue;
        auto size = it->file_size(sizeError);
        if (!sizeError) total += static_cast<std::int64_t>(size);
    }
    return total;
}

void deleteModel(WhisperModelTier tier) {
    auto folder = downloadedFolder(tier);
    if (!folder) return;
    std::error_code ec;
    fs::remove_all(*folder, ec);
    if (ec)
        throw ModelStoreError("Could not delete the model \u201C" + folder->string() + "\u201D: " + ec.message(),
                              "deleteFailed(path: " + inQuotes(folder->string()) + ", errno: " + std::to_string(ec.value()) + ")");
    Defaults::remove(folderDefaultsKey(tier));
}

std::string approximateSize(WhisperModelTier tier) {
    switch (tier) {
    case WhisperModelTier::largeV3Turbo: return "\u2248 1.6 GB";
    case WhisperModelTier::largeV3: return "\u2248 3 GB";
    case WhisperModelTier::medium: return "\u2248 3 GB";
    case WhisperModelTier::small: return "\u2248 1 GB";
    }
    return "";
}

fs::path diarizerFolder() { return downloadBase() / "hub" / diarizerRepository; }

fs::path diarizerCheckpoint() { return diarizerFolder() / diarizerRequiredEntries[0]; }

namespace {

bool isCompleteDiarizerFolder(const fs::path& folder) {
    for (const char* entry : diarizerRequiredEntries) {
        std::error_code ec;
        if (!fs::is_regular_file(folder / entry, ec)) return false;
    }
    return true;
}

} // namespace

bool diarizerModelsDownloaded() { return isCompleteDiarizerFolder(diarizerFolder()); }

DiarizerFetcher diarizerHubFetcher(HubSettings settings) {
    return [settings = std::move(settings)](const fs::path& folder, const DownloadProgress& progress) {
        // The configuration comes last, so an interrupted download never looks complete.
        std::vector<std::string> files(diarizerRequiredEntries.begin(), diarizerRequiredEntries.end());
        return HubClient(settings).download(diarizerRepository, files, folder, progress);
    };
}

ModelFetcher hubFetcher(HubSettings settings) {
    return [settings = std::move(settings)](WhisperModelTier tier, const fs::path& folder, const DownloadProgress& progress) {
        std::vector<std::string> files(requiredEntries.begin(), requiredEntries.end());
        return HubClient(settings).download(std::string(hubRepository(tier)), files, folder, progress);
    };
}

namespace {

// Makes the download base and returns the folders made for it. The data
// folder is the programs' home, made by whichever needs it first; it is not
// counted among them.
std::vector<fs::path> createDownloadBase() {
    // Every folder made under the data folder is private, as on first start.
    try {
        createPrivateDirectories(TalvoroStore::appSupportDirectory());
        return createPrivateDirectories(downloadBase());
    } catch (const FileError& e) {
        const std::error_code ec(e.errorCode(), std::generic_category());
        throw ModelStoreError("Could not create the model folder \u201C" + downloadBase().string() + "\u201D: " + ec.message(),
                              "createFolderFailed(path: " + inQuotes(downloadBase().string()) + ", errno: "
                                  + std::to_string(ec.value()) + ")");
    }
}

// Runs body at most once at a time per key in this process, on a thread of
// its own; callers asking meanwhile join the running one and share its
// result or error. A caller's stop request ends only its own wait.
fs::path singleFlight(const std::string& key, std::function<fs::path(const DownloadProgress&)> body,
                      const DownloadProgress& progress, const std::stop_token& stop) {
    auto& downloads = inFlightDownloads();
    std::shared_future<fs::path> task;
    std::shared_ptr<ProgressRelay> relay;
    std::function<void()> download;
    {
        std::lock_guard guard(downloads.lock);
        auto found = downloads.tasks.find(key);
        if (found != downloads.tasks.end()) {
            task = found->second;
        } else {
            auto promise = std::make_shared<std::promise<fs::path>>();
            task = promise->get_future().share();
            downloads.tasks.emplace(key, task);
            relay = std::make_shared<ProgressRelay>(progress);
            download = [key, body = std::move(body), promise, relay] {
                std::optional<fs::path> folder;
                std::exception_ptr failure;
                try {
                    folder = body([relay](double fraction) { relay->report(fraction); });
                } catch (...) {
                    failure = std::current_exception();
                }
                // Forgotten before the result is known, so a caller that
                // arrives after it finds the folder on disk or starts afresh.
                {
                    auto& running = inFlightDownloads();
                    std::lock_guard done(running.lock);
                    running.tasks.erase(key);
                }
                if (failure)
                    promise->set_exception(failure);
                else
                    promise->set_value(*folder);
            };
        }
    }
    // Outside the lock, which the download takes as it ends: where the system
    // refuses a thread, this caller downloads itself.
    if (download) runDetachedOrHere(std::move(download));
    try {
        return awaitShared(task, stop, Cancelled::Work::download);
    } catch (const Cancelled&) {
        if (relay) relay->close();
        throw;
    }
}

// Runs a download's body once the download base is there. A body that fails
// takes back the folders made for it here while they are empty (the hub
// client takes back its own); folders that were there before stay.
fs::path inDownloadBase(const std::function<fs::path()>& body) {
    const auto made = createDownloadBase();
    try {
        return body();
    } catch (...) {
        removeFoldersWhileEmpty(made);
        throw;
    }
}

fs::path downloadBody(WhisperModelTier tier, const DownloadProgress& progress, const ModelFetcher& fetcher) {
    fs::path folder = fetcher(tier, variantFolder(tier), progress);
    // Only a folder that holds every required file may be remembered as a
    // model; anything else would later fail to load as if it were one.
    if (!isCompleteFolder(folder))
        throw ModelStoreError("The download of the " + std::string(rawValue(tier)) + " model ended incomplete.",
                              "incompleteDownload(tier: " + inQuotes(rawValue(tier)) + ")");
    try {
        recordDownloaded(tier, folder);
    } catch (const Error&) {
        // The folder is complete and lies where the next look-up searches.
    }
    return folder;
}

fs::path diarizerDownloadBody(const DownloadProgress& progress, const DiarizerFetcher& fetcher) {
    fs::path folder;
    try {
        folder = fetcher(diarizerFolder(), progress);
    } catch (const Cancelled&) {
        throw;
    } catch (const Error& failure) {
        // Without this download no recording with other voices can be
        // transcribed: the person needs to know what was attempted.
        throw ModelStoreError("Speaker detection needs a one-time download of its model before the first "
                              "transcription, and the download could not be made: " + failure.userMessage(),
                              failure.diagnostic());
    }
    if (!isCompleteDiarizerFolder(folder))
        throw ModelStoreError("The download of the speaker detection model ended incomplete.",
                              "incompleteDownload(model: " + inQuotes(diarizerRepository) + ")");
    return folder;
}

} // namespace

fs::path download(WhisperModelTier tier, const DownloadProgress& progress, const ModelFetcher& fetcher,
                  std::stop_token stop) {
    if (auto folder = downloadedFolder(tier)) return *folder;
    return singleFlight(
        std::string(rawValue(tier)),
        [tier, fetcher](const DownloadProgress& relayed) {
            return inDownloadBase([&] { return downloadBody(tier, relayed, fetcher); });
        },
        progress, stop);
}

fs::path downloadDiarizerModels(const DownloadProgress& progress, const DiarizerFetcher& fetcher, std::stop_token stop) {
    if (diarizerModelsDownloaded()) return diarizerFolder();
    // A key no tier's raw value can take.
    return singleFlight("diarizer/" + std::string(diarizerRepository), [fetcher](const DownloadProgress& relayed) {
        return inDownloadBase([&] { return diarizerDownloadBody(relayed, fetcher); });
    }, progress, stop);
}

} // namespace talvoro::models::ModelStore
