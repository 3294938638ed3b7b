#pragma once
// The hyper-parameters of a checkpoint, read from its config.json.
#include <filesystem>

namespace talvoro::whisper {

struct ModelConfig {
    int dModel = 0;                 // width of every residual stream
    int encoderLayers = 0;
    int decoderLayers = 0;
    int encoderAttentionHeads = 0;
    int decoderAttentionHeads = 0;
    int encoderFfnDim = 0;          // hidden width of the encoder's feed-forward blocks
    int decoderFfnDim = 0;
    int numMelBins = 0;             // 80, or 128 for large-v3 and turbo
    int vocabSize = 0;              // 51865, or 51866 for v3
    int maxSourcePositions = 0;     // encoder positions: 1500 (30 s at 20 ms)
    int maxTargetPositions = 0;     // decoder positions: 448

    bool operator==(const ModelConfig&) const = default;
};

// Reads and checks config.json; throws WhisperModelError naming the file and
// the missing or unusable field.
ModelConfig readModelConfig(const std::filesystem::path& configJson);

} // namespace talvoro::whisper
