#pragma once
// The model-hub client: fetches the published files of a model repository at
// revision "main" into a local folder, over HTTPS with certificate
// verification always on.
//
// The hub answers <endpoint>/<repository>/resolve/main/<file>. Large files
// answer with a redirect to a storage host; that first response carries the
// size and SHA-256 in X-Linked-Size and X-Linked-Etag. Small files answer
// directly with only their size (Content-Length); their ETag is not a SHA-256
// and is not checked.
//
// Threads: any thread may call; a call blocks until the files are there.
#include "core/Error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace talvoro::models {

struct HubSettings {
    // Scheme and host (and port) of the hub, without a trailing slash.
    std::string endpoint = "https://huggingface.co";
    // PEM file of the certificates to trust; empty: the system's store.
    std::filesystem::path caBundle;
    // A transfer slower than this many bytes per second for lowSpeedSeconds
    // is abandoned (a stalled connection would otherwise wait for ever).
    long lowSpeedBytesPerSecond = 1024;
    long lowSpeedSeconds = 60;
    long connectTimeoutSeconds = 30;
    // Transfers cut off midway are resumed with a Range request up to this
    // many times in all before the download fails.
    int transferAttempts = 4;

    bool operator==(const HubSettings&) const = default;
};

// What the hub says of one file before it is fetched.
struct HubFileInfo {
    std::optional<std::int64_t> size;
    std::optional<std::string> sha256;  // lower-case hex, only for large files
    bool operator==(const HubFileInfo&) const = default;
};

// A download that failed. diagnostic() names the case, e.g.
// httpStatus(file: "config.json", status: 404),
// unexpectedContent(file: "model.safetensors", reason: "a web page"),
// insufficientSpace(needed: N, available: M), sizeExceeded(file: F, limit: N)
// or fileError(operation: "write", path: P, errno: 28) for a full disk.
class HubError : public Error {
public:
    using Error::Error;
};

// Fraction of the whole download completed, 0 to 1; called on the
// downloading thread, only with rising values, last with exactly 1.0.
using HubProgress = std::function<void(double)>;

class HubClient {
public:
    explicit HubClient(HubSettings settings = {});

    const HubSettings& settings() const noexcept { return settings_; }

    // The URL the hub serves a file of a repository under, at revision main.
    std::string fileUrl(const std::string& repository, const std::string& file) const;

    // Asks the hub for a file's size and checksum without fetching it.
    HubFileInfo fileInfo(const std::string& repository, const std::string& file) const;

    // Fetches `files` of `repository` into `destination` (created when
    // missing) and returns it. Each file is written as "<file>.incomplete",
    // resumed from there by a Range request when a transfer breaks off, checked
    // against the size and SHA-256 the hub reports and for the content its
    // name says (ModelFileContent), and only then renamed into place; a part
    // that fails is removed. "config.json" is always fetched last (and removed
    // first when any other file must be fetched), so a folder whose download
    // was interrupted never looks complete. Files already in place with the
    // reported size and the right content are kept.
    // Nothing is fetched when the announced sizes (less what their parts
    // hold) exceed the destination's free space; a body that goes past its
    // announced size (or, unannounced, the cap for its kind) is stopped at
    // once and its part removed, so a part never holds more than that.
    // An exclusive lock on "<destination>.lock" keeps two processes from
    // writing one folder together; the second waits and then finds the files.
    // Throws HubError; whatever was fetched stays for the next attempt, while
    // the folders and the lock file this call made and left empty go.
    std::filesystem::path download(const std::string& repository,
                                   std::vector<std::string> files,
                                   const std::filesystem::path& destination,
                                   const HubProgress& progress = {}) const;

private:
    HubSettings settings_;
};

} // namespace talvoro::models
