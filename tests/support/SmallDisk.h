#pragma once
// A small disk of a test's own, to run out of space on for real: a tmpfs of
// the given size (mode 0700) mounted on a folder, made when missing. The test
// fills it to the last byte and frees it again; it is unmounted when the
// object goes. Mounting needs root, as the tests run in CI.
#include <filesystem>
#include <string>

namespace talvoro::test {

class SmallDisk {
public:
    // `size` as mount takes it, e.g. "8m".
    SmallDisk(std::filesystem::path mountPoint, const std::string& size);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    // Takes every free byte; freeSpace() gives them back.
    void fill();
    void freeSpace();

private:
    std::filesystem::path filler() const { return mountPoint_ / "filler"; }
    std::filesystem::path mountPoint_;
    bool mounted_ = false;
};

} // namespace talvoro::test
