/*
 * Writes test archives and takes fingerprints of folder trees. writeArchive turns a list of
 * ArchiveEntry values into a zip or a restricted pax tar with libarchive, one header per entry in
 * the given order, followed by data for regular files only. folderFingerprint walks a tree and
 * writes one sorted line per entry, giving its relative path, its mode and its content or link
 * target. Two fingerprints taken before and after an operation are equal only when nothing below
 * the folder changed.
 */
#include "ArchiveBuilder.h"

#include "Files.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <map>
#include <stdexcept>

namespace talvoro::test {

void writeArchive(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries, ArchiveFormat format)
{
    archive* writer = archive_write_new();
    if (format == ArchiveFormat::zip)
        archive_write_set_format_zip(writer);
    else
        archive_write_set_format_pax_restricted(writer);
    // The output file is opened before any entry is built, so a bad path throws with libarchive's
    // own message and writes nothing.
    if (archive_write_open_filename(writer, file.c_str()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(writer));
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_perm(entry, item.permissions);
        // Every entry gets the same fixed modification time, so the archive does not depend on
        // when the test runs.
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (item.kind) {
        case ArchiveEntry::Kind::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The size in the header must match the bytes written after it. Only regular files
            // carry data.
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
            break;
        case ArchiveEntry::Kind::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
        case ArchiveEntry::Kind::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.content.c_str());
            break;
        // A hard link is typed as a regular file whose content names the entry it points to; no
        // bytes follow its header.
        case ArchiveEntry::Kind::hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, item.content.c_str());
            break;
        case ArchiveEntry::Kind::device:
            archive_entry_set_filetype(entry, AE_IFCHR);
            // A fixed device number pair, so every device entry is the same.
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        case ArchiveEntry::Kind::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
        }
        // ARCHIVE_WARN and ARCHIVE_OK both pass; only ARCHIVE_FAILED and ARCHIVE_FATAL, which are
        // below it, throw.
        if (archive_write_header(writer, entry) < ARCHIVE_WARN)
            throw std::runtime_error(std::string("cannot write entry ") + item.name + ": " + archive_error_string(writer));
        // An empty file gets its header and no data call.
        if (item.kind == ArchiveEntry::Kind::file && !item.content.empty())
            archive_write_data(writer, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
}

std::string folderFingerprint(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    std::error_code error;
    // symlink_status makes a link at `folder` count as present even when it dangles. A missing
    // folder gives "<missing>", which differs from an empty folder's "".
    if (!fs::exists(fs::symlink_status(folder, error))) return "<missing>";
    // Uses the error_code overloads, so walk errors do not throw. With the default options the
    // walk does not descend through directory links.
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const auto& path = it->path();
        // lstat describes a link itself rather than its target. st_mode holds both the type and
        // the permission bits: a regular 0644 file gives 33188 (0100000 + 0644).
        struct stat info{};
        ::lstat(path.c_str(), &info);
        std::string description = std::to_string(info.st_mode);
        if (S_ISLNK(info.st_mode))
            description += " -> " + fs::read_symlink(path, error).string();
        else if (S_ISREG(info.st_mode))
            description += " " + readFile(path);
        // Keys are relative paths in a std::map, so the output is sorted whatever order the
        // directory yields, for example "a/b: 33188 hello".
        entries[fs::relative(path, folder).string()] = description;
    }
    std::string out;
    for (const auto& [name, description] : entries) out += name + ": " + description + "\n";
    return out;
}

} // namespace talvoro::test
