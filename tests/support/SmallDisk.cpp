/*
 * Runs mount, umount and dd through the shell, with paths in single quotes so that spaces in them
 * survive. A single filler file in the mount point takes up the free space, and removing it gives
 * the space back.
 */
#include "SmallDisk.h"

#include <cstdlib>

namespace talvoro::test {
namespace {

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

} // namespace

SmallDisk::SmallDisk(std::filesystem::path mountPoint, const std::string& size) : mountPoint_(std::move(mountPoint))
{
    std::filesystem::create_directories(mountPoint_);
    mounted_ = run("mount -t tmpfs -o size=" + size + ",mode=0700 tmpfs " + quoted(mountPoint_));
}

SmallDisk::~SmallDisk()
{
    // Unmounts only what this object mounted.
    if (mounted_) run("umount " + quoted(mountPoint_));
}

// Without a count, dd writes until the disk is full. Its error output is dropped.
void SmallDisk::fill() { run("dd if=/dev/zero of=" + quoted(filler()) + " bs=64k 2>/dev/null"); }

void SmallDisk::freeSpace()
{
    // A missing filler file is not an error.
    std::error_code ignored;
    std::filesystem::remove(filler(), ignored);
}

} // namespace talvoro::test
