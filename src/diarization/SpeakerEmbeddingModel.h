#pragma once
// The speaker-embedding network, loaded and ready to run: Kaldi filterbank
// (KaldiFbank.h) -> ResNet34 with batch norm folded into the convolutions at
// load -> statistics pooling over time (mean and standard deviation of each
// channel x band row) -> a linear layer to the 256-value embedding. No
// normalisation inside: callers compare embeddings by direction.
//
// Convolutions run as im2col + the shared matrix product (compute/Gemm.h),
// channels last; each window runs on one compute thread and windows are
// spread over the thread pool. The weights are immutable and shared; every
// call has its own scratch, so any number of threads may embed at once.
#include "diarization/CheckpointFile.h"
#include "compute/ThreadPool.h"

#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

namespace talvoro::diarization {

class SpeakerEmbeddingModel {
public:
    // The network in a checkpoint file (PyTorch zip or .safetensors).
    // Throws SpeakerModelError naming a missing or misshapen tensor. Its
    // batches of windows are spread over `threads`.
    static std::shared_ptr<const SpeakerEmbeddingModel> load(
        const std::filesystem::path& file,
        std::shared_ptr<const compute::ThreadPool> threads = compute::ThreadPool::shared());
    static std::shared_ptr<const SpeakerEmbeddingModel> fromTensors(
        const std::vector<TensorMap>& maps,
        std::shared_ptr<const compute::ThreadPool> threads = compute::ThreadPool::shared());

    // The threads this network computes on.
    const compute::ThreadPool& threads() const noexcept { return *threads_; }

    // Filterbank frames an embedding needs at least: the pooled map must
    // keep two frames in time.
    static constexpr int kMinimumFrames = 9;

    // The embedding of one window's features (frames x 80, already
    // normalised), on the calling thread. frames >= kMinimumFrames.
    // A stop request ends it between blocks of the network with an empty
    // result.
    std::vector<float> embedFeatures(const float* features, int frames, const std::stop_token& stop = {}) const;

    // A window of samples: its filterbank, normalised over the window, then
    // embedFeatures. Samples in [-1, 1] at 16 kHz.
    std::vector<float> embedSamples(std::span<const float> samples, const std::stop_token& stop = {}) const;

    // Embeddings of many windows of one signal, spread over the network's
    // threads; windows[i] = {first sample, sample count}. A stop request
    // ends the call within a block of the network with Cancelled.
    struct Window {
        std::size_t start = 0;
        std::size_t length = 0;
    };
    std::vector<std::vector<float>> embedWindows(std::span<const float> samples, std::span<const Window> windows,
                                                 std::stop_token stop = {}) const;

    struct Conv {
        int in = 0, out = 0, kernel = 3, stride = 1;
        std::vector<float> weight;   // [out][ky][kx][in], batch norm folded in
        std::vector<float> bias;     // [out]
    };
    struct Block {
        Conv conv1, conv2;
        bool hasShortcut = false;
        Conv shortcut;
    };

private:
    SpeakerEmbeddingModel() = default;
    std::shared_ptr<const compute::ThreadPool> threads_;
    Conv stem_;
    std::vector<Block> blocks_;
    std::vector<float> linearWeight_;   // [256][5120]
    std::vector<float> linearBias_;
};

} // namespace talvoro::diarization
