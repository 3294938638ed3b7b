#include "diarization/CheckpointFile.h"

#include "diarization/SpeakerModelError.h"
#include "diarization/TorchPickle.h"
#include "diarization/ZipArchive.h"
#include "compute/Kernels.h"
#include "compute/Safetensors.h"
#include "compute/TensorFileError.h"
#include "core/RegularFile.h"

#include <cstring>
#include <memory>
#include <set>

namespace talvoro::diarization {
namespace {

using Kind = SpeakerModelError::Kind;
namespace fs = std::filesystem;

std::shared_ptr<std::vector<std::byte>> readAll(const fs::path& file) {
    // The network's checkpoint is about 27 MB; a file far larger is not one,
    // and is refused before it is read into memory.
    constexpr std::uint64_t kLargest = std::uint64_t(1) << 30;
    try {
        const ReadOnlyFile opened = ReadOnlyFile::open(file);
        if (opened.size() > kLargest)
            throw SpeakerModelError(Kind::badArchive, "the file \"" + file.string() + "\" is too large for a checkpoint", {file});
        auto bytes = std::make_shared<std::vector<std::byte>>(static_cast<std::size_t>(opened.size()));
        opened.readExactly(bytes->data(), bytes->size());
        return bytes;
    } catch (const RegularFileError& e) {
        // A folder, FIFO or device in the checkpoint's place is what lies
        // there; a file that only cannot be read is not damaged.
        throw SpeakerModelError(Kind::unreadable, "the file \"" + file.string() + "\" " + e.reason(),
                                e.isContentFault() ? std::vector<fs::path>{file} : std::vector<fs::path>{});
    }
}

bool isDigits(const std::string& s) {
    return !s.empty() && s.size() < 20 && s.find_first_not_of("0123456789") == std::string::npos;
}

// Every string-keyed dictionary holding tensors, depth first; each value is
// visited once, so shared or cyclic structures end. Afterwards every
// container is emptied: a pickle can make a list that holds itself, which
// shared ownership alone would never free.
void collectMaps(const pickle::ValueRef& root, const std::shared_ptr<const void>& keepAlive, std::vector<TensorMap>& out) {
    using pickle::Value;
    std::set<const Value*> seen;
    std::vector<pickle::ValueRef> visited;
    std::vector<pickle::ValueRef> pending{root};
    struct Release {
        std::vector<pickle::ValueRef>& nodes;
        ~Release() {
            for (const auto& v : nodes) {
                v->items.clear();
                v->entries.clear();
            }
        }
    } release{visited};
    while (!pending.empty()) {
        const pickle::ValueRef v = pending.back();
        pending.pop_back();
        if (!v || !seen.insert(v.get()).second) continue;
        visited.push_back(v);
        if (v->kind == Value::Kind::Dict) {
            TensorMap map;
            for (const auto& [key, value] : v->entries) {
                if (key && key->kind == Value::Kind::Text && value && value->kind == Value::Kind::Tensor) {
                    const pickle::Tensor tensor = value->tensor;
                    map[key->text] = CheckpointTensor{tensor.shape, [tensor, keepAlive] { return pickle::toFloat(tensor); }};
                }
            }
            if (!map.empty()) out.push_back(std::move(map));
            for (auto it = v->entries.rbegin(); it != v->entries.rend(); ++it) pending.push_back(it->second);
        } else {
            for (auto it = v->items.rbegin(); it != v->items.rend(); ++it) pending.push_back(*it);
        }
    }
}

std::vector<TensorMap> readTorchArchive(const std::shared_ptr<std::vector<std::byte>>& bytes) {
    const auto archive = std::make_shared<ZipArchive>(std::span<const std::byte>(*bytes));
    // The pickle lies in the archive's one top folder, whatever its name.
    std::string folder;
    for (const std::string& name : archive->names()) {
        const auto slash = name.find('/');
        if (slash != std::string::npos && name.compare(slash, std::string::npos, "/data.pkl") == 0) {
            if (!folder.empty()) throw SpeakerModelError(Kind::badArchive, "the archive holds two checkpoints");
            folder = name.substr(0, slash);
        }
    }
    if (folder.empty()) throw SpeakerModelError(Kind::badArchive, "the archive holds no data.pkl");
    if (archive->contains(folder + "/byteorder")) {
        const auto order = archive->entry(folder + "/byteorder");
        if (std::string(reinterpret_cast<const char*>(order.data()), order.size()) != "little")
            throw SpeakerModelError(Kind::badTensor, "the storages are not little-endian");
    }
    const auto storages = [&](pickle::StorageType type, const std::string& key, std::int64_t elements) {
        if (!isDigits(key) && key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
            throw SpeakerModelError(Kind::unsafeArchive, "the storage key \"" + key + "\" is not a plain name");
        auto storage = std::make_shared<pickle::Storage>();
        storage->type = type;
        storage->key = key;
        storage->elements = elements;
        storage->bytes = archive->entry(folder + "/data/" + key);
        const std::int64_t width = type == pickle::StorageType::Float ? 4 : type == pickle::StorageType::Half ? 2 : 8;
        if (std::uint64_t(elements) > storage->bytes.size() / std::uint64_t(width))
            throw SpeakerModelError(Kind::badTensor, "the storage \"" + key + "\" is truncated");
        return std::shared_ptr<const pickle::Storage>(storage);
    };
    const pickle::ValueRef root = pickle::load(archive->entry(folder + "/data.pkl"), storages);
    // The tensors read from the file's bytes: the maps keep them alive.
    std::vector<TensorMap> maps;
    collectMaps(root, std::shared_ptr<const void>(bytes), maps);
    return maps;
}

std::vector<TensorMap> readSafetensors(const fs::path& file) {
    std::shared_ptr<const compute::SafetensorsFile> st;
    try {
        st = compute::SafetensorsFile::open(file);
    } catch (const compute::TensorFileError& e) {
        // Only a fault in the file's content is damage; a read error is not.
        throw SpeakerModelError(e.damagedFiles().empty() ? Kind::unreadable : Kind::badTensor, e.reason(), e.damagedFiles());
    }
    TensorMap map;
    for (const auto& [name, info] : st->tensors()) {
        if (info.dtype != "F32" && info.dtype != "F16") {
            if (info.dtype == "I64") continue;   // counters of the training, not weights
            throw SpeakerModelError(Kind::badTensor, "the tensor \"" + name + "\" has the unsupported type " + info.dtype);
        }
        const compute::TensorInfo* entry = &info;
        map[name] = CheckpointTensor{info.shape, [st, entry] {
            std::size_t count = entry->bytes / (entry->dtype == "F32" ? 4 : 2);
            std::vector<float> out(count);
            if (entry->dtype == "F32") {
                std::memcpy(out.data(), entry->data, entry->bytes);
            } else {
                for (std::size_t i = 0; i < count; ++i) {
                    std::uint16_t h;
                    std::memcpy(&h, entry->data + 2 * i, 2);
                    out[i] = compute::halfToFloat(h);
                }
            }
            return out;
        }};
    }
    return {std::move(map)};
}

} // namespace

std::vector<TensorMap> readCheckpointTensors(const fs::path& file) {
    if (file.extension() == ".safetensors") return readSafetensors(file);
    return readTorchArchive(readAll(file));
}

} // namespace talvoro::diarization
