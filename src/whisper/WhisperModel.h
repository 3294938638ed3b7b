#pragma once
// A loaded Whisper checkpoint (config.json + model.safetensors): the encoder
// and the KV-cached decoder behind the AcousticModel seam.
//
// Thread safety: a loaded model is immutable; any number of threads may open
// windows and run sessions on it at once (weights shared, state per
// session). A session itself is used by one thread at a time.
#include "whisper/AcousticModel.h"
#include "whisper/DebugHook.h"
#include "whisper/ModelConfig.h"
#include "compute/ThreadPool.h"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <thread>
#include <vector>

namespace talvoro::compute {
class BufferPool;
}

namespace talvoro::whisper {

struct ModelWeights;

class WhisperModel : public AcousticModel, public std::enable_shared_from_this<WhisperModel> {
public:
    // Reads folder/config.json and maps folder/model.safetensors. Throws
    // WhisperModelError naming the file, field or tensor at fault. Returns
    // as soon as the weights are mapped; a background thread then brings the
    // weights into memory in the order a window reads them and readies the
    // buffers and kernels of a window, so the first window costs what the
    // others do without the load waiting for it.
    // Its windows compute on `threads`.
    static std::shared_ptr<const WhisperModel> load(
        const std::filesystem::path& folder,
        std::shared_ptr<const compute::ThreadPool> threads = compute::ThreadPool::shared());
    ~WhisperModel() override;

    const ModelConfig& config() const;
    int melBins() const override;
    int vocabularySize() const override;

    // Runs the encoder and precomputes the cross-attention keys and values.
    // mel: melBins rows x 3000 frames, row-major.
    std::unique_ptr<WindowSession> openWindow(const float* mel) const override;
    std::unique_ptr<WindowSession> openWindow(const float* mel, DebugHook hook) const;
    // A window over an encoder output computed before ([1500 x d_model]).
    std::unique_ptr<WindowSession> openEncodedWindow(std::span<const float> encoderOutput,
                                                     DebugHook hook = {}) const;

    // The encoder alone: [1500 x d_model], row-major.
    std::vector<float> encode(const float* mel, const DebugHook& hook = {}) const;

    // Bytes of the checkpoint's tensors that the model uses, as stored.
    std::size_t storedWeightBytes() const;

private:
    WhisperModel(std::unique_ptr<ModelWeights> weights, std::shared_ptr<const compute::ThreadPool> threads);
    std::unique_ptr<ModelWeights> weights_;
    // The threads every window of this model computes on.
    std::shared_ptr<const compute::ThreadPool> threads_;
    // Activation and cache buffers reused from window to window.
    std::unique_ptr<compute::BufferPool> buffers_;
    // Set by the first window: the warm-up then leaves the pool to it.
    mutable std::atomic<bool> windowStarted_{false};
    // The warm-up after loading; declared last, so it stops (between two
    // steps) and is joined before the weights and buffers go.
    std::jthread warmUp_;
};

} // namespace talvoro::whisper
