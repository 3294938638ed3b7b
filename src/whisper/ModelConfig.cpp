#include "whisper/ModelConfig.h"

#include "whisper/LogMel.h"
#include "whisper/WhisperModelError.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace talvoro::whisper {

namespace {

int positiveField(const nlohmann::json& j, const char* key, const std::string& file) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer())
        throw WhisperModelError(file + " has no integer field \"" + key + "\"");
    const auto value = it->get<long long>();
    if (value <= 0 || value > 1'000'000)
        throw WhisperModelError(file + " field \"" + key + "\" is out of range: " + std::to_string(value));
    return static_cast<int>(value);
}

} // namespace

ModelConfig readModelConfig(const std::filesystem::path& configJson) {
    const std::string file = configJson.string();
    std::ifstream in(configJson, std::ios::binary);
    if (!in)
        throw WhisperModelError("cannot read " + file);
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        throw WhisperModelError(file + " is not valid JSON (" + e.what() + ")");
    }
    if (!j.is_object())
        throw WhisperModelError(file + " is not a JSON object");

    ModelConfig c;
    c.dModel = positiveField(j, "d_model", file);
    c.encoderLayers = positiveField(j, "encoder_layers", file);
    c.decoderLayers = positiveField(j, "decoder_layers", file);
    c.encoderAttentionHeads = positiveField(j, "encoder_attention_heads", file);
    c.decoderAttentionHeads = positiveField(j, "decoder_attention_heads", file);
    c.encoderFfnDim = positiveField(j, "encoder_ffn_dim", file);
    c.decoderFfnDim = positiveField(j, "decoder_ffn_dim", file);
    c.numMelBins = positiveField(j, "num_mel_bins", file);
    c.vocabSize = positiveField(j, "vocab_size", file);
    c.maxSourcePositions = positiveField(j, "max_source_positions", file);
    c.maxTargetPositions = positiveField(j, "max_target_positions", file);

    if (c.dModel % c.encoderAttentionHeads != 0 || c.dModel % c.decoderAttentionHeads != 0)
        throw WhisperModelError(file + ": d_model " + std::to_string(c.dModel) +
                                " is not divisible by the number of attention heads");
    // The front end always hands the encoder 3000 frames, which its two
    // convolutions turn into 1500 positions.
    if (c.maxSourcePositions != kWindowFrames / 2)
        throw WhisperModelError(file + ": max_source_positions must be " + std::to_string(kWindowFrames / 2) +
                                ", not " + std::to_string(c.maxSourcePositions));
    return c;
}

} // namespace talvoro::whisper
