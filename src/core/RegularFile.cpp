/*
 * Opens a path without ever blocking, checks with fstat that what was opened is a regular file,
 * and hands the descriptor to a ReadOnlyFile. The ReadOnlyFile owns the descriptor and remembers
 * the size the file had when it was opened. readRegularFile builds on open: it first refuses by
 * that size before taking any memory, then reads in 64 KiB chunks until end of file and checks the
 * cap on every chunk. Each failure becomes a RegularFileError, whose kind picks both the user's
 * sentence (through reasonFor) and the diagnostic name (through kindName).
 */
#include "core/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace talvoro {
namespace {

// Whole mebibytes print as MiB and anything else as bytes: 67108864 gives "64 MiB", 1048577 gives
// "1048577 bytes", and 0 gives "0 bytes" because it is below one mebibyte.
std::string sizeText(std::uint64_t bytes) {
    constexpr std::uint64_t mebibyte = 1024u * 1024u;
    if (bytes >= mebibyte && bytes % mebibyte == 0) return std::to_string(bytes / mebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// For unreadable, errorCode 0 means a read hit end of file before enough bytes came (readExactly's
// shrink case), so a plain sentence stands in for the system's text for code 0. The return after
// the switch covers a Kind value outside the four enumerators.
std::string reasonFor(RegularFileError::Kind kind, int errorCode, std::uint64_t limit) {
    switch (kind) {
    case RegularFileError::Kind::missing: return "is missing";
    case RegularFileError::Kind::notRegularFile: return "is not a regular file";
    case RegularFileError::Kind::tooLarge: return "is larger than " + sizeText(limit);
    case RegularFileError::Kind::unreadable:
        if (errorCode == 0) return "ended before it could be read whole";
        return "cannot be read (" + std::system_category().message(errorCode) + ")";
    }
    return "cannot be read";
}

// These names appear in the diagnostic; a value outside the enumerators is named unreadable, like
// the fallback reason.
const char* kindName(RegularFileError::Kind kind) {
    switch (kind) {
    case RegularFileError::Kind::missing: return "missing";
    case RegularFileError::Kind::notRegularFile: return "notRegularFile";
    case RegularFileError::Kind::tooLarge: return "tooLarge";
    case RegularFileError::Kind::unreadable: return "unreadable";
    }
    return "unreadable";
}

} // namespace

// reasonFor runs twice with the same arguments, so reason() always matches the text inside the
// message, which puts the path in curly quotes before it.
RegularFileError::RegularFileError(Kind kind, std::filesystem::path path, int errorCode, std::uint64_t limit)
    : Error("\u201C" + path.string() + "\u201D " + reasonFor(kind, errorCode, limit) + ".",
            "regularFileError(kind: " + std::string(kindName(kind)) + ", path: " + quotedForDiagnostic(path.string())
                + ", errno: " + std::to_string(errorCode) + ")"),
      kind_(kind), path_(std::move(path)), errorCode_(errorCode), reason_(reasonFor(kind, errorCode, limit)) {}

ReadOnlyFile ReadOnlyFile::open(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer that never comes. A regular file ignores the flag.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // errno is saved at once, before any other call can overwrite it.
        const int code = errno;
        if (code == ENOENT) throw RegularFileError(RegularFileError::Kind::missing, path, code);
        // A socket cannot be opened at all (ENXIO), nor can some devices:
        // there is nothing to read as a file there either.
        if (code == EISDIR || code == ENXIO || code == ENODEV)
            throw RegularFileError(RegularFileError::Kind::notRegularFile, path, code);
        throw RegularFileError(RegularFileError::Kind::unreadable, path, code);
    }
    // fstat looks at the descriptor rather than the path, so the file checked is exactly the one
    // opened, even if the path is replaced in the meantime.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        throw RegularFileError(RegularFileError::Kind::unreadable, path, code);
    }
    // A negative size is refused so that the cast to an unsigned size cannot wrap. Each throw
    // closes fd by hand, because no ReadOnlyFile owns it yet.
    if (!S_ISREG(info.st_mode) || info.st_size < 0) {
        ::close(fd);
        throw RegularFileError(RegularFileError::Kind::notRegularFile, path);
    }
    return ReadOnlyFile(fd, static_cast<std::uint64_t>(info.st_size), path);
}

// The source is left holding -1, so its destructor closes nothing and only one object owns the
// descriptor.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), path_(std::move(other.path_)) {}

// The self-move check keeps the object from closing the descriptor it is about to keep; otherwise
// its own descriptor is closed before it takes the other's.
ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        path_ = std::move(other.path_);
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

// read may return fewer bytes than asked, so the loop continues from where the last read stopped;
// EINTR is retried. The call moves the descriptor's shared position forward even though it is
// const, so successive calls read on from each other.
void ReadOnlyFile::readExactly(void* out, std::size_t bytes) const {
    auto* at = static_cast<char*>(out);
    while (bytes > 0) {
        const ssize_t got = ::read(fd_, at, bytes);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw RegularFileError(RegularFileError::Kind::unreadable, path_, errno);
        }
        // The file shrank while it was read.
        if (got == 0) throw RegularFileError(RegularFileError::Kind::unreadable, path_);
        at += got;
        bytes -= static_cast<std::size_t>(got);
    }
}

std::string readRegularFile(const std::filesystem::path& path, std::size_t limit) {
    const ReadOnlyFile file = ReadOnlyFile::open(path);
    // A sparse file claiming a terabyte is refused before any memory is taken.
    if (file.size() > limit) throw RegularFileError(RegularFileError::Kind::tooLarge, path, 0, limit);
    std::string content;
    // The stat size is at most limit here, so this reservation is bounded; the real length can
    // still differ from it.
    content.reserve(static_cast<std::size_t>(file.size()));
    char buffer[65536];
    for (;;) {
        // The loop reads until read returns 0 rather than stopping after size() bytes. A file that
        // grew is therefore read whole, up to the limit, and one that shrank simply ends sooner
        // without an error.
        const ssize_t got = ::read(file.descriptor(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw RegularFileError(RegularFileError::Kind::unreadable, path, errno);
        }
        if (got == 0) break;
        // The file may grow while it is read.
        if (content.size() + static_cast<std::size_t>(got) > limit)
            throw RegularFileError(RegularFileError::Kind::tooLarge, path, 0, limit);
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

} // namespace talvoro
