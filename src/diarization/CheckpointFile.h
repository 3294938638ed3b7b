#pragma once
// The named tensors of a checkpoint file, whichever of the two published
// forms it has:
//  - a PyTorch checkpoint: a zip archive with one folder (of any name)
//    holding data.pkl and the raw storages under data/, read by the
//    restricted pickle reader (TorchPickle.h); every string-keyed dictionary
//    of tensors anywhere in the pickle is one tensor map, so a state dict is
//    found inside whatever training checkpoint wraps it;
//  - a safetensors file (F32 or F16 entries): one tensor map.
// Nothing outside the file is touched and no code in it is run.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace talvoro::diarization {

struct CheckpointTensor {
    std::vector<std::int64_t> shape;
    std::function<std::vector<float>()> read;   // the values in row-major order
};

using TensorMap = std::map<std::string, CheckpointTensor>;

// Throws SpeakerModelError naming what is wrong.
std::vector<TensorMap> readCheckpointTensors(const std::filesystem::path& file);

} // namespace talvoro::diarization
