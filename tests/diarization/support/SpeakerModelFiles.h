#pragma once
// Test files of the speaker-embedding network, written here without Python:
// zip archives (stored entries), protocol-2 pickles in the layout PyTorch
// writes, and whole checkpoints with random weights at the real shapes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace talvoro::diarization::test {

struct NamedTensor {
    std::string name;
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};

// Random weights for every tensor the network reads (He-scaled
// convolutions, batch norms near identity), named with the prefix.
std::vector<NamedTensor> randomSpeakerTensors(unsigned seed, const std::string& prefix = "resnet.");

// A pickle builder with the opcodes a checkpoint uses.
class PickleWriter {
public:
    PickleWriter();   // starts with PROTO 2
    PickleWriter& op(std::uint8_t code);
    PickleWriter& mark();
    PickleWriter& text(const std::string& s);
    PickleWriter& integer(std::int64_t v);
    PickleWriter& global(const std::string& module, const std::string& name);
    PickleWriter& tuple();   // MARK ... TUPLE
    PickleWriter& reduce();
    PickleWriter& emptyTuple();
    PickleWriter& emptyDict();
    PickleWriter& setItems();
    PickleWriter& orderedDict();   // OrderedDict() on the stack
    // A tensor over storage `key` of `elements` floats, with shape and stride.
    PickleWriter& tensor(const std::string& key, std::int64_t elements, std::int64_t offset,
                         const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& stride,
                         const std::string& storageType = "FloatStorage");
    PickleWriter& raw(const std::string& bytes);
    std::string finish();   // appends STOP

private:
    std::string out_;
};

// A valid pickle of about `bytes` bytes that nests lists one inside the
// next, as deep as its size allows (two bytes a level).
std::string nestedListsPickle(std::size_t bytes);

// The pickle of an OrderedDict state dict over storages "0", "1", ...
std::string stateDictPickle(const std::vector<NamedTensor>& tensors);

// A zip archive of stored entries, in the given order.
void writeZip(const std::filesystem::path& file, const std::vector<std::pair<std::string, std::string>>& entries);

// A PyTorch checkpoint (zip of folder/data.pkl, folder/data/N, byteorder).
void writeTorchCheckpoint(const std::filesystem::path& file, const std::vector<NamedTensor>& tensors,
                          const std::string& folder = "archive");

// A complete downloaded model folder: pytorch_model.bin with random weights
// and config.yaml.
void installRandomSpeakerModel(const std::filesystem::path& folder, unsigned seed = 1);

} // namespace talvoro::diarization::test
