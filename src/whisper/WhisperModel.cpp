#include "whisper/WhisperModel.h"

#include "whisper/BufferPool.h"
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

namespace {
// Enough for the encoder's and two decoder sessions' buffers: the pipeline
// transcribes two tracks at once.
constexpr std::size_t kKeptBuffers = 48;
} // namespace

WhisperModel::WhisperModel(std::unique_ptr<ModelWeights> weights)
    : weights_(std::move(weights)), buffers_(std::make_unique<BufferPool>(kKeptBuffers)) {}

WhisperModel::~WhisperModel() = default;

const ModelConfig& WhisperModel::config() const { return weights_->config; }
int WhisperModel::melBins() const { return weights_->config.numMelBins; }
int WhisperModel::vocabularySize() const { return weights_->config.vocabSize; }
std::size_t WhisperModel::storedWeightBytes() const { return weights_->storedTensorBytes; }

std::vector<float> WhisperModel::encode(const float* mel, const DebugHook& hook) const {
    std::vector<float> out(static_cast<std::size_t>(weights_->config.maxSourcePositions) * weights_->config.dModel);
    runEncoder(*weights_, *buffers_, mel, hook, out.data());
    return out;
}

std::unique_ptr<WindowSession> WhisperModel::openWindow(const float* mel) const {
    return openWindow(mel, {});
}

std::unique_ptr<WindowSession> WhisperModel::openWindow(const float* mel, DebugHook hook) const {
    PooledBuffer encoded(*buffers_,
                         static_cast<std::size_t>(weights_->config.maxSourcePositions) * weights_->config.dModel);
    runEncoder(*weights_, *buffers_, mel, hook, encoded.data());
    return openEncodedWindow(std::span<const float>(encoded.data(), encoded.size()), std::move(hook));
}

std::unique_ptr<WindowSession> WhisperModel::openEncodedWindow(std::span<const float> encoderOutput,
                                                               DebugHook hook) const {
    return std::make_unique<DecoderSession>(shared_from_this(), *weights_, *buffers_, encoderOutput, std::move(hook));
}

} // namespace talvoro::whisper
