#pragma once
// Builders for MediaError, so every failure of this library names its case the
// same way: a sentence for people, and the diagnostic form
// case(path: "...", reason: "...") for the agent and for logs.
#include "media/AudioFile.h"

#include <cerrno>
#include <filesystem>
#include <string>

namespace talvoro::media::errors {

// The file could not be opened or is not a readable audio or video file.
MediaError cannotOpen(const std::filesystem::path& path, const std::string& reason);
// The file opened but holds no audio stream.
MediaError noAudioStream(const std::filesystem::path& path);
// Reading failed after the file had been opened.
MediaError readFailed(const std::filesystem::path& path, const std::string& reason);
// A file to write could not be created.
MediaError cannotCreate(const std::filesystem::path& path, const std::string& reason);
// Writing to an open file failed.
MediaError writeFailed(const std::filesystem::path& path, const std::string& reason);

// libsndfile's words for its last failure, as a reason for the builders
// above: a failure of the system comes as "System error : <reason>.", of
// which only the reason reads well inside a sentence; `systemError` (errno)
// stands in when the library has nothing to say.
std::string sndfileReason(const std::string& libraryText, int systemError);

// FFmpeg's status as returned, unless it says that memory was refused
// (AVERROR(ENOMEM), as a limit on the address space gives): no fault of the
// audio, so it is thrown as the refusal it is (ResourceRefusedError, memory).
int checkedForMemory(int ffmpegStatus);
// The same for an FFmpeg allocation that returned nothing.
template <class Allocated>
Allocated* checkedForMemory(Allocated* allocated) {
    if (!allocated) checkedForMemory(-ENOMEM);
    return allocated;
}


} // namespace talvoro::media::errors
