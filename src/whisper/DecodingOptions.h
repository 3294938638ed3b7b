#pragma once
// The decoding options of a transcription. Every field but the language has
// the one value the transcriber always uses; they are fields so the loop reads
// them from one place and tests can name them.
#include <optional>
#include <string>

namespace talvoro::whisper {

struct DecodingOptions {
    // Language code ("en", "de", ...). nullopt, "" or "auto" detect it once,
    // from the first window that holds speech.
    std::optional<std::string> language;

    // Temperature of the first pass, and the step and count of the fallbacks
    // (0.0, then 0.2, 0.4, 0.6).
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 3;
    // Sampled tokens per window at most (end-of-text included).
    int sampleLength = 224;
    // Candidates a sampling pass (temperature above 0) draws from.
    int topK = 5;
    // No new window starts when this much audio or less remains (seconds).
    float windowClipTime = 1.0f;
    // The first sampled timestamp is no later than this (seconds).
    float maxInitialTimestamp = 1.0f;

    // A pass is retried at the next temperature when one of these trips.
    float compressionRatioThreshold = 2.4f;
    float logProbThreshold = -1.0f;
    float firstTokenLogProbThreshold = -1.5f;
    // A window whose no-speech probability exceeds this (and whose average
    // log-probability is below logProbThreshold) is silence.
    float noSpeechThreshold = 0.6f;

    bool operator==(const DecodingOptions&) const = default;
};

} // namespace talvoro::whisper
