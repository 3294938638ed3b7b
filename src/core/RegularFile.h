#pragma once
// Reading files that the programs did not write themselves (model files,
// downloads) in bounded time and memory. Only a regular file is ever read:
// a FIFO would block its opening for ever, and a device (or a link to one,
// such as /dev/zero) never ends. Nothing past a caller's cap is read.
#include "core/Error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace talvoro {

// The JSON documents that come with a model (configurations, the tokenizer)
// are read up to this size; a real tokenizer.json takes 2 to 3 MB.
inline constexpr std::size_t modelDocumentLimit = 64u * 1024u * 1024u;

class RegularFileError : public Error {
public:
    enum class Kind {
        missing,         // nothing at the path
        notRegularFile,  // a folder, FIFO, socket or device (also behind a link)
        tooLarge,        // more bytes than the caller reads
        unreadable,      // the system refused to open or read it (errorCode says why)
    };

    RegularFileError(Kind kind, std::filesystem::path path, int errorCode = 0, std::uint64_t limit = 0);

    Kind kind() const noexcept { return kind_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    int errorCode() const noexcept { return errorCode_; }
    // What is wrong, without the path: "is not a regular file".
    const std::string& reason() const noexcept { return reason_; }
    // True when what lies at the path is at fault (not a regular file, too
    // large), false when only reaching it failed (missing, unreadable).
    bool isContentFault() const noexcept { return kind_ == Kind::notRegularFile || kind_ == Kind::tooLarge; }

private:
    Kind kind_;
    std::filesystem::path path_;
    int errorCode_;
    std::string reason_;
};

// A regular file open for reading; closed with the object.
class ReadOnlyFile {
public:
    // Opens `path` (following links) without ever blocking, and refuses at
    // once anything that is not a regular file. Throws RegularFileError.
    static ReadOnlyFile open(const std::filesystem::path& path);

    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    int descriptor() const noexcept { return fd_; }
    // The size when it was opened.
    std::uint64_t size() const noexcept { return size_; }
    const std::filesystem::path& path() const noexcept { return path_; }

    // Reads exactly `bytes` bytes into `out` from the current position;
    // throws RegularFileError (unreadable, also when the file shrank).
    void readExactly(void* out, std::size_t bytes) const;

private:
    ReadOnlyFile(int fd, std::uint64_t size, std::filesystem::path path) : fd_(fd), size_(size), path_(std::move(path)) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::filesystem::path path_;
};

// The whole content of the regular file at `path`, refused (tooLarge) when
// it holds more than `limit` bytes, also when it grows past them while it is
// read. Throws RegularFileError.
std::string readRegularFile(const std::filesystem::path& path, std::size_t limit);

} // namespace talvoro
