/*
 * Reads a checkpoint's config.json into a ModelConfig. The file is read with a size limit and
 * parsed without exceptions. Each required field must then be an integer in range before the
 * cross-field checks run. Faults in the content go through damagedConfig; a file that cannot be
 * read gets a plain WhisperModelError.
 */
#include "whisper/ModelConfig.h"

#include "core/RegularFile.h"
#include "whisper/LogMel.h"
#include "whisper/WhisperModelError.h"

#include <nlohmann/json.hpp>

namespace talvoro::whisper {

namespace {

// A field whose value is wrong: the file is damaged or foreign.
WhisperModelError damagedConfig(const std::filesystem::path& file, const std::string& reason) {
    // Unlike the read-error throw in readModelConfig, this form also passes the file as the
    // error's second argument.
    return WhisperModelError(file.string() + reason, {file});
}

int positiveField(const nlohmann::json& j, const char* key, const std::filesystem::path& file) {
    auto it = j.find(key);
    // A float such as 512.0, a boolean or a string is not an integer and is rejected, as is a
    // missing key.
    if (it == j.end() || !it->is_number_integer())
        throw damagedConfig(file, " has no integer field \"" + std::string(key) + "\"");
    const auto value = it->get<long long>();
    // The upper bound keeps the cast to int below exact; zero and negatives are rejected.
    if (value <= 0 || value > 1'000'000)
        throw damagedConfig(file, " field \"" + std::string(key) + "\" is out of range: " + std::to_string(value));
    return static_cast<int>(value);
}

} // namespace

ModelConfig readModelConfig(const std::filesystem::path& configJson) {
    std::string text;
    try {
        text = readRegularFile(configJson, modelDocumentLimit);
    } catch (const RegularFileError& e) {
        // A folder or FIFO in its place is damage; a read error is not.
        if (e.isContentFault()) throw damagedConfig(configJson, " " + e.reason());
        throw WhisperModelError(configJson.string() + " " + e.reason());
    }
    // With exceptions off, malformed text yields a discarded value instead of throwing.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded())
        throw damagedConfig(configJson, " is not valid JSON");
    if (!j.is_object())
        throw damagedConfig(configJson, " is not a JSON object");

    ModelConfig c;
    // Fields are read in this order, so a file missing several reports the first one listed.
    c.dModel = positiveField(j, "d_model", configJson);
    c.encoderLayers = positiveField(j, "encoder_layers", configJson);
    c.decoderLayers = positiveField(j, "decoder_layers", configJson);
    c.encoderAttentionHeads = positiveField(j, "encoder_attention_heads", configJson);
    c.decoderAttentionHeads = positiveField(j, "decoder_attention_heads", configJson);
    c.encoderFfnDim = positiveField(j, "encoder_ffn_dim", configJson);
    c.decoderFfnDim = positiveField(j, "decoder_ffn_dim", configJson);
    c.numMelBins = positiveField(j, "num_mel_bins", configJson);
    c.vocabSize = positiveField(j, "vocab_size", configJson);
    c.maxSourcePositions = positiveField(j, "max_source_positions", configJson);
    c.maxTargetPositions = positiveField(j, "max_target_positions", configJson);

    // Example: d_model 512 with 8 heads passes; with 7 heads it throws.
    if (c.dModel % c.encoderAttentionHeads != 0 || c.dModel % c.decoderAttentionHeads != 0)
        throw damagedConfig(configJson, ": d_model " + std::to_string(c.dModel) +
                                            " is not divisible by the number of attention heads");
    // The front end always hands the encoder 3000 frames, which its two
    // convolutions turn into 1500 positions.
    if (c.maxSourcePositions != kWindowFrames / 2)
        throw damagedConfig(configJson, ": max_source_positions must be " + std::to_string(kWindowFrames / 2) +
                                            ", not " + std::to_string(c.maxSourcePositions));
    return c;
}

} // namespace talvoro::whisper
