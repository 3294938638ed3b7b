#pragma once
// The tensors of a checkpoint, arranged as the encoder and decoder use them.
// Large matrices stay in the file's mapping in their stored type (F16 or
// F32); small vectors (biases, norms, positions) and the convolution kernels
// are owned F32 copies.
#include "compute/Kernels.h"
#include "whisper/ModelConfig.h"
#include "compute/Safetensors.h"

#include <memory>
#include <vector>

namespace talvoro::whisper {

struct Linear {
    compute::WeightMatrix weight;       // [out x in]
    std::vector<float> bias;   // out values, or empty
    const float* biasData() const { return bias.empty() ? nullptr : bias.data(); }
};

struct LayerNormWeights {
    std::vector<float> gamma;
    std::vector<float> beta;
};

struct AttentionWeights {
    Linear query, key, value, out;   // key has no bias
};

struct EncoderLayerWeights {
    LayerNormWeights attentionNorm;
    AttentionWeights attention;
    LayerNormWeights ffnNorm;
    Linear fc1, fc2;
};

struct DecoderLayerWeights {
    LayerNormWeights selfAttentionNorm;
    AttentionWeights selfAttention;
    LayerNormWeights crossAttentionNorm;
    AttentionWeights crossAttention;
    LayerNormWeights ffnNorm;
    Linear fc1, fc2;
};

struct ModelWeights {
    ModelConfig config;
    std::shared_ptr<const compute::SafetensorsFile> file;
    std::vector<std::vector<float>> ownedMatrices;   // F32 copies of unaligned F32 tensors

    // Convolutions as matrices over k-major input patches:
    // conv[o][k * inChannels + c] = stored[o][c][k].
    std::vector<float> conv1;        // [d x 3 * mels]
    std::vector<float> conv1Bias;
    std::vector<float> conv2;        // [d x 3 * d], stride 2
    std::vector<float> conv2Bias;
    std::vector<float> encoderPositions;   // [1500 x d]
    std::vector<EncoderLayerWeights> encoderLayers;
    LayerNormWeights encoderNorm;

    compute::WeightMatrix tokenEmbedding;           // [V x d]
    std::vector<float> decoderPositions;   // [448 x d]
    std::vector<DecoderLayerWeights> decoderLayers;
    LayerNormWeights decoderNorm;
    compute::WeightMatrix outputProjection;         // [V x d]: proj_out, else the token embedding

    std::size_t storedTensorBytes = 0;     // bytes of the tensors used, as stored
};

// Takes every tensor of the checkpoint table from file, checking presence,
// type (F32 or F16) and shape; throws WhisperModelError naming the tensor.
ModelWeights loadModelWeights(const ModelConfig& config, std::shared_ptr<const compute::SafetensorsFile> file);

} // namespace talvoro::whisper
