// What becomes of a model whose files turned out damaged when it was loaded.
#include "models/ModelStore.h"

#include "core/Defaults.h"

#include <algorithm>

namespace talvoro::models::ModelStore {
namespace {

namespace fs = std::filesystem;

// Whether `folder` lies strictly inside this program's own model folders.
bool isOwnFolder(const fs::path& folder) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(downloadBase() / "hub", ec);
    if (ec) return false;
    const fs::path real = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    const auto [inRoot, inFolder] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    return inRoot == root.end() && inFolder != real.end();
}

std::string quotedNames(const std::vector<fs::path>& files) {
    std::string out;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i > 0) out += i + 1 == files.size() ? " and " : ", ";
        out += "\u201C" + files[i].filename().string() + "\u201D";
    }
    return out;
}

// The loader's account with the folder's path taken out: the files are named
// by name in the message already.
std::string withoutFolder(std::string text, const fs::path& folder) {
    const std::string prefix = folder.string() + "/";
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at))
        text.erase(at, prefix.size());
    return text;
}

// Removes the damaged entries of `folder`: a link goes, never what it points
// to; a folder in a file's place goes with what it holds. Only entries that
// lie directly in the folder are touched. Returns what failed, if anything.
std::optional<std::string> removeEntries(const fs::path& folder, const std::vector<fs::path>& files) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(folder, ec);
    if (ec) return ec.message();
    for (const fs::path& file : files) {
        if (file.filename().empty() || fs::weakly_canonical(file.parent_path(), ec) != real || ec) continue;
        fs::remove_all(file, ec);
        if (ec) return "\u201C" + file.filename().string() + "\u201D could not be removed: " + ec.message();
    }
    return std::nullopt;
}

// "… is damaged: why." and what happens next.
DamagedModelError discard(const std::string& model, const fs::path& folder, const FileContentError& failure,
                          const std::function<void()>& forget) {
    const auto& files = failure.damagedFiles();
    const bool several = files.size() > 1;
    std::string message = model + " is damaged: " + withFullStop(withoutFolder(failure.detail(), folder));
    if (!isOwnFolder(folder)) {
        // Not ours to delete: it is only no longer taken for the model.
        forget();
        message += " Its folder \u201C" + folder.string()
                   + "\u201D is left as it is and no longer used; the next transcription downloads the model again.";
    } else if (auto failed = removeEntries(folder, files)) {
        message += " " + *failed + "; delete \u201C" + folder.string() + "\u201D to download the model again.";
    } else {
        message += several ? " The damaged files " + quotedNames(files)
                                 + " were removed; the next transcription downloads them again."
                           : " The damaged file " + quotedNames(files)
                                 + " was removed; the next transcription downloads it again.";
    }
    return DamagedModelError(message, failure.diagnostic());
}

} // namespace

DamagedModelError discardDamaged(WhisperModelTier tier, const fs::path& folder, const FileContentError& failure) {
    const std::string key = folderDefaultsKey(tier);
    return discard("The speech recognition model \u201C" + std::string(rawValue(tier)) + "\u201D", folder, failure, [&] {
        try {
            if (Defaults::string(key) == folder.string()) Defaults::remove(key);
        } catch (const Error&) {
            // The folder stays in use; the message has said what is wrong with it.
        }
    });
}

DamagedModelError discardDamagedDiarizer(const FileContentError& failure) {
    // The speaker network always lives in its own folder of ours.
    return discard("The speaker detection model", diarizerFolder(), failure, [] {});
}

} // namespace talvoro::models::ModelStore
