#pragma once
// Names for files being written: hidden, marked unfinished, and naming the
// process that writes them. Every copy, track and data file is written under
// such a name and renamed into place only when complete, so a kill part way
// leaves nothing that passes for data; what it leaves is removed by the next
// start, once the process that wrote it is gone. A file without the mark (a
// user's own, an older leftover) is never removed by guessing.
#include <filesystem>
#include <string>

namespace talvoro::UnfinishedFile {

// A fresh name in the target's folder:
// ".<target name>.unfinished-<pid>-<process start ticks>-<random>".
std::filesystem::path nameFor(const std::filesystem::path& target);

// Whether `name` (a bare file name) has the shape nameFor makes and the
// process that it names no longer runs (or its pid now belongs to a process
// started later).
bool isAbandoned(const std::string& name);

// Removes the abandoned unfinished files directly in `folder` (regular files
// only; folders and links stay). Errors are ignored: a leftover that cannot
// be removed now is tried again at the next start.
void removeAbandoned(const std::filesystem::path& folder);

} // namespace talvoro::UnfinishedFile
