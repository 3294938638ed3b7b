#include "whisper/WhisperModel.h"

#include "whisper/DecoderSession.h"
#include "whisper/Encoder.h"
#include "whisper/ModelWeights.h"
#include "whisper/Safetensors.h"

namespace talvoro::whisper {

std::shared_ptr<const WhisperModel> WhisperModel::load(const std::filesystem::path& folder) {
    const ModelConfig config = readModelConfig(folder / "config.json");
    auto file = SafetensorsFile::open(folder / "model.safetensors");
    auto weights = std::make_unique<ModelWeights>(loadModelWeights(config, std::move(file)));
    return std::shared_ptr<const WhisperModel>(new WhisperModel(std::move(weights)));
}

WhisperModel::WhisperModel(std::unique_ptr<ModelWeights> weights) : weights_(std::move(weights)) {}

WhisperModel::~WhisperModel() = default;

const ModelConfig& WhisperModel::config() const { return weights_->config; }
int WhisperModel::melBins() const { return weights_->config.numMelBins; }
int WhisperModel::vocabularySize() const { return weights_->config.vocabSize; }
std::size_t WhisperModel::storedWeightBytes() const { return weights_->storedTensorBytes; }

std::vector<float> WhisperModel::encode(const float* mel, const DebugHook& hook) const {
    return runEncoder(*weights_, mel, hook);
}

std::unique_ptr<WindowSession> WhisperModel::openWindow(const float* mel) const {
    return openWindow(mel, {});
}

std::unique_ptr<WindowSession> WhisperModel::openWindow(const float* mel, DebugHook hook) const {
    const auto encoded = runEncoder(*weights_, mel, hook);
    return openEncodedWindow(encoded, std::move(hook));
}

std::unique_ptr<WindowSession> WhisperModel::openEncodedWindow(std::span<const float> encoderOutput,
                                                               DebugHook hook) const {
    return std::make_unique<DecoderSession>(shared_from_this(), *weights_, encoderOutput, std::move(hook));
}

} // namespace talvoro::whisper
