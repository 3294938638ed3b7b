/*
 * Builds each MediaError from two texts: a sentence naming the file and appending the reason after
 * a colon, and a quoted diagnostic form. It also turns libsndfile messages into reasons and
 * FFmpeg's out-of-memory status into a ResourceRefusedError.
 */
#include "media/MediaErrors.h"

#include "core/Error.h"
#include "core/ResourceRefusedError.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cstring>

namespace talvoro::media::errors {
namespace {

std::string fileName(const std::filesystem::path& path) {
    const auto name = path.filename().string();
    // A path with no filename part, such as one ending in a separator, is shown whole.
    return name.empty() ? path.string() : name;
}

std::string withReason(const std::string& sentence, const std::string& reason) {
    return withFullStop(reason.empty() ? sentence : sentence + ": " + reason);
}

std::string form(const char* kase, const std::filesystem::path& path, const std::string& reason) {
    std::string text = std::string(kase) + "(path: " + quotedForDiagnostic(path.string());
    // With an empty reason the field is left out, as in noAudioStream(path: "...").
    if (!reason.empty()) text += ", reason: " + quotedForDiagnostic(reason);
    return text + ")";
}

} // namespace

MediaError cannotOpen(const std::filesystem::path& path, const std::string& reason) {
    return MediaError(withReason("The file “" + fileName(path) + "” could not be opened as audio", reason),
                      form("cannotOpen", path, reason));
}

MediaError noAudioStream(const std::filesystem::path& path) {
    return MediaError("The file “" + fileName(path) + "” contains no audio.",
                      form("noAudioStream", path, ""));
}

MediaError readFailed(const std::filesystem::path& path, const std::string& reason) {
    return MediaError(withReason("The file “" + fileName(path) + "” could not be read to its end", reason),
                      form("readFailed", path, reason));
}

MediaError cannotCreate(const std::filesystem::path& path, const std::string& reason) {
    return MediaError(withReason("The file “" + fileName(path) + "” could not be created", reason),
                      form("cannotCreate", path, reason));
}

MediaError writeFailed(const std::filesystem::path& path, const std::string& reason) {
    return MediaError(withReason("The file “" + fileName(path) + "” could not be written", reason),
                      form("writeFailed", path, reason));
}

std::string sndfileReason(const std::string& libraryText, int systemError) {
    std::string reason = libraryText;
    constexpr std::string_view systemPrefix = "System error : ";
    // "System error : No such file or directory." becomes "No such file or directory".
    if (reason.rfind(systemPrefix, 0) == 0) reason.erase(0, systemPrefix.size());
    if (!reason.empty() && reason.back() == '.') reason.pop_back();
    // The library text is used unless it is empty or "No Error", in which case a nonzero errno
    // supplies the reason.
    if ((reason.empty() || reason == "No Error") && systemError != 0) return std::strerror(systemError);
    return reason;
}

int checkedForMemory(int ffmpegStatus) {
    // Only ENOMEM throws; any other status, negative included, is returned for the caller to
    // judge.
    if (ffmpegStatus == AVERROR(ENOMEM))
        throw ResourceRefusedError(ResourceRefusedError::Resource::memory, ENOMEM);
    return ffmpegStatus;
}

} // namespace talvoro::media::errors
