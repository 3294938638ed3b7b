#pragma once
// Recordings for the Transcripts tests, made at test time with sox and
// ffmpeg and stored through the core library like real ones.
#include "core/RecordingManifest.h"
#include "core/Segment.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvoro::test {

enum class AudioKind {
    pcm16Wav,     // 16-bit PCM WAV, a tone
    floatWav,     // 32-bit float WAV, a tone
    silentWav,    // 16-bit PCM WAV of digital silence
    vbrMp3NoXing, // VBR MP3 without a Xing header: quiet start, loud rest, so
                  // a duration estimated from the first frames is far off
    m4a,          // AAC in MP4
    mp4Video,     // H.264 video with an AAC sound track
};

// Writes `seconds` of audio of that kind to the path (its extension is the
// caller's) and returns the path.
std::filesystem::path makeAudio(const std::filesystem::path& path, AudioKind kind, double seconds);

// A manifest with the given tracks (bare names in Recordings), saved.
RecordingManifest saveRecording(const std::string& id, const std::string& title,
                                std::chrono::system_clock::time_point createdAt,
                                std::optional<std::string> mic = std::nullopt,
                                std::optional<std::string> system = std::nullopt,
                                std::optional<std::string> imported = std::nullopt);

Segment makeSegment(double start, double end, const std::string& text, const std::string& speaker = "");

} // namespace talvoro::test
