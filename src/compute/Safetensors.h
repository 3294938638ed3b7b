#pragma once
// A read-only view of a .safetensors file: the header is parsed and checked
// against the file's size, the data stays in a shared read-only mapping of the
// file (the page cache holds the weights once, however many models use it).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace talvoro::compute {

enum class DType { F32, F16 };

struct TensorInfo {
    std::string dtype;                 // as written in the header ("F32", "F16", "BF16", ...)
    std::vector<std::int64_t> shape;
    const std::byte* data = nullptr;   // inside the mapping
    std::size_t bytes = 0;
};

// When the mapping's pages enter the process: all of them while open() runs,
// or as they are first read, for a caller that prefaults them itself (see
// prefault) away from its own critical path.
enum class MappingPopulation { atOpen, onDemand };

class SafetensorsFile {
public:
    // Maps the file and checks every header entry: known element size, data
    // offsets inside the data area, byte count equal to the shape's. Throws
    // TensorFileError naming the file and the entry at fault, and
    // ResourceRefusedError when the system has no address space to map it.
    static std::shared_ptr<const SafetensorsFile> open(const std::filesystem::path& path,
                                                       MappingPopulation population = MappingPopulation::atOpen);

    // Reads [begin, begin + bytes) of the mapping ahead and enters its pages
    // into the page tables, so the first reader takes no page faults there.
    // Ranges outside the mapping are clipped; failures are harmless (the
    // pages then fault in when read).
    void prefault(const void* begin, std::size_t bytes) const;
    ~SafetensorsFile();
    SafetensorsFile(const SafetensorsFile&) = delete;
    SafetensorsFile& operator=(const SafetensorsFile&) = delete;

    const TensorInfo* find(const std::string& name) const;
    const std::map<std::string, TensorInfo>& tensors() const { return tensors_; }
    const std::filesystem::path& path() const { return path_; }
    std::size_t fileBytes() const { return size_; }

private:
    SafetensorsFile() = default;
    std::filesystem::path path_;
    void* mapping_ = nullptr;
    std::size_t size_ = 0;
    std::map<std::string, TensorInfo> tensors_;
};

} // namespace talvoro::compute
