#include "models/HubClient.h"

#include "core/AtomicFile.h"
#include "core/ByteCountText.h"
#include "core/Error.h"
#include "models/ModelFileContent.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>

namespace talvoro::models {
namespace {

constexpr const char* kRevision = "main";
constexpr const char* kLastFile = "config.json";
constexpr std::size_t kHashChunkBytes = 1 << 20;

// A full disk is what a person must act on, so it is said in words.
std::string errnoText(int code) {
    return code == ENOSPC || code == EDQUOT ? "the disk is full" : std::system_category().message(code);
}

[[noreturn]] void throwFileError(const std::string& operation, const std::filesystem::path& path, int code) {
    throw HubError("Could not " + operation + " \u201C" + path.string() + "\u201D: " + errnoText(code),
                   "fileError(operation: " + quotedForDiagnostic(operation) + ", path: " + quotedForDiagnostic(path.string())
                       + ", errno: " + std::to_string(code) + ")");
}

void ensureCurlInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new()) { reset(); }
    ~Sha256() { EVP_MD_CTX_free(context_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void reset() { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }
    void update(const void* data, std::size_t size) { EVP_DigestUpdate(context_, data, size); }
    std::string hexDigest() {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_, digest.data(), &length);
        static constexpr char hex[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            out += hex[digest[i] >> 4];
            out += hex[digest[i] & 0xF];
        }
        return out;
    }

private:
    EVP_MD_CTX* context_;
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { if (fd_ >= 0) ::close(fd_); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return std::string(text);
}

std::optional<std::int64_t> parseSize(const std::string& text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// An entity tag holds a SHA-256 when it is 64 hex digits, quoted or weak.
std::optional<std::string> parseSha256(std::string tag) {
    if (tag.rfind("W/", 0) == 0) tag.erase(0, 2);
    if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') tag = tag.substr(1, tag.size() - 2);
    tag = lowerCase(tag);
    if (tag.size() != 64) return std::nullopt;
    for (char c : tag)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return tag;
}

// Headers of every response of one request, redirects included.
struct ResponseHeaders {
    struct Response {
        long status = 0;
        std::vector<std::pair<std::string, std::string>> fields;  // lower-case names
    };
    std::vector<Response> responses;

    const std::string* finalField(const std::string& name) const {
        if (responses.empty()) return nullptr;
        for (const auto& [key, value] : responses.back().fields)
            if (key == name) return &value;
        return nullptr;
    }
    long finalStatus() const { return responses.empty() ? 0 : responses.back().status; }
};

size_t collectHeader(char* buffer, size_t size, size_t count, void* user) {
    auto* headers = static_cast<ResponseHeaders*>(user);
    std::string_view line(buffer, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        ResponseHeaders::Response response;
        auto space = line.find(' ');
        if (space != std::string_view::npos) response.status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        headers->responses.push_back(std::move(response));
        return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos && !headers->responses.empty())
        headers->responses.back().fields.emplace_back(lowerCase(std::string(line.substr(0, colon))), trimmed(line.substr(colon + 1)));
    return size * count;
}

// Errors where the connection, not the hub's answer, failed: worth resuming.
bool isTransientTransferError(CURLcode code) {
    switch (code) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
        return true;
    default:
        return false;
    }
}

// Keeps the reported fraction rising and stops it short of 1.0 until the end.
class ProgressReporter {
public:
    ProgressReporter(const HubProgress& callback, std::int64_t total) : callback_(callback), total_(total) {}

    void report(std::int64_t bytesDone) {
        if (!callback_ || bytesDone >= total_) return;
        double fraction = static_cast<double>(bytesDone) / static_cast<double>(total_);
        if (fraction > last_) {
            last_ = fraction;
            callback_(fraction);
        }
    }
    void finish() {
        if (callback_ && last_ < 1.0) {
            last_ = 1.0;
            callback_(1.0);
        }
    }

private:
    const HubProgress& callback_;
    std::int64_t total_;
    double last_ = -1.0;
};

struct TransferState {
    int fd = -1;
    std::int64_t offset = 0;      // bytes already in the .incomplete file when the request began
    std::int64_t written = 0;     // bytes in the file now
    std::int64_t limit = 0;       // the file's announced size, else the cap for its kind
    bool overLimit = false;       // the body went past limit; the transfer was stopped
    std::string bodyStart;        // the first bytes of this response's body, to tell a web page
    bool restarted = false;       // the server ignored the Range and sent the whole file
    bool checkedStatus = false;
    int writeErrno = 0;
    Sha256* hash = nullptr;
    ResponseHeaders* headers = nullptr;
    ProgressReporter* progress = nullptr;
    std::int64_t bytesBefore = 0;  // of all earlier files of the download
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    const size_t bytes = size * count;
    if (!state->checkedStatus) {
        state->checkedStatus = true;
        // A 200 answer to a Range request carries the whole file: start over.
        if (state->offset > 0 && state->headers->finalStatus() == 200) {
            if (::ftruncate(state->fd, 0) != 0) {
                state->writeErrno = errno;
                return 0;
            }
            state->hash->reset();
            state->written = 0;
            state->restarted = true;
        }
    }
    const std::size_t sniffed = ModelFileContent::webPageSniffBytes;
    if (state->bodyStart.size() < sniffed) state->bodyStart.append(data, std::min(bytes, sniffed - state->bodyStart.size()));
    // Bytes past the limit can never become the file: stop at once, before
    // any of them reaches the disk.
    if (state->written + static_cast<std::int64_t>(bytes) > state->limit) {
        state->overLimit = true;
        return 0;
    }
    size_t done = 0;
    while (done < bytes) {
        ssize_t n = ::write(state->fd, data + done, bytes - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            state->writeErrno = errno;
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    state->hash->update(data, bytes);
    state->written += static_cast<std::int64_t>(bytes);
    state->progress->report(state->bytesBefore + state->written);
    return bytes;
}

void hashExistingBytes(int fd, std::int64_t length, Sha256& hash, const std::filesystem::path& path) {
    std::vector<char> buffer(kHashChunkBytes);
    std::int64_t position = 0;
    while (position < length) {
        ssize_t n = ::pread(fd, buffer.data(), static_cast<size_t>(std::min<std::int64_t>(buffer.size(), length - position)), position);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwFileError("read", path, errno);
        }
        if (n == 0) break;
        hash.update(buffer.data(), static_cast<size_t>(n));
        position += n;
    }
}

std::filesystem::path partPathOf(const std::filesystem::path& file) {
    std::filesystem::path part = file;
    part += ".incomplete";
    return part;
}

std::optional<std::int64_t> regularFileSize(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

class Request {
public:
    Request(const HubSettings& settings, const std::string& url) : handle_(curl_easy_init()) {
        if (!handle_) throw HubError("Could not start a download.", "transferFailed(reason: \"curl_easy_init\")");
        CURL* h = handle_.get();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!settings.caBundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings.caBundle.c_str());
        curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings.connectTimeoutSeconds);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedBytesPerSecond);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedSeconds);
        curl_easy_setopt(h, CURLOPT_USERAGENT, "Talvoro/1.0");
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collectHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &headers_);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_.data());
    }

    CURL* handle() { return handle_.get(); }
    ResponseHeaders& headers() { return headers_; }

    CURLcode perform() {
        headers_.responses.clear();
        errorBuffer_[0] = '\0';
        return curl_easy_perform(handle_.get());
    }
    long responseCode() {
        long code = 0;
        curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
    std::string errorText(CURLcode code) const {
        return errorBuffer_[0] != '\0' ? std::string(errorBuffer_.data()) : std::string(curl_easy_strerror(code));
    }

private:
    CurlHandle handle_;
    ResponseHeaders headers_;
    std::array<char, CURL_ERROR_SIZE + 1> errorBuffer_{};
};

[[noreturn]] void throwHttpStatus(const std::string& repository, const std::string& file, long status) {
    throw HubError("Could not download \u201C" + file + "\u201D of " + repository + " (HTTP " + std::to_string(status) + ").",
                   "httpStatus(file: " + quotedForDiagnostic(file) + ", status: " + std::to_string(status) + ")");
}

[[noreturn]] void throwTransferFailed(const std::string& file, const std::string& reason) {
    throw HubError("Could not download \u201C" + file + "\u201D: " + reason + ".",
                   "transferFailed(file: " + quotedForDiagnostic(file) + ", reason: " + quotedForDiagnostic(reason) + ")");
}

[[noreturn]] void throwUnexpectedContent(const std::string& file, const std::string& reason) {
    const std::string message =
        reason == ModelFileContent::webPage
            ? "The model hub answered \u201C" + file + "\u201D with a web page and not the model (a network filter or "
                  "sign-in page may be in the way)."
            : "The downloaded \u201C" + file + "\u201D is not a usable model file (" + reason + ").";
    throw HubError(message, "unexpectedContent(file: " + quotedForDiagnostic(file) + ", reason: " + quotedForDiagnostic(reason) + ")");
}

[[noreturn]] void throwSizeExceeded(const std::string& file, std::int64_t limit, bool announced) {
    throw HubError("The model hub sent more than " + std::string(announced ? "the announced " : "") + fileSizeText(limit)
                       + " for \u201C" + file + "\u201D" + (announced ? "" : ", more than such a file ever holds")
                       + "; the download was stopped.",
                   "sizeExceeded(file: " + quotedForDiagnostic(file) + ", limit: " + std::to_string(limit) + ")");
}

// Space the download may still take on the destination's file system.
std::int64_t freeSpace(const std::filesystem::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) throwFileError("measure the free space of", folder, errno);
    return static_cast<std::int64_t>(std::min<unsigned long long>(
        static_cast<unsigned long long>(info.f_bavail) * info.f_frsize, std::numeric_limits<std::int64_t>::max()));
}

[[noreturn]] void throwInsufficientSpace(std::int64_t needed, std::int64_t available) {
    throw HubError("There is not enough free disk space for the model: it needs " + fileSizeText(needed) + ", "
                       + fileSizeText(available) + " free.",
                   "insufficientSpace(needed: " + std::to_string(needed) + ", available: " + std::to_string(available) + ")");
}

class FolderLock {
public:
    // `prepare` makes the folder the lock file lives in; it runs again when
    // that folder went away before the file could be opened (a failed
    // download beside this one took it back).
    FolderLock(const std::filesystem::path& path, const std::function<void()>& prepare) : path_(path) {
        for (;;) {
            prepare();
            createdFile_ = true;
            fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd_ < 0 && errno == EEXIST) {
                createdFile_ = false;
                fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            }
            if (fd_ < 0 && errno == ENOENT) continue;
            if (fd_ < 0) throwFileError("open the lock file", path, errno);
            while (::flock(fd_, LOCK_EX) != 0) {
                if (errno != EINTR) {
                    const int error = errno;
                    ::close(fd_);
                    throwFileError("lock", path, error);
                }
            }
            // A holder whose download failed removes the lock file it made: a
            // lock taken on that file guards nothing, so the one now at the
            // path is taken instead.
            struct stat held {}, current {};
            if (::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &current) == 0 && held.st_dev == current.st_dev
                && held.st_ino == current.st_ino)
                return;
            ::close(fd_);
        }
    }
    ~FolderLock() { ::close(fd_); } // closing releases the lock
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Whether this lock made the file it holds.
    bool createdFile() const { return createdFile_; }
    // Removes the lock file; only while it is held.
    void removeFile() { ::unlink(path_.c_str()); }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool createdFile_ = false;
};

// A download that fails takes back what it made and left empty: the
// destination, the lock file and the folders above them (parts already
// fetched stay for the next attempt, and so does their folder). Folders
// and files that were there before stay whatever happens.
class FailedDownloadCleanup {
public:
    // `madeAbove`: the folders this download made above the destination,
    // outermost first.
    FailedDownloadCleanup(const std::filesystem::path& destination, const std::vector<std::filesystem::path>& madeAbove,
                          FolderLock& lock)
        : destination_(destination), madeAbove_(madeAbove), lock_(lock) {}
    ~FailedDownloadCleanup() {
        if (succeeded_) return;
        // The lock file lies beside the destination: the destination goes
        // first, the lock file next, then the folders above.
        if (madeDestination_) ::rmdir(destination_.c_str());
        if (lock_.createdFile()) lock_.removeFile();
        removeFoldersWhileEmpty(madeAbove_);
    }
    FailedDownloadCleanup(const FailedDownloadCleanup&) = delete;
    FailedDownloadCleanup& operator=(const FailedDownloadCleanup&) = delete;

    void madeDestination() { madeDestination_ = true; }
    void succeeded() { succeeded_ = true; }

private:
    std::filesystem::path destination_;
    const std::vector<std::filesystem::path>& madeAbove_;
    FolderLock& lock_;
    bool madeDestination_ = false;
    bool succeeded_ = false;
};

} // namespace

HubClient::HubClient(HubSettings settings) : settings_(std::move(settings)) {
    while (!settings_.endpoint.empty() && settings_.endpoint.back() == '/') settings_.endpoint.pop_back();
    ensureCurlInitialised();
}

std::string HubClient::fileUrl(const std::string& repository, const std::string& file) const {
    return settings_.endpoint + "/" + repository + "/resolve/" + kRevision + "/" + file;
}

HubFileInfo HubClient::fileInfo(const std::string& repository, const std::string& file) const {
    // Redirects are followed by hand: a large file's metadata is in the hub's
    // own redirect, and the storage host need not be asked at all.
    constexpr int kMaxRedirects = 10;
    std::string url = fileUrl(repository, file);
    for (int hop = 0;; ++hop) {
        Request request(settings_, url);
        curl_easy_setopt(request.handle(), CURLOPT_NOBODY, 1L);
        curl_easy_setopt(request.handle(), CURLOPT_FOLLOWLOCATION, 0L);
        for (int attempt = 1;; ++attempt) {
            CURLcode code = request.perform();
            if (code == CURLE_OK) break;
            if (code == CURLE_HTTP_RETURNED_ERROR) throwHttpStatus(repository, file, request.responseCode());
            if (!isTransientTransferError(code) || attempt >= std::max(1, settings_.transferAttempts))
                throwTransferFailed(file, request.errorText(code));
        }
        const ResponseHeaders& headers = request.headers();
        HubFileInfo info;
        if (const auto* linkedSize = headers.finalField("x-linked-size")) info.size = parseSize(*linkedSize);
        if (const auto* linkedTag = headers.finalField("x-linked-etag")) info.sha256 = parseSha256(*linkedTag);
        const long status = request.responseCode();
        if (status >= 300 && status < 400 && !info.size) {
            char* location = nullptr;
            curl_easy_getinfo(request.handle(), CURLINFO_REDIRECT_URL, &location);
            if (!location || hop >= kMaxRedirects) throwHttpStatus(repository, file, status);
            url = location;
            continue;
        }
        if (!info.size)
            if (const auto* length = headers.finalField("content-length")) info.size = parseSize(*length);
        return info;
    }
}

std::filesystem::path HubClient::download(const std::string& repository,
                                          std::vector<std::string> files,
                                          const std::filesystem::path& destination,
                                          const HubProgress& progress) const {
    std::stable_partition(files.begin(), files.end(), [](const std::string& f) { return f != kLastFile; });

    std::error_code ec;
    // Model folders lie in the private data folder and are private too. The
    // folder itself is made under the lock: a holder that failed may have
    // removed it while we waited.
    const auto createFolder = [](const std::filesystem::path& folder) {
        try {
            return createPrivateDirectories(folder);
        } catch (const FileError& e) {
            throwFileError("create folder", e.path(), e.errorCode());
        }
    };
    std::vector<std::filesystem::path> madeAbove;
    std::filesystem::path lockPath = destination;
    lockPath += ".lock";
    FolderLock lock(lockPath, [&] {
        for (auto& folder : createFolder(destination.parent_path())) madeAbove.push_back(std::move(folder));
    });
    FailedDownloadCleanup cleanup(destination, madeAbove, lock);
    if (!createFolder(destination).empty()) cleanup.madeDestination();

    // A folder missing any file must not keep a config.json from an earlier
    // download while we ask the hub: should that fail, the folder must still
    // not look complete.
    for (const auto& file : files)
        if (file != kLastFile && !regularFileSize(destination / file)) std::filesystem::remove(destination / kLastFile, ec);

    std::vector<HubFileInfo> infos;
    for (const auto& file : files) infos.push_back(fileInfo(repository, file));

    // Files already in place with the announced size and the content their
    // name says were fetched and checked by an earlier download (perhaps by
    // the other program while we waited).
    std::vector<bool> needed(files.size());
    bool anyNeeded = false;
    std::int64_t total = 0;
    std::int64_t done = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::filesystem::path path = destination / files[i];
        auto existing = regularFileSize(path);
        needed[i] = !(existing && infos[i].size && *existing == *infos[i].size && !ModelFileContent::problem(path, files[i]));
        anyNeeded = anyNeeded || needed[i];
        total += infos[i].size.value_or(0);
        if (!needed[i]) done += infos[i].size.value_or(0);
    }
    if (anyNeeded) {
        for (size_t i = 0; i < files.size(); ++i) {
            if (files[i] == kLastFile && !needed[i]) {
                needed[i] = true;
                done -= infos[i].size.value_or(0);
            }
        }
    }

    // What is announced and not yet in a part must fit on the disk, or
    // nothing is fetched: a download that fills the disk fails anyway, and
    // takes the space everything else on it needs.
    std::int64_t stillToFetch = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!needed[i] || !infos[i].size) continue;
        const auto part = regularFileSize(partPathOf(destination / files[i]));
        const std::int64_t rest = *infos[i].size - (part && *part <= *infos[i].size ? *part : 0);
        // Announced sizes are the hub's word: their sum must not overflow.
        stillToFetch = rest > std::numeric_limits<std::int64_t>::max() - stillToFetch ? std::numeric_limits<std::int64_t>::max()
                                                                                     : stillToFetch + rest;
    }
    if (stillToFetch > 0) {
        const std::int64_t available = freeSpace(destination);
        if (stillToFetch > available) throwInsufficientSpace(stillToFetch, available);
    }
    if (anyNeeded) std::filesystem::remove(destination / kLastFile, ec);

    ProgressReporter reporter(progress, total);
    reporter.report(done);

    for (size_t i = 0; i < files.size(); ++i) {
        if (!needed[i]) continue;
        const std::string& file = files[i];
        const std::filesystem::path finalPath = destination / file;
        const std::filesystem::path partPath = partPathOf(finalPath);
        const std::optional<std::int64_t> expected = infos[i].size;
        const std::int64_t limit = expected.value_or(ModelFileContent::sizeCap(file));

        Sha256 hash;
        bool restartedFromZero = false; // the resumed part turned out damaged
        for (int attempt = 1;; ++attempt) {
            FileDescriptor fd(::open(partPath.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
            if (fd.get() < 0) throwFileError("create", partPath, errno);
            struct stat partInfo {};
            if (::fstat(fd.get(), &partInfo) != 0) throwFileError("read", partPath, errno);
            std::int64_t offset = partInfo.st_size;
            if (offset > limit) {
                if (::ftruncate(fd.get(), 0) != 0) throwFileError("write", partPath, errno);
                offset = 0;
            }
            hash.reset();
            hashExistingBytes(fd.get(), offset, hash, partPath);

            TransferState state;
            state.fd = fd.get();
            state.offset = offset;
            state.written = offset;
            state.limit = limit;
            state.hash = &hash;
            state.progress = &reporter;
            state.bytesBefore = done;

            CURLcode code = CURLE_OK;
            if (!(expected && offset == *expected)) {
                Request request(settings_, fileUrl(repository, file));
                state.headers = &request.headers();
                curl_easy_setopt(request.handle(), CURLOPT_WRITEFUNCTION, writeBody);
                curl_easy_setopt(request.handle(), CURLOPT_WRITEDATA, &state);
                HeaderList rangeHeader;
                if (offset > 0) {
                    rangeHeader.reset(curl_slist_append(nullptr, ("Range: bytes=" + std::to_string(offset) + "-").c_str()));
                    curl_easy_setopt(request.handle(), CURLOPT_HTTPHEADER, rangeHeader.get());
                }
                code = request.perform();
                if (state.writeErrno != 0) throwFileError("write", partPath, state.writeErrno);
                if (state.overLimit) {
                    std::filesystem::remove(partPath, ec);
                    if (ModelFileContent::isWebPage(state.bodyStart)) throwUnexpectedContent(file, ModelFileContent::webPage);
                    throwSizeExceeded(file, limit, expected.has_value());
                }
                if (code == CURLE_HTTP_RETURNED_ERROR) {
                    long status = request.responseCode();
                    // 416: the part on disk no longer fits the file; start it again.
                    if (status == 416 && attempt < settings_.transferAttempts) {
                        std::filesystem::remove(partPath, ec);
                        continue;
                    }
                    if (status >= 500 && attempt < settings_.transferAttempts) continue;
                    throwHttpStatus(repository, file, status);
                }
                if (code != CURLE_OK) {
                    if (isTransientTransferError(code) && attempt < settings_.transferAttempts) continue;
                    throwTransferFailed(file, request.errorText(code));
                }
                // Nothing at all arrived for an empty range (an empty file).
                if (!state.checkedStatus && offset > 0 && request.headers().finalStatus() == 200) {
                    if (::ftruncate(fd.get(), 0) != 0) throwFileError("write", partPath, errno);
                    hash.reset();
                    state.written = 0;
                }
            }

            // Whatever else is wrong with a body, a web page in place of the
            // file is what the person can act on.
            const bool webPage = ModelFileContent::isWebPage(state.bodyStart);
            if (expected && state.written != *expected) {
                std::filesystem::remove(partPath, ec);
                if (webPage) throwUnexpectedContent(file, ModelFileContent::webPage);
                throw HubError("The download of \u201C" + file + "\u201D ended with the wrong size.",
                               "sizeMismatch(file: " + quotedForDiagnostic(file) + ", expected: " + std::to_string(*expected)
                                   + ", received: " + std::to_string(state.written) + ")");
            }
            if (infos[i].sha256 && hash.hexDigest() != *infos[i].sha256) {
                // Damaged bytes must not be resumed from.
                std::filesystem::remove(partPath, ec);
                // Bytes left by an earlier run may be what is damaged: fetch
                // the whole file once more, now, rather than failing a call
                // that the next one would pass.
                if (offset > 0 && !restartedFromZero) {
                    restartedFromZero = true;
                    continue;
                }
                if (webPage) throwUnexpectedContent(file, ModelFileContent::webPage);
                throw HubError("The downloaded file \u201C" + file + "\u201D is damaged (its checksum does not match).",
                               "checksumMismatch(file: " + quotedForDiagnostic(file) + ")");
            }
            // Only what is of the kind its name says becomes the file; the
            // rest could never load, and would make the folder look complete.
            if (auto problem = ModelFileContent::problem(partPath, file)) {
                std::filesystem::remove(partPath, ec);
                throwUnexpectedContent(file, *problem);
            }
            if (::fsync(fd.get()) != 0) throwFileError("write", partPath, errno);
            // A folder in the file's place would refuse the rename on every
            // attempt; anything else there (a FIFO, a link) the rename replaces.
            struct stat inPlace {};
            if (::lstat(finalPath.c_str(), &inPlace) == 0 && S_ISDIR(inPlace.st_mode)) {
                std::filesystem::remove_all(finalPath, ec);
                if (ec) throwFileError("replace", finalPath, ec.value());
            }
            if (::rename(partPath.c_str(), finalPath.c_str()) != 0) throwFileError("rename", partPath, errno);
            done += expected.value_or(state.written);
            reporter.report(done);
            break;
        }
    }
    cleanup.succeeded();
    reporter.finish();
    return destination;
}

} // namespace talvoro::models
