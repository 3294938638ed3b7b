/*
 * Unpacks a zip or tar archive, optionally gzip-compressed, in two passes over the same file.
 * checkEntries reads every header first and throws before anything is written if any name, entry
 * type or declared size is refused. writeEntries then reads the archive again and writes the
 * entries through descriptors opened relative to the resolved target, never following a link. Both
 * passes share one byte allowance from allowedBytes. During writing it counts the bytes actually
 * produced, so an entry whose header understates its size still stops at the cap.
 */
#include "app/updater/SafeArchive.h"

#include "core/ByteCountText.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace talvoro {
namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

// Each call opens a new reader, so the checking and the writing pass each start at the first
// header; 1 << 16 is the block size libarchive reads with.
Reader openReader(const std::filesystem::path& file)
{
    Reader reader(archive_read_new(), &archive_read_free);
    archive_read_support_format_zip(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_filter_gzip(reader.get());
    if (archive_read_open_filename(reader.get(), file.c_str(), 1 << 16) != ARCHIVE_OK)
        throw ArchiveError("it is not a readable archive (" + std::string(archive_error_string(reader.get()) ?: "?")
                           + ")");
    return reader;
}

// Wraps a name in curly quotes for the error texts.
std::string named(const std::string& name) { return "\u201C" + name + "\u201D"; }

// The name's components without empty and "." ones; throws for names that
// could leave the target.
std::vector<std::string> components(const std::string& name)
{
    // Splits on "/" and keeps going while start <= size, so the last segment is read even without
    // a trailing slash. For example "./a//b/" gives ["a", "b"], "." gives an empty list, and
    // "a/../b" throws.
    if (name.empty()) throw ArchiveError("the archive holds an entry without a name");
    if (name.front() == '/') throw ArchiveError("the archive holds an absolute name " + named(name));
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        const auto end = std::min(name.find('/', start), name.size());
        std::string part = name.substr(start, end - start);
        if (part == "..") throw ArchiveError("the archive holds a name with \"..\": " + named(name));
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// One entry accepted by checkEntries. parts is non-empty for every file, which writeEntries relies
// on when it takes parts.size() - 1 and parts.back(). permissions holds only the 0777 bits.
struct Checked {
    std::vector<std::string> parts;
    bool isFolder = false;
    mode_t permissions = 0644;
};

std::string sizeText(std::uint64_t bytes) { return fileSizeText(std::int64_t(bytes)); }

// The most `archive` may unpack to under `limits`.
std::uint64_t allowedBytes(const std::filesystem::path& archive, const ArchiveLimits& limits)
{
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(archive, error);
    // An archive whose size cannot be read is allowed 0 bytes, so any entry with content is
    // refused.
    if (error) return 0;
    // The division test avoids overflow in size * ratio. With the default limits the threshold is
    // 2e9 / 100 = 2e7. A 10 MB archive gets 10e6 * 100 = 1e9 bytes, while a 50 MB archive exceeds
    // the threshold and gets totalBytes. A ratio of 0 divides by 1.
    const std::uint64_t byRatio = size > limits.totalBytes / std::max<std::uint64_t>(limits.ratio, 1)
                                      ? limits.totalBytes
                                      : size * limits.ratio;
    return std::min(limits.totalBytes, byRatio);
}

[[noreturn]] void tooLarge(std::uint64_t bytes, const ArchiveLimits& limits, std::uint64_t allowed)
{
    // When the allowance equals totalBytes, the absolute cap was the binding one; otherwise the
    // ratio was, and the message names the ratio.
    if (allowed >= limits.totalBytes)
        throw ArchiveError("it unpacks to more than " + sizeText(bytes) + ", over the " + sizeText(allowed)
                           + " allowed");
    throw ArchiveError("it unpacks to more than " + sizeText(bytes) + ", over " + std::to_string(limits.ratio)
                       + " times its own size");
}

std::vector<Checked> checkEntries(const std::filesystem::path& file, const ArchiveLimits& limits,
                                  std::uint64_t allowed)
{
    auto reader = openReader(file);
    std::vector<Checked> entries;
    std::uint64_t declared = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // Values below ARCHIVE_WARN are failures; warnings are accepted and the entry is still
        // checked.
        if (status < ARCHIVE_WARN)
            throw ArchiveError("the archive is damaged (" + std::string(archive_error_string(reader.get()) ?: "?")
                               + ")");
        const char* rawName = archive_entry_pathname(entry);
        const std::string name = rawName ? rawName : "";
        // Hard links are refused before the type test, since a hard link entry can report a
        // regular file type.
        if (archive_entry_hardlink(entry)) throw ArchiveError("the archive holds a hard link " + named(name));
        if (archive_entry_symlink(entry) || archive_entry_filetype(entry) == AE_IFLNK)
            throw ArchiveError("the archive holds a link " + named(name));
        const auto type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR)
            throw ArchiveError("the archive holds a special file " + named(name));
        // Masking with 0777 drops set-user-id, set-group-id and sticky bits at this point.
        Checked checked{components(name), type == AE_IFDIR, archive_entry_perm(entry) & 0777};
        if (checked.parts.empty() && !checked.isFolder)
            throw ArchiveError("the archive holds a file without a name");
        // Only files with a declared positive size count here. Entries without a size add nothing
        // until writeEntries measures them.
        if (!checked.isFolder && archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
            declared += std::uint64_t(archive_entry_size(entry));
            if (declared > allowed) tooLarge(declared, limits, allowed);
        }
        entries.push_back(std::move(checked));
    }
    return entries;
}

class Descriptor {
public:
    // Owns one descriptor; -1 means none, and the destructor closes only a valid one.
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        // Swapping hands the old descriptor to the moved-from object, whose destructor closes it.
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads errno, so it must be called directly after the failing system call.
[[noreturn]] void fail(const std::string& what, const std::string& name)
{
    throw ArchiveError("cannot " + what + " " + named(name) + ": " + std::strerror(errno));
}

// Enters (creating when missing) each folder of `parts` below `root`, never
// following a link.
Descriptor enterFolders(int root, const std::vector<std::string>& parts, size_t count)
{
    // Works on a duplicate of root, so destroying `current` never closes the caller's descriptor.
    // A count of 0 returns that duplicate.
    Descriptor current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    std::string shown;
    for (size_t i = 0; i < count; ++i) {
        shown += (shown.empty() ? "" : "/") + parts[i];
        const bool created = ::mkdirat(current.get(), parts[i].c_str(), 0700) == 0;
        if (!created && errno != EEXIST) fail("create folder", shown);
        // O_NOFOLLOW with O_DIRECTORY makes the open fail when the component is a symbolic link,
        // including one that already existed, so the walk cannot be redirected.
        Descriptor next(::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) fail("enter folder", shown);
        // Like every folder the programs make, private to the user. mkdirat's
        // mode passes through the umask, which may take the owner's bits
        // too; a folder we made gets exactly 0700. Folders that were already
        // there keep theirs.
        if (created && ::fchmod(next.get(), 0700) != 0) fail("create folder", shown);
        current = std::move(next);
    }
    return current;
}

void writeEntries(const std::filesystem::path& file, int root, const std::vector<Checked>& checked,
                  const ArchiveLimits& limits, std::uint64_t allowed)
{
    auto reader = openReader(file);
    std::uint64_t total = 0;
    archive_entry* entry = nullptr;
    // Walks the headers in the same order as checkEntries; the n-th header read here belongs to
    // the n-th checked item.
    for (const Checked& item : checked) {
        if (archive_read_next_header(reader.get(), &entry) < ARCHIVE_WARN)
            throw ArchiveError("the archive is damaged (" + std::string(archive_error_string(reader.get()) ?: "?")
                               + ")");
        std::string shown;
        for (const auto& part : item.parts) shown += (shown.empty() ? "" : "/") + part;
        if (item.isFolder) {
            enterFolders(root, item.parts, item.parts.size());
            continue;
        }
        // Files are never empty-named, so size() - 1 is at least 0 and names only the folders
        // above the file.
        Descriptor folder = enterFolders(root, item.parts, item.parts.size() - 1);
        const char* leaf = item.parts.back().c_str();
        // Removing an existing file first lets O_EXCL create a fresh one. ENOENT just means there
        // was nothing to replace.
        if (::unlinkat(folder.get(), leaf, 0) != 0 && errno != ENOENT) fail("replace", shown);
        // O_EXCL refuses any name that already exists, including a link made after the unlink.
        // Mode 0600 holds until the final fchmod.
        Descriptor out(::openat(folder.get(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0) fail("create", shown);
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        la_int64_t written = 0;
        for (;;) {
            const int status = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (status == ARCHIVE_EOF) break;
            if (status < ARCHIVE_WARN)
                throw ArchiveError("the archive is damaged at " + named(shown) + " ("
                                   + std::string(archive_error_string(reader.get()) ?: "?") + ")");
            // Holes count as written: a sparse entry still claims its length.
            const std::uint64_t end = std::uint64_t(std::max<la_int64_t>(offset, 0)) + size;
            // Only growth past `written` counts. For example, with written at 100 and a 50-byte
            // block at offset 1000, end is 1050 and 950 bytes are added to the total before any
            // write.
            if (end > std::uint64_t(written) && total + (end - std::uint64_t(written)) > allowed)
                tooLarge(total + (end - std::uint64_t(written)), limits, allowed);
            // Extends the file to the block's offset, so a skipped range becomes a hole of the
            // right length.
            if (offset > written && ::ftruncate(out.get(), offset) != 0) fail("write", shown);
            const char* bytes = static_cast<const char*>(block);
            size_t left = size;
            la_int64_t at = offset;
            while (left > 0) {
                const ssize_t n = ::pwrite(out.get(), bytes, left, at);
                if (n < 0) {
                    // A write interrupted by a signal is retried with the same pointer and offset.
                    if (errno == EINTR) continue;
                    fail("write", shown);
                }
                bytes += n;
                left -= static_cast<size_t>(n);
                at += n;
            }
            if (at > written) {
                total += std::uint64_t(at - written);
                written = at;
            }
        }
        // The archive's permission bits, so programs stay executable; never
        // set-id bits, and always readable and writable by the owner.
        if (::fchmod(out.get(), (item.permissions & 0777) | 0600) != 0) fail("write", shown);
    }
}

} // namespace

// Resolving the real path first means later walks start from a descriptor of the final folder, not
// from a path that could change.
void extractArchiveSafely(const std::filesystem::path& archive, const std::filesystem::path& target,
                          ArchiveLimits limits)
{
    char resolved[PATH_MAX];
    if (!::realpath(target.c_str(), resolved))
        throw ArchiveError("cannot use the folder " + named(target.string()) + ": " + std::strerror(errno));
    Descriptor root(::open(resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) fail("open the folder", resolved);
    // The allowance is computed once and shared by both passes, so declared and written bytes are
    // held against the same number.
    const std::uint64_t allowed = allowedBytes(archive, limits);
    const auto checked = checkEntries(archive, limits, allowed);
    writeEntries(archive, root.get(), checked, limits, allowed);
}

} // namespace talvoro
