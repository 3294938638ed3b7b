#pragma once
// Diarization error rate: the share of reference speech time that is missed,
// falsely detected or given to the wrong speaker, on 10 ms frames, with a
// forgiveness collar around every reference boundary and the best one-to-one
// mapping of hypothesis speakers onto reference speakers.
#include <filesystem>
#include <string>
#include <vector>

namespace talvoro::diarization {

struct LabeledTurn {
    double start = 0.0;
    double end = 0.0;
    std::string speaker;
    bool operator==(const LabeledTurn&) const = default;
};

struct DerScore {
    double scoredSeconds = 0.0;     // reference speech inside the scored frames
    double missedSeconds = 0.0;
    double falseAlarmSeconds = 0.0;
    double confusionSeconds = 0.0;
    int referenceSpeakers = 0;
    int hypothesisSpeakers = 0;
    double errorRate() const {
        return scoredSeconds > 0.0 ? (missedSeconds + falseAlarmSeconds + confusionSeconds) / scoredSeconds : 0.0;
    }
};

DerScore scoreDiarization(const std::vector<LabeledTurn>& reference, const std::vector<LabeledTurn>& hypothesis,
                          double collarSeconds = 0.25, double frameSeconds = 0.01);

// Reads "START END SPEAKER" lines (the output of talvoro-diarize); throws
// std::runtime_error naming the line that does not parse.
std::vector<LabeledTurn> readTurnTable(const std::filesystem::path& path);
void writeTurnTable(const std::filesystem::path& path, const std::vector<LabeledTurn>& turns);

} // namespace talvoro::diarization
