#pragma once
// A restricted reader of the pickle inside a PyTorch checkpoint (protocols
// 2 to 5). It rebuilds plain values, containers, storages and tensors, and
// nothing else: no code is ever run. Globals that only describe the training
// (versions, task specifications, enums) become inert placeholders that take
// in any REDUCE, NEWOBJ or BUILD; globals that could run code (os.system,
// builtins.eval, subprocess, ...) refuse the whole file.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace talvoro::diarization::pickle {

enum class StorageType { Float, Half, Long };

struct Storage {
    StorageType type = StorageType::Float;
    std::string key;                  // the archive entry's name under data/
    std::int64_t elements = 0;        // as the pickle declares
    std::span<const std::byte> bytes; // checked to hold `elements`
};

struct Value;
using ValueRef = std::shared_ptr<Value>;

struct Tensor {
    std::shared_ptr<const Storage> storage;
    std::int64_t offset = 0;
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> stride;
};

struct Value {
    enum class Kind { None, Bool, Int, Float, Text, Bytes, List, Tuple, Set, Dict, Global, Placeholder, Storage, Tensor };

    Value() = default;
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    // Takes its containers apart one level at a time: a hostile pickle can
    // nest values far deeper than the stack would bear a recursive release.
    ~Value();

    Kind kind = Kind::None;
    // How deep containers nest below this one when it was last filled.
    std::uint32_t depth = 0;
    std::int64_t integer = 0;         // Bool and Int
    double real = 0.0;
    std::string text;                 // Text, Bytes; "module.name" of a Global or Placeholder
    std::vector<ValueRef> items;      // List, Tuple, Set
    std::vector<std::pair<ValueRef, ValueRef>> entries;   // Dict, in insertion order
    std::shared_ptr<const Storage> storage;
    Tensor tensor;
};

// Turns a persistent id (the tuple ("storage", type, key, location, count))
// into a storage value; supplied by the archive reader.
using StorageLoader = std::function<std::shared_ptr<const Storage>(StorageType, const std::string& key, std::int64_t elements)>;

// What one pickle may take: the values it builds, their texts and
// containers, the memo and the stack, in bytes; and how deep its containers
// may nest. A checkpoint's pickle describes a few hundred tensors and takes
// well under a megabyte; the bounds keep a hostile one from taking more than a
// fixed amount of memory whatever the file's size.
inline constexpr std::size_t kMemoryBudget = 32u << 20;
inline constexpr std::uint32_t kMaxDepth = 1000;

// Reads one pickle. Throws SpeakerModelError (badPickle, forbiddenCode,
// badTensor) for anything malformed or refused, and badPickle when it would
// pass kMemoryBudget or kMaxDepth.
ValueRef load(std::span<const std::byte> data, const StorageLoader& storages);

// The tensor's values in row-major order of its shape, as float.
std::vector<float> toFloat(const Tensor& tensor);

} // namespace talvoro::diarization::pickle
