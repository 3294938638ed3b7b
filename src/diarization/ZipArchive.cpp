/*
 * Indexes a zip archive held in memory and hands out the bytes of its stored entries. The
 * constructor searches backward for the end-of-directory record and takes the directory's count,
 * size and offset from it, or from a zip64 end record when a locator precedes it. It then walks
 * each central directory record, applying zip64 extra fields and refusing unsafe or repeated
 * names. entry() later accepts only uncompressed entries whose two sizes agree and finds their
 * data after the local header. Every read goes through Reader's range check.
 */
#include "diarization/ZipArchive.h"

#include "diarization/SpeakerModelError.h"

#include <algorithm>
#include <cstring>

namespace talvoro::diarization {
namespace {

using Kind = SpeakerModelError::Kind;

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;

[[noreturn]] void fail(const std::string& reason) { throw SpeakerModelError(Kind::badArchive, reason); }

// Little-endian reads that check the range first.
struct Reader {
    std::span<const std::byte> bytes;
    // at is checked first, so size - at cannot wrap and at + count is never formed.
    bool has(std::uint64_t at, std::uint64_t count) const { return at <= bytes.size() && count <= bytes.size() - at; }
    std::uint64_t read(std::uint64_t at, int width) const {
        if (!has(at, std::uint64_t(width))) fail("a record runs past the end of the file");
        std::uint64_t value = 0;
        for (int i = width - 1; i >= 0; --i) value = (value << 8) | std::to_integer<std::uint64_t>(bytes[at + std::uint64_t(i)]);
        return value;
    }
    std::uint16_t u16(std::uint64_t at) const { return std::uint16_t(read(at, 2)); }
    std::uint32_t u32(std::uint64_t at) const { return std::uint32_t(read(at, 4)); }
    std::uint64_t u64(std::uint64_t at) const { return read(at, 8); }
};

// Refuses absolute paths, backslashes, NUL bytes, drive letters and any component that is exactly
// "..". So "a/../b" is refused while "a/..b" passes.
bool isSafeName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
        return false;
    if (name.size() >= 2 && name[1] == ':') return false;   // a drive letter
    std::size_t start = 0;
    // The loop runs while start ≤ size, so the text after the final slash is checked too. When no
    // slash is left, min turns npos into the name's end.
    while (start <= name.size()) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        if (name.compare(start, slash - start, "..") == 0 && slash - start == 2) return false;
        start = slash + 1;
    }
    return true;
}

} // namespace

ZipArchive::ZipArchive(std::span<const std::byte> bytes) : bytes_(bytes) {
    const Reader r{bytes};
    if (bytes.size() < 22) fail("the file is too short to be a zip archive");
    // The end record lies in the last 64 KiB + 22 bytes (its comment is at most 64 KiB).
    std::uint64_t end = bytes.size() - 22;
    // Worked example: a 100 000-byte file searches downward from 99 978 to no lower than 34 443.
    const std::uint64_t lowest = bytes.size() > 22 + 65535 ? bytes.size() - 22 - 65535 : 0;
    while (r.u32(end) != kEndOfDirectory) {
        if (end == lowest) fail("no end-of-directory record (not a zip archive)");
        --end;
    }
    std::uint64_t count = r.u16(end + 10);
    std::uint64_t directorySize = r.u32(end + 12);
    std::uint64_t directoryOffset = r.u32(end + 16);
    // A zip64 locator sits 20 bytes before the end record; its field at +8 is the zip64 end
    // record's offset.
    if (end >= 20 && r.u32(end - 20) == kZip64Locator) {
        const std::uint64_t at = r.u64(end - 20 + 8);
        if (r.u32(at) != kZip64End) fail("a damaged zip64 end record");
        count = r.u64(at + 32);
        directorySize = r.u64(at + 40);
        directoryOffset = r.u64(at + 48);
    }
    if (!r.has(directoryOffset, directorySize)) fail("the central directory lies outside the file");
    // Each directory record takes at least 46 bytes, which bounds a hostile count.
    if (count > directorySize / 46) fail("the central directory claims more entries than it holds");

    std::uint64_t at = directoryOffset;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (r.u32(at) != kDirectoryEntry) fail("a damaged central directory record");
        Entry e;
        e.method = r.u16(at + 10);
        e.compressedSize = r.u32(at + 20);
        e.size = r.u32(at + 24);
        const std::uint16_t nameLength = r.u16(at + 28);
        const std::uint16_t extraLength = r.u16(at + 30);
        const std::uint16_t commentLength = r.u16(at + 32);
        e.localHeader = r.u32(at + 42);
        // Only the name and extra field are checked here; the comment is skipped over without
        // being read.
        if (!r.has(at + 46, std::uint64_t(nameLength) + extraLength)) fail("a directory record runs past the file");
        std::string name(reinterpret_cast<const char*>(bytes.data() + at + 46), nameLength);
        // zip64 extra field: the 64-bit values of the fields that hold all ones, in order.
        std::uint64_t extra = at + 46 + nameLength;
        const std::uint64_t extraEnd = extra + extraLength;
        while (extra + 4 <= extraEnd) {
            const std::uint16_t id = r.u16(extra);
            const std::uint16_t length = r.u16(extra + 2);
            if (extra + 4 + length > extraEnd) fail("a damaged extra field in entry \"" + name + "\"");
            // Only extra fields with id 1 are read; the order size, compressed size, local-header
            // offset matters because values are consumed only for the fields that held all ones.
            if (id == 0x0001) {
                std::uint64_t field = extra + 4;
                auto take = [&](std::uint64_t& value) {
                    if (value != 0xffffffffu) return;
                    if (field + 8 > extra + 4 + length) fail("a short zip64 field in entry \"" + name + "\"");
                    value = r.u64(field);
                    field += 8;
                };
                take(e.size);
                take(e.compressedSize);
                take(e.localHeader);
            }
            extra += 4 + std::uint64_t(length);
        }
        if (!isSafeName(name))
            throw SpeakerModelError(Kind::unsafeArchive, "the archive entry \"" + name + "\" points outside the archive");
        if (!entries_.emplace(name, e).second) fail("the entry \"" + name + "\" appears twice");
        // Steps over the fixed 46 bytes plus the name, extra field and comment to reach the next
        // record.
        at += 46 + std::uint64_t(nameLength) + extraLength + commentLength;
    }
}

std::vector<std::string> ZipArchive::names() const {
    std::vector<std::string> out;
    for (const auto& [name, entry] : entries_) out.push_back(name);
    return out;
}

std::span<const std::byte> ZipArchive::entry(const std::string& name) const {
    const auto found = entries_.find(name);
    if (found == entries_.end()) fail("the entry \"" + name + "\" is missing");
    const Entry& e = found->second;
    if (e.method != 0) fail("the entry \"" + name + "\" is compressed (method " + std::to_string(e.method) + ")");
    // For a stored entry both sizes must be the data length.
    if (e.compressedSize != e.size) fail("the stored entry \"" + name + "\" has two sizes");
    const Reader r{bytes_};
    if (r.u32(e.localHeader) != kLocalHeader) fail("the entry \"" + name + "\" has no local header");
    // The local header's own name and extra lengths, at +26 and +28, can differ from the
    // directory's, so the data start is taken from the local header.
    const std::uint64_t data = e.localHeader + 30 + r.u16(e.localHeader + 26) + r.u16(e.localHeader + 28);
    if (!r.has(data, e.size)) fail("the entry \"" + name + "\" is truncated");
    return bytes_.subspan(data, e.size);
}

} // namespace talvoro::diarization
