#pragma once
// Real test audio for the diarization engine: conversations spoken by
// espeak-ng voices, trimmed and joined with sox, optionally with pink noise
// or an AAC round trip, with the true turn table kept beside them.
#include "DerScorer.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace talvoro::diarization {

struct VoiceSpec {
    std::string speaker;         // name in the truth table
    std::string espeakVoice;     // e.g. "en-us", "en-gb+f3", "de+f2"
    int espeakPitch = -1;        // espeak-ng -p (0..99), -1: the voice's own
    int pitchShiftCents = 0;     // sox pitch shift after synthesis
};

struct ConversationSpec {
    std::vector<VoiceSpec> voices;
    int turns = 20;
    unsigned seed = 1;
    double minTurnSeconds = 2.0;
    double maxTurnSeconds = 8.0;
    double minPauseSeconds = 0.3;
    double maxPauseSeconds = 1.2;
    double pinkNoiseSnrDb = NAN; // NaN: clean
    bool aacRoundTrip = false;   // the file handed out is an .m4a
};

struct Conversation {
    std::filesystem::path audioFile;   // 16 kHz mono float WAV, or .m4a
    std::vector<LabeledTurn> truth;
    double durationSeconds = 0.0;
};

// Builds the conversation inside workDirectory (created when missing).
// Throws std::runtime_error when a tool fails.
Conversation buildConversation(const ConversationSpec& spec, const std::filesystem::path& workDirectory);

// Decodes any file to 16 kHz mono floats with the ffmpeg command-line tool
// (independent of the product's own media layer).
std::vector<float> decodeWithFfmpeg(const std::filesystem::path& file);

// Runs a shell command; throws std::runtime_error when it fails.
void runCommand(const std::string& command);

} // namespace talvoro::diarization
