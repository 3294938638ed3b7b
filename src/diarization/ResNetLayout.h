#pragma once
// The tensors of the speaker-embedding network (a ResNet34 over 80-band
// filterbanks, 256-dimensional embeddings), named as its published state
// dict names them after the network's own prefix (usually "resnet."):
//   conv1.weight                                [32, 1, 3, 3]
//   bn1.{weight, bias, running_mean, running_var}  [32]
//   layerL.B.conv1.weight, layerL.B.conv2.weight   [C, C', 3, 3]
//   layerL.B.bn1.*, layerL.B.bn2.*                 [C]
//   layerL.0.shortcut.0.weight                  [C, C', 1, 1]   (L = 2, 3, 4)
//   layerL.0.shortcut.1.*                       [C]
//   seg_1.weight [256, 5120], seg_1.bias [256]
// with L = 1..4 holding 3, 4, 6, 3 blocks of C = 32, 64, 128, 256 channels.
// A safetensors file holds the same names (with or without a prefix).
// Batch-norm counters (num_batches_tracked) are not needed and not read.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace talvoro::diarization::resnet {

inline constexpr int kBands = 80;
inline constexpr int kStemChannels = 32;
inline constexpr std::array<int, 4> kBlocks = {3, 4, 6, 3};
inline constexpr std::array<int, 4> kChannels = {32, 64, 128, 256};
inline constexpr int kPooledBands = kBands / 8;                       // 10 after three stride-2 stages
inline constexpr int kPooledRows = kChannels[3] * kPooledBands;       // 2560
inline constexpr int kStatistics = 2 * kPooledRows;                   // 5120
inline constexpr int kEmbedding = 256;
inline constexpr float kBatchNormEpsilon = 1e-5f;
inline constexpr double kPoolingVarianceFloor = 1e-7;

struct ExpectedTensor {
    std::string name;                  // without the prefix
    std::vector<std::int64_t> shape;
};

// Every tensor the network reads, in the order above.
const std::vector<ExpectedTensor>& expectedTensors();

} // namespace talvoro::diarization::resnet
