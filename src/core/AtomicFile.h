#pragma once
// Whole-file reads and writes. Every data file of Talvoro is replaced whole so
// that the application and the agent, which share the data folder without any
// other channel, never see a half-written file.
#include "core/FileError.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro {

// Writes `bytes` to a new unfinished file (see UnfinishedFile) in the
// target's folder, flushes it to disk and renames it over the target, keeping
// the target's permission bits when it exists (a new file gets 0600). On
// failure the old file is untouched, no temporary file is left, and FileError
// carries the errno text. Creates no folder.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// Copies `source` byte for byte into a new file `destination` made 0600
// (an existing destination is an error, EEXIST). A failed copy removes what
// it wrote. Throws FileError naming the source for read failures and the
// destination for write failures.
void copyToNewPrivateFile(const std::filesystem::path& source, const std::filesystem::path& destination);

// Talvoro's own data files (manifests, state, transcripts, names, settings)
// are small; anything larger is damage or mischief, not data.
inline constexpr std::size_t dataFileLimit = 64u * 1024u * 1024u;

// The whole content of a regular file, or nothing when it is missing, is not a
// regular file, cannot be read or holds more than `limit` bytes (a sparse
// file claiming a terabyte is refused before any memory is taken for it).
std::optional<std::string> readWholeFile(const std::filesystem::path& file,
                                         std::size_t limit = dataFileLimit);

// Creates `folder` and every missing parent with mode 0700 whatever the umask
// (the data and configuration folders are private to the user); existing
// folders are fine. The path is walked as given, each step resolved by the
// kernel (through links, then ".."), so the folders are made where every
// later use of the same path finds them. Returns the folders it made,
// outermost first. Throws FileError for the first folder that cannot be
// made, or ENOTDIR when something other than a folder is in the way.
std::vector<std::filesystem::path> createPrivateDirectories(const std::filesystem::path& folder);

// Takes back folders made for work that failed: removes them innermost first,
// each only while it is empty, so nothing put into one since is lost. Errors
// are ignored; a folder that cannot go stays.
void removeFoldersWhileEmpty(const std::vector<std::filesystem::path>& made) noexcept;

} // namespace talvoro
