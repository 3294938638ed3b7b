/*
 * Maps a safetensors file read-only and checks its header before any tensor is handed out: the
 * 8-byte length prefix, the JSON object, each entry's dtype, shape and offsets, and then that the
 * tensors tile the data area with no overlap or gap. Each TensorInfo points into the mapping, so
 * it is usable only while its SafetensorsFile lives, and the destructor unmaps. prefault lets a
 * caller that opened with onDemand bring chosen ranges into the page tables later.
 */
#include "compute/Safetensors.h"

#include "compute/TensorFileError.h"
#include "core/RegularFile.h"
#include "core/ResourceRefusedError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvoro::compute {

namespace {

// A header larger than this is not a weights file but an attack or garbage.
constexpr std::uint64_t kMaxHeaderBytes = 100u << 20;

// Gives the bytes per element of each accepted dtype. Any other string yields 0, which open()
// rejects as an unknown dtype.
std::size_t elementBytes(const std::string& dtype) {
    if (dtype == "F64" || dtype == "I64" || dtype == "U64") return 8;
    if (dtype == "F32" || dtype == "I32" || dtype == "U32") return 4;
    if (dtype == "F16" || dtype == "BF16" || dtype == "I16" || dtype == "U16") return 2;
    if (dtype == "I8" || dtype == "U8" || dtype == "BOOL" || dtype == "F8_E4M3" || dtype == "F8_E5M2") return 1;
    return 0;
}

} // namespace

std::shared_ptr<const SafetensorsFile> SafetensorsFile::open(const std::filesystem::path& path,
                                                             MappingPopulation population) {
    const std::string name = path.string();
    std::optional<ReadOnlyFile> opened;
    try {
        opened.emplace(ReadOnlyFile::open(path));
    } catch (const RegularFileError& e) {
        // A folder, FIFO or device in the file's place is what lies there;
        // a file that cannot be reached is not damaged.
        throw TensorFileError(name + " " + e.reason(),
                              e.isContentFault() ? std::optional<std::filesystem::path>(path) : std::nullopt);
    }
    const int fd = opened->descriptor();
    const std::uint64_t size = opened->size();
    // Faults in the file's contents carry the path, which marks the file itself as damaged; a
    // failed map does not carry it.
    const auto damaged = [&](const std::string& reason) { return TensorFileError(reason, path); };
    // Eight bytes is the length prefix alone, so anything shorter cannot be parsed.
    if (size < 8)
        throw damaged(name + " is too short to be a safetensors file");

    // Built with new because the constructor is private. mapping_ is stored before any header
    // check, so a throw below drops the last reference and the destructor unmaps the file.
    std::shared_ptr<SafetensorsFile> file(new SafetensorsFile());
    file->path_ = path;
    // Populated now unless the caller prefaults it: the first window should
    // not pay for page faults, and the weights are read on every token anyway.
    const int populate = population == MappingPopulation::atOpen ? MAP_POPULATE : 0;
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | populate, fd, 0);
    if (map == MAP_FAILED) {
        // Too little address space for the file says nothing of the file.
        if (errno == ENOMEM) throw ResourceRefusedError(ResourceRefusedError::Resource::memory, errno);
        throw TensorFileError("cannot map " + name + " (" + std::strerror(errno) + ")");
    }
    file->mapping_ = map;
    file->size_ = size;
    const auto* bytes = static_cast<const std::byte*>(map);

    std::uint64_t headerBytes = 0;
    // The prefix is a little-endian 64-bit count read one byte at a time, so host byte order and
    // alignment do not matter.
    for (int i = 7; i >= 0; --i)
        headerBytes = (headerBytes << 8) | std::to_integer<std::uint64_t>(bytes[i]);
    // Comparing against size - 8, rather than adding 8 to headerBytes, cannot overflow because
    // size >= 8 was checked above.
    if (headerBytes > kMaxHeaderBytes || headerBytes > size - 8)
        throw damaged(name + ": header length " + std::to_string(headerBytes) +
                                " exceeds the file");
    const char* headerText = reinterpret_cast<const char*>(bytes + 8);
    nlohmann::json header;
    try {
        header = nlohmann::json::parse(headerText, headerText + headerBytes);
    } catch (const nlohmann::json::exception& e) {
        throw damaged(name + ": header is not valid JSON (" + e.what() + ")");
    }
    if (!header.is_object())
        throw damaged(name + ": header is not a JSON object");

    struct Span {
        std::uint64_t begin, end;
        std::string name;
    };
    std::vector<Span> spans;
    const std::byte* dataStart = bytes + 8 + headerBytes;
    const std::uint64_t dataBytes = size - 8 - headerBytes;
    for (const auto& [key, entry] : header.items()) {
        if (key == "__metadata__")
            continue;
        const std::string where = name + ": tensor " + key;
        if (!entry.is_object())
            throw damaged(where + " has no description");
        auto dtype = entry.find("dtype");
        auto shape = entry.find("shape");
        auto offsets = entry.find("data_offsets");
        if (dtype == entry.end() || !dtype->is_string() || shape == entry.end() || !shape->is_array() ||
            offsets == entry.end() || !offsets->is_array() || offsets->size() != 2)
            throw damaged(where + " lacks dtype, shape or data_offsets");
        TensorInfo info;
        info.dtype = dtype->get<std::string>();
        const std::size_t element = elementBytes(info.dtype);
        if (element == 0)
            throw damaged(where + " has unknown dtype " + info.dtype);
        std::uint64_t count = 1;
        for (const auto& d : *shape) {
            if (!d.is_number_unsigned())
                throw damaged(where + " has an invalid shape");
            const auto dim = d.get<std::uint64_t>();
            // Checked before multiplying, because a count past dataBytes cannot fit even at one
            // byte per element. For example, dataBytes 100, count 50 and dim 3 are refused since
            // 50 > 33. A zero dimension makes count 0 and skips the test.
            if (dim != 0 && count > dataBytes / dim)
                throw damaged(where + " is larger than the file");
            count *= dim;
            info.shape.push_back(static_cast<std::int64_t>(dim));
        }
        const auto& b = (*offsets)[0];
        const auto& e = (*offsets)[1];
        if (!b.is_number_unsigned() || !e.is_number_unsigned())
            throw damaged(where + " has invalid data_offsets");
        const auto begin = b.get<std::uint64_t>();
        const auto end = e.get<std::uint64_t>();
        if (begin > end || end > dataBytes)
            throw damaged(where + " lies outside the file's data");
        // The first test keeps count * element from overflowing. After it the span must match
        // exactly: F32 shape [2, 3] needs end - begin of 24.
        if (count > dataBytes / element || end - begin != count * element)
            throw damaged(where + " holds " + std::to_string(end - begin) +
                                    " bytes, its shape needs " + std::to_string(count * element));
        info.data = dataStart + begin;
        info.bytes = end - begin;
        spans.push_back({begin, end, key});
        file->tensors_.emplace(key, std::move(info));
    }
    // The tensors tile the data area exactly, as the format requires: one
    // that overlaps another would be read as two different weights, and a
    // gap is bytes no tensor accounts for.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        // Sorted by begin, then end, so zero-length tensors at one offset come before a tensor
        // that starts there.
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    // covered is the end of the tiled prefix. Spans [0, 24) and [24, 40) leave it at 40, while a
    // next span at 20 overlaps and one at 30 leaves a gap. Zero-length tensors sharing an offset
    // pass.
    std::uint64_t covered = 0;
    for (const Span& span : spans) {
        if (span.begin < covered)
            throw damaged(name + ": tensor " + span.name + " overlaps another tensor");
        if (span.begin > covered)
            throw damaged(name + ": the data before tensor " + span.name + " belongs to no tensor");
        covered = span.end;
    }
    // Trailing bytes are rejected too, and a header with no tensors needs an empty data area.
    if (covered != dataBytes)
        throw damaged(name + ": the last " + std::to_string(dataBytes - covered) + " bytes of data belong to no tensor");
    return file;
}

SafetensorsFile::~SafetensorsFile() {
    if (mapping_)
        ::munmap(mapping_, size_);
}

void SafetensorsFile::prefault(const void* begin, std::size_t bytes) const {
    // Queried once per process and used as a mask below, so it must be a power of two.
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto mapStart = reinterpret_cast<std::uintptr_t>(mapping_);
    const auto first = std::max(reinterpret_cast<std::uintptr_t>(begin), mapStart);
    const auto last = std::min(reinterpret_cast<std::uintptr_t>(begin) + bytes, mapStart + size_);
    if (!mapping_ || first >= last)
        return;
    // madvise needs a page-aligned address, so the start rounds down, and the length runs from
    // there to the clipped end.
    const std::uintptr_t start = first & ~(page - 1);
    const std::size_t length = last - start;
    void* const at = reinterpret_cast<void*>(start);
    ::madvise(at, length, MADV_WILLNEED);
#ifdef MADV_POPULATE_READ
    // Where the kernel populates the range itself, no page needs touching; otherwise this falls
    // back to reads.
    if (::madvise(at, length, MADV_POPULATE_READ) == 0)
        return;
#endif
    // Kernels before 5.14: one read per page maps it.
    const volatile unsigned char* p = reinterpret_cast<const volatile unsigned char*>(start);
    // The volatile pointer keeps each one-byte read from being optimised away, and one read per
    // page maps the whole page.
    for (std::size_t offset = 0; offset < length; offset += page)
        (void)p[offset];
}

// The pointer refers into tensors_ and is null for an unknown name.
const TensorInfo* SafetensorsFile::find(const std::string& name) const {
    auto it = tensors_.find(name);
    return it == tensors_.end() ? nullptr : &it->second;
}

} // namespace talvoro::compute
