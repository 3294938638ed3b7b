#pragma once
// A read-only view of a zip archive held in memory, as PyTorch writes its
// checkpoints (entries stored without compression; zip64 records accepted).
// Every offset and size is checked against the archive before use, and no
// entry name may leave the archive: names with a ".." component, an absolute
// name or a backslash make the whole archive unusable.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace talvoro::diarization {

class ZipArchive {
public:
    // Parses the central directory of `bytes` (which must outlive the
    // archive). Throws SpeakerModelError (badArchive, unsafeArchive).
    explicit ZipArchive(std::span<const std::byte> bytes);

    bool contains(const std::string& name) const { return entries_.count(name) != 0; }
    std::vector<std::string> names() const;
    // The stored bytes of an entry. Throws SpeakerModelError (badArchive) for
    // a missing or compressed entry, or one whose data lies outside the file.
    std::span<const std::byte> entry(const std::string& name) const;

private:
    struct Entry {
        std::uint16_t method = 0;
        std::uint64_t compressedSize = 0;
        std::uint64_t size = 0;
        std::uint64_t localHeader = 0;
    };
    std::span<const std::byte> bytes_;
    std::map<std::string, Entry> entries_;
};

} // namespace talvoro::diarization
