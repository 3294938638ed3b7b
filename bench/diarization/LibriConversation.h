#pragma once
// Conversations of real voices from the LibriSpeech excerpts in
// shared/data/librispeech (one recording each of 251 speakers, CC BY 4.0):
// each turn is a stretch of one speaker's recording, turns alternate between
// the chosen speakers with short pauses, and the true turn table is kept.
// Everything is decoded with the ffmpeg tool, independent of the product's
// media layer. The same spec gives the same audio on every run.
#include "DerScorer.h"

#include <filesystem>
#include <string>
#include <vector>

namespace talvoro::diarization {

// Where the excerpts lie: $TALVORO_LIBRISPEECH, else shared/data/librispeech
// beside the checkout.
std::filesystem::path librispeechFolder();

// Why the excerpts are not here (saying where they were looked for), or an
// empty text when the folder exists. The excerpts ship outside the
// repository, so tests that need them skip on a checkout without them.
std::string librispeechAbsence();

struct LibriSpeaker {
    std::string id;
    char sex = '?';   // 'F' or 'M'
    std::filesystem::path file;
};

// Every speaker with a recording, in id order.
std::vector<LibriSpeaker> librispeechSpeakers();

struct LibriConversationSpec {
    std::vector<std::string> speakers;   // ids
    int turns = 12;
    unsigned seed = 1;
    double minTurnSeconds = 2.0;
    double maxTurnSeconds = 6.0;
    double minPauseSeconds = 0.3;
    double maxPauseSeconds = 0.9;
};

struct LibriConversation {
    std::vector<float> samples;          // 16 kHz mono
    std::vector<LabeledTurn> truth;      // speaker = LibriSpeech id
};

LibriConversation buildLibriConversation(const LibriConversationSpec& spec);

} // namespace talvoro::diarization
