#include "whisper/WhisperModel.h"

#include "compute/BufferPool.h"
#include "whisper/DecoderSession.h"
#include "whisper/Encoder.h"
#include "compute/Gemm.h"
#include "whisper/ModelWeights.h"
#include "whisper/WhisperModelError.h"
#include "compute/Safetensors.h"
#include "compute/TensorFileError.h"
#include "compute/ThreadPool.h"

#include <algorithm>
#include <system_error>

namespace talvoro::whisper {

std::shared_ptr<const WhisperModel> WhisperModel::load(const std::filesystem::path& folder,
                                                       std::shared_ptr<const compute::ThreadPool> threads) {
    const std::filesystem::path configFile = folder / "config.json";
    const std::filesystem::path weightsFile = folder / "model.safetensors";
    const ModelConfig config = readModelConfig(configFile);
    std::shared_ptr<const compute::SafetensorsFile> file;
    try {
        file = compute::SafetensorsFile::open(weightsFile, compute::MappingPopulation::onDemand);
    } catch (const compute::TensorFileError& e) {
        throw WhisperModelError(e.reason(), e.damagedFiles());
    }
    std::unique_ptr<ModelWeights> weights;
    try {
        weights = std::make_unique<ModelWeights>(loadModelWeights(config, std::move(file)));
    } catch (const WhisperModelError& e) {
        // The configuration says which tensors of which shapes the weights
        // hold: when the two disagree, either may be the damaged one.
        throw WhisperModelError(e.reason(), {configFile, weightsFile});
    }
    return std::shared_ptr<const WhisperModel>(new WhisperModel(std::move(weights), std::move(threads)));
}

namespace {
// Enough for the encoder's and two decoder sessions' buffers: the pipeline
// transcribes two tracks at once.
constexpr std::size_t kKeptBuffers = 48;
// Weights are prefaulted in steps of this size, so a model dropped during
// its warm-up is released after one step at most.
constexpr std::size_t kPrefaultStep = 16u << 20;

// The mapped weight matrices in the order a window reads them.
std::vector<const compute::WeightMatrix*> matricesInReadingOrder(const ModelWeights& w) {
    std::vector<const compute::WeightMatrix*> out;
    for (const auto& layer : w.encoderLayers)
        for (const Linear* l : {&layer.attention.query, &layer.attention.key, &layer.attention.value,
                                &layer.attention.out, &layer.fc1, &layer.fc2})
            out.push_back(&l->weight);
    for (const auto& layer : w.decoderLayers)
        for (const Linear* l : {&layer.crossAttention.key, &layer.crossAttention.value})
            out.push_back(&l->weight);
    out.push_back(&w.tokenEmbedding);
    for (const auto& layer : w.decoderLayers)
        for (const Linear* l : {&layer.selfAttention.query, &layer.selfAttention.key, &layer.selfAttention.value,
                                &layer.selfAttention.out, &layer.crossAttention.query, &layer.crossAttention.out,
                                &layer.fc1, &layer.fc2})
            out.push_back(&l->weight);
    out.push_back(&w.outputProjection);
    return out;
}

// Takes sizes' buffers from the pool at once, faults their pages in, and
// gives them back; stops early once a window has started, as that window
// takes buffers of its own.
void warmBuffers(compute::BufferPool& buffers, const std::vector<std::size_t>& sizes, const std::atomic<bool>& windowStarted) {
    std::vector<compute::PooledBuffer> held;
    held.reserve(sizes.size());
    for (std::size_t size : sizes) {
        if (windowStarted.load())
            return;
        held.emplace_back(buffers, size);
        std::fill_n(held.back().data(), size, 0.0f);
    }
}

void warmUp(std::stop_token stop, const ModelWeights& weights, compute::BufferPool& buffers,
            const std::atomic<bool>& windowStarted) {
    // First what a window's first steps need and a window cannot do ahead
    // of time: the product kernels, which some libraries generate on their
    // first call.
    std::vector<float> a(64 * 64, 1.0f), c(64 * 64);
    compute::gemmOnThreadTransposedB(64, 64, 64, 1.0f, a.data(), 64, a.data(), 64, 0.0f, c.data(), 64);
    // A window's buffers as it takes them: the encoder's and its output, then
    // (the encoder's returned) the decoder session's beside the output. Only
    // while no window runs: one that does takes its own, and a second set
    // would stay in the pool unused.
    const std::size_t encoded = static_cast<std::size_t>(weights.config.maxSourcePositions) * weights.config.dModel;
    for (auto sizes : {encoderBufferSizes(weights), DecoderSession::bufferSizes(weights)}) {
        if (stop.stop_requested() || windowStarted.load())
            break;
        sizes.push_back(encoded);
        warmBuffers(buffers, sizes, windowStarted);
    }
    for (const compute::WeightMatrix* matrix : matricesInReadingOrder(weights)) {
        const auto* bytes = static_cast<const std::byte*>(matrix->data);
        for (std::size_t done = 0; done < matrix->storedBytes(); done += kPrefaultStep) {
            if (stop.stop_requested())
                return;
            weights.file->prefault(bytes + done, std::min(kPrefaultStep, matrix->storedBytes() - done));
        }
    }
}

} // namespace

WhisperModel::WhisperModel(std::unique_ptr<ModelWeights> weights, std::shared_ptr<const compute::ThreadPool> threads)
    : weights_(std::move(weights)), threads_(std::move(threads)), buffers_(std::make_unique<compute::BufferPool>(kKeptBuffers)) {
    try {
        warmUp_ = std::jthread([this](std::stop_token stop) {
            try {
                warmUp(std::move(stop), *weights_, *buffers_, windowStarted_);
            } catch (...) {
                // Memory refused, say: the warm-up is only a head start, and
                // a window that needs what was refused says so itself.
            }
        });
    } catch (const std::system_error&) {
        // The system refuses a thread: the first window warms up as it runs.
    }
}

WhisperModel::~WhisperModel() = default;

const ModelConfig& WhisperModel::config() const { return weights_->config; }
int WhisperModel::melBins() const { return weights_->config.numMelBins; }
int WhisperModel::vocabularySize() const { return weights_->config.vocabSize; }
std::size_t WhisperModel::storedWeightBytes() const { return weights_->storedTensorBytes; }

std::vector<float> WhisperModel::encode(const float* mel, const DebugHook& hook) const {
    windowStarted_.store(true);
    std::vector<float> out(static_cast<std::size_t>(weights_->config.maxSourcePositions) * weights_->config.dModel);
    runEncoder(*threads_, *weights_, *buffers_, mel, hook, out.data());
    return out;
}

std::unique_ptr<WindowSession> WhisperModel::openWindow(const float* mel) const {
    return openWindow(mel, {});
}

std::unique_ptr<WindowSession> WhisperModel::openWindow(const float* mel, DebugHook hook) const {
    windowStarted_.store(true);
    compute::PooledBuffer encoded(*buffers_,
                         static_cast<std::size_t>(weights_->config.maxSourcePositions) * weights_->config.dModel);
    runEncoder(*threads_, *weights_, *buffers_, mel, hook, encoded.data());
    return openEncodedWindow(std::span<const float>(encoded.data(), encoded.size()), std::move(hook));
}

std::unique_ptr<WindowSession> WhisperModel::openEncodedWindow(std::span<const float> encoderOutput,
                                                               DebugHook hook) const {
    windowStarted_.store(true);
    return std::make_unique<DecoderSession>(shared_from_this(), *weights_, *buffers_, *threads_, encoderOutput, std::move(hook));
}

} // namespace talvoro::whisper
