/*
 * Checks the shared recording state against one manifest: recording must be on, the current file
 * path must contain the manifest's id, and the named process must pass the recorder's liveness
 * check, judged with the state file's last write time.
 */
#include "app/transcripts/ActiveCapture.h"

#include "audio/Recorder.h"
#include "core/TalvoroStore.h"

#include <chrono>
#include <filesystem>
#include <optional>

namespace talvoro {

namespace {

std::optional<std::chrono::system_clock::time_point> stateWrittenAt()
{
    std::error_code error;
    auto time = std::filesystem::last_write_time(TalvoroStore::stateFilePath(), error);
    if (error) return std::nullopt;
    // The file clock is converted to system time for the liveness check; an unreadable file gives
    // no time rather than a guess.
    return std::chrono::file_clock::to_sys(time);
}

} // namespace

bool isActiveCapture(const RecordingManifest& manifest)
{
    auto state = TalvoroStore::readState();
    if (!state.isRecording || !state.currentFilePath || manifest.id.empty()) return false;
    if (state.currentFilePath->find(manifest.id) == std::string::npos) return false;
    // A state left behind by a recorder that died is no capture.
    return state.processID && Recorder::isLiveRecordingProcess(*state.processID, stateWrittenAt());
}

} // namespace talvoro
